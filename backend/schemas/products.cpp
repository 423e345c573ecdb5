/*
 * Defines the checked records for categories, products, products with a first price, product
 * updates and prices, converts them into service inputs, and writes the answers. Categories are
 * built as JSON objects. Products are written straight as JSON text by write_product, into one
 * buffer shared by a whole list. A product update carries one change per member, set only when the
 * body holds that member.
 */
#include "backend/schemas/products.hpp"

#include "backend/schemas/field_values.hpp"
#include "backend/schemas/record_text.hpp"

namespace tikro::api {
namespace {

// The allowed units are UND, KG, GR, LT and ML; unit defaults to UND.
constexpr const char* kUnitPattern = "UND|KG|GR|LT|ML";

std::vector<FieldRule> product_fields() {
  return {
      string_field("sku").max_length(80),
      string_field("name").max_length(180),
      string_field("barcode").max_length(80).nullable().optional(),
      string_field("description").nullable().optional(),
      int_field("category_id").nullable().optional(),
      int_field("brand_id").nullable().optional(),
      string_field("unit").pattern(kUnitPattern).optional("UND"),
      bool_field("is_bulk").optional(false),
      bool_field("controls_expiration").optional(false),
  };
}

// The product fields plus a required store_id, a price of at least 0 with up to 14 digits, and a
// currency that defaults to COP.
std::vector<FieldRule> product_with_price_fields() {
  std::vector<FieldRule> fields = product_fields();
  fields.push_back(int_field("store_id"));
  fields.push_back(decimal_field("price").ge("0").max_digits(14));
  fields.push_back(string_field("currency").max_length(3).optional("COP"));
  return fields;
}



}  // namespace

const RecordSchema kCategoryCreate{"CategoryCreate",
                                   {
                                       string_field("name").max_length(140),
                                       string_field("description").nullable().optional(),
                                   }};

const RecordSchema kProductCreate{"ProductCreate", product_fields()};

const RecordSchema kProductWithPriceCreate{"ProductWithPriceCreate", product_with_price_fields()};

// Here a sent sku must have at least one character and name may not be null. No field has a
// default, so has() tells exactly what the body sent.
const RecordSchema kProductUpdate{"ProductUpdate",
                                  {
                                      string_field("sku").min_length(1).max_length(80).nullable().optional(),
                                      string_field("name").max_length(180).optional(),
                                      string_field("barcode").max_length(80).nullable().optional(),
                                      string_field("description").nullable().optional(),
                                      int_field("category_id").nullable().optional(),
                                      int_field("brand_id").nullable().optional(),
                                      string_field("unit").pattern(kUnitPattern).nullable().optional(),
                                      bool_field("is_bulk").optional(),
                                      bool_field("controls_expiration").optional(),
                                      bool_field("is_active").optional(),
                                      string_field("discount_type").pattern("percentage|value").nullable().optional(),
                                      decimal_field("discount_value").ge("0").max_digits(14).optional(),
                                      string_field("discount_reason").max_length(80).nullable().optional(),
                                      date_field("discount_starts_at").nullable().optional(),
                                      date_field("discount_ends_at").nullable().optional(),
                                  }};

const RecordSchema kProductPriceCreate{"ProductPriceCreate",
                                       {
                                           int_field("product_id"),
                                           int_field("store_id").nullable().optional(),
                                           int_field("zone_id").nullable().optional(),
                                           decimal_field("price").ge("0").max_digits(14),
                                           string_field("currency").max_length(3).optional("COP"),
                                       }};

const RecordSchema kProductListQuery{"ProductListQuery", {bool_field("include_inactive").optional(false)}};

services::ProductCreate product_create(const Record& record) {
  services::ProductCreate create;
  create.sku = record.string("sku");
  create.name = record.string("name");
  create.barcode = record.optional_string("barcode");
  create.description = record.optional_string("description");
  create.category_id = record.optional_integer("category_id");
  create.brand_id = record.optional_integer("brand_id");
  create.unit = record.string("unit");
  create.is_bulk = record.boolean("is_bulk");
  create.controls_expiration = record.boolean("controls_expiration");
  return create;
}

services::ProductWithPriceCreate product_with_price_create(const Record& record) {
  // Members are set in the declaration order of ProductWithPriceCreate: the product part first,
  // then store_id, price and currency.
  return {product_create(record), record.integer("store_id"), record.decimal("price"), record.string("currency")};
}

services::ProductUpdate product_update(const Record& record) {
  services::ProductUpdate update;
  // Each helper sets its change only when the body holds the member: an absent member leaves the
  // change unset, null sets an empty value, and a value sets that value.
  auto text = [&](const char* name, services::NullableChange<std::string>& into) {
    if (record.has(name)) into = record.optional_string(name);
  };
  auto integer = [&](const char* name, services::NullableChange<std::int64_t>& into) {
    if (record.has(name)) into = record.optional_integer(name);
  };
  auto flag = [&](const char* name, services::Change<bool>& into) {
    if (record.has(name)) into = record.boolean(name);
  };
  auto date = [&](const char* name, services::NullableChange<core::Date>& into) {
    if (record.has(name)) into = optional_record_date(record, name);
  };
  text("sku", update.sku);
  // name cannot be null, so it is read as a plain string.
  if (record.has("name")) update.name = record.string("name");
  text("barcode", update.barcode);
  text("description", update.description);
  integer("category_id", update.category_id);
  integer("brand_id", update.brand_id);
  text("unit", update.unit);
  flag("is_bulk", update.is_bulk);
  flag("controls_expiration", update.controls_expiration);
  flag("is_active", update.is_active);
  text("discount_type", update.discount_type);
  // discount_value is not nullable, so whenever it is present it is read as a decimal.
  if (record.has("discount_value")) update.discount_value = record.decimal("discount_value");
  text("discount_reason", update.discount_reason);
  date("discount_starts_at", update.discount_starts_at);
  date("discount_ends_at", update.discount_ends_at);
  return update;
}

services::ProductPriceCreate product_price_create(const Record& record) {
  // store_id and zone_id may each be absent or null; currency defaults to COP.
  return {record.integer("product_id"), record.optional_integer("store_id"), record.optional_integer("zone_id"),
          record.decimal("price"), record.string("currency")};
}

nlohmann::json category_read(const services::Category& category) {
  return {{"id", category.id},
          {"name", category.name},
          {"description", or_null(category.description)},
          {"created_at", core::format_iso(category.created_at)},
          {"updated_at", core::format_iso(category.updated_at)}};
}

namespace {

// An absent date stays nullopt when handed to the writer.
std::optional<std::string> date_text(const std::optional<core::Date>& date) {
  if (!date) return std::nullopt;
  return core::format_date(*date);
}

void write_product(std::string& out, const services::Product& p) {
  RecordText record(out);
  record.begin();
  record.text("image_path", p.image_path);
  record.integer("id", p.id);
  record.text("central_product_id", p.central_product_id);
  record.text("sku", std::string_view(p.sku));
  record.text("barcode", p.barcode);
  record.text("name", std::string_view(p.name));
  record.text("description", p.description);
  record.integer("category_id", p.category_id);
  record.text("category_name", p.category_name);
  record.integer("brand_id", p.brand_id);
  record.text("unit", std::string_view(p.unit));
  record.boolean("is_bulk", p.is_bulk);
  record.boolean("controls_expiration", p.controls_expiration);
  record.boolean("is_active", p.is_active);
  // The current price and the discount value are sent as text fixed to kMoneyScale decimals; a
  // missing current price is written as null.
  if (p.current_price) {
    record.text("current_price", std::string_view(p.current_price->to_fixed(services::kMoneyScale)));
  } else {
    record.null("current_price");
  }
  record.text("discount_type", p.discount_type);
  record.text("discount_value", std::string_view(p.discount_value.to_fixed(services::kMoneyScale)));
  record.text("discount_reason", p.discount_reason);
  record.text("discount_starts_at", date_text(p.discount_starts_at));
  record.text("discount_ends_at", date_text(p.discount_ends_at));
  // Timestamps are sent as ISO text.
  record.text("created_at", std::string_view(core::format_iso(p.created_at)));
  record.text("updated_at", std::string_view(core::format_iso(p.updated_at)));
  record.end();
}

}  // namespace

std::string product_read_text(const services::Product& product) {
  std::string out;
  write_product(out, product);
  return out;
}

std::string products_read_text(const std::vector<services::Product>& products) {
  std::string out;
  // The capacity is an estimate of 560 bytes per product plus the two brackets, so 100 products
  // reserve 56002 bytes.
  out.reserve(products.size() * 560 + 2);
  out += '[';
  for (std::size_t i = 0; i < products.size(); ++i) {
    // Each product after the first is preceded by a comma.
    if (i > 0) out += ',';
    write_product(out, products[i]);
  }
  out += ']';
  return out;
}

}  // namespace tikro::api
