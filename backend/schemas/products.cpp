#include "backend/schemas/products.hpp"

namespace tikro::api {
namespace {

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

std::vector<FieldRule> product_with_price_fields() {
  std::vector<FieldRule> fields = product_fields();
  fields.push_back(int_field("store_id"));
  fields.push_back(decimal_field("price").ge("0").max_digits(14));
  fields.push_back(string_field("currency").max_length(3).optional("COP"));
  return fields;
}

std::optional<core::Date> optional_date(const Record& record, std::string_view name) {
  auto text = record.optional_string(name);
  if (!text) return std::nullopt;
  return core::parse_date(*text);
}

template <class T>
nlohmann::json or_null(const std::optional<T>& value) {
  return value ? nlohmann::json(*value) : nlohmann::json();
}

nlohmann::json date_or_null(const std::optional<core::Date>& date) {
  return date ? nlohmann::json(core::format_date(*date)) : nlohmann::json();
}

}  // namespace

const RecordSchema kCategoryCreate{"CategoryCreate",
                                   {
                                       string_field("name").max_length(140),
                                       string_field("description").nullable().optional(),
                                   }};

const RecordSchema kProductCreate{"ProductCreate", product_fields()};

const RecordSchema kProductWithPriceCreate{"ProductWithPriceCreate", product_with_price_fields()};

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
  return {product_create(record), record.integer("store_id"), record.decimal("price"), record.string("currency")};
}

services::ProductUpdate product_update(const Record& record) {
  services::ProductUpdate update;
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
    if (record.has(name)) into = optional_date(record, name);
  };
  text("sku", update.sku);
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
  if (record.has("discount_value")) update.discount_value = record.decimal("discount_value");
  text("discount_reason", update.discount_reason);
  date("discount_starts_at", update.discount_starts_at);
  date("discount_ends_at", update.discount_ends_at);
  return update;
}

services::ProductPriceCreate product_price_create(const Record& record) {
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

nlohmann::json product_read(const services::Product& p) {
  return {{"image_path", or_null(p.image_path)},
          {"id", p.id},
          {"central_product_id", or_null(p.central_product_id)},
          {"sku", p.sku},
          {"barcode", or_null(p.barcode)},
          {"name", p.name},
          {"description", or_null(p.description)},
          {"category_id", or_null(p.category_id)},
          {"category_name", or_null(p.category_name)},
          {"brand_id", or_null(p.brand_id)},
          {"unit", p.unit},
          {"is_bulk", p.is_bulk},
          {"controls_expiration", p.controls_expiration},
          {"is_active", p.is_active},
          {"current_price", p.current_price ? nlohmann::json(p.current_price->to_fixed(services::kMoneyScale))
                                            : nlohmann::json()},
          {"discount_type", or_null(p.discount_type)},
          {"discount_value", p.discount_value.to_fixed(services::kMoneyScale)},
          {"discount_reason", or_null(p.discount_reason)},
          {"discount_starts_at", date_or_null(p.discount_starts_at)},
          {"discount_ends_at", date_or_null(p.discount_ends_at)},
          {"created_at", core::format_iso(p.created_at)},
          {"updated_at", core::format_iso(p.updated_at)}};
}

}  // namespace tikro::api
