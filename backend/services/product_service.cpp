/*
 * Serves the product catalogue over one database session: it reads products with a chosen current
 * price and returns them in binary name order, manages categories, creates and edits products and
 * their per-scope prices, and stores product pictures as files. Most writes run inside
 * own_unit_of_work and commit at their end, while update_product and upload_image roll back and
 * tidy files themselves on failure. The optional editor_ limits price writes to its own store and
 * zone, filters which store-bound prices count, and supplies the user and store for audit rows.
 * Codes are checked by query first, then checked again under a savepoint after a constraint
 * failure, so both paths give the same refusal.
 */
#include "backend/services/product_service.hpp"

#include <algorithm>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <system_error>
#include <tuple>
#include <unordered_map>

#include "backend/core/ascii.hpp"
#include "backend/core/encoding.hpp"
#include "backend/core/error.hpp"
#include "backend/core/money.hpp"
#include "backend/core/utf8.hpp"
#include "backend/database/database_error.hpp"
#include "backend/services/audit.hpp"
#include "backend/services/image_storage.hpp"
#include "backend/services/product_image.hpp"
#include "backend/services/stock_rules.hpp"
#include "backend/services/store_access.hpp"
#include "backend/services/store_reference.hpp"
#include "backend/services/unit_of_work.hpp"

namespace tikro::services {
namespace {

using core::refuse;

// Read by position: the list of 20,000 products must not look names up per cell.
constexpr std::string_view kProductSelect = R"sql(
  SELECT p.id, p.central_product_id, p.category_id, c.name, p.brand_id, p.sku, p.barcode, p.name, p.description,
         p.unit, p.is_bulk, p.controls_expiration, p.image_path, p.is_active, p.discount_type, p.discount_value,
         p.discount_reason, p.discount_starts_at, p.discount_ends_at, p.created_at, p.updated_at
  FROM products p LEFT JOIN categories c ON c.id = p.category_id)sql";

// Indexes follow the column order of kProductSelect, so adding or moving a selected column means
// renumbering here. current_price is not set here; PriceChoice fills it afterwards.
Product product_from_row(const db::Row& row) {
  Product p;
  p.id = row.get_int(0);
  p.central_product_id = row.optional_text(1);
  p.category_id = row.optional_int(2);
  p.category_name = row.optional_text(3);
  p.brand_id = row.optional_int(4);
  p.sku = row.get_text(5);
  p.barcode = row.optional_text(6);
  p.name = row.get_text(7);
  p.description = row.optional_text(8);
  p.unit = row.get_text(9);
  p.is_bulk = row.get_bool(10);
  p.controls_expiration = row.get_bool(11);
  p.image_path = row.optional_text(12);
  p.is_active = row.get_bool(13);
  p.discount_type = row.optional_text(14);
  p.discount_value = row.get_decimal(15, kMoneyScale);
  p.discount_reason = row.optional_text(16);
  p.discount_starts_at = row.optional_date(17);
  p.discount_ends_at = row.optional_date(18);
  p.created_at = row.get_datetime(19);
  p.updated_at = row.get_datetime(20);
  return p;
}

// The first active store-bound price in load order, else the first active
// one; offered rows are (product_id, store_id, price) of active prices by id.
// Prices of products not in `products` are passed over.
// With `store_id`, prices bound to another store are passed over too.
template <class Products>
class PriceChoice {
 public:
  // Maps each product id to its index so each offered row is placed in constant time; with a
  // repeated id, emplace keeps the first index. The products container is held by reference and
  // must outlive this object.
  PriceChoice(Products& products, std::optional<std::int64_t> store_id)
      : products_(products), store_id_(store_id), store_bound_(products.size(), false) {
    position_.reserve(products.size());
    for (std::size_t i = 0; i < products.size(); ++i) position_.emplace(products[i].id, i);
  }

  // Example with store_id 3 and rows for product 5 in id order (5, NULL, 10), (5, 3, 12), (5, 4,
  // 11): the first sets 10 as an unbound price, the second replaces it with 12 and marks it
  // store-bound, and the third is skipped. Zone is not read, so a price with only a zone counts as
  // unbound here.
  void offer(const db::Row& row) {
    auto found = position_.find(row.get_int(0));
    if (found == position_.end()) return;
    const std::size_t i = found->second;
    // Once a store-bound price is chosen, no later row can replace it.
    if (store_bound_[i]) return;
    const bool bound = !row.is_null(1);
    // Without a store filter, a price bound to any store qualifies.
    if (bound && store_id_ && row.get_int(1) != *store_id_) return;
    // An unbound price is taken only while none is set, so the first unbound one wins; a
    // qualifying bound price replaces it.
    if (bound || !products_[i].current_price) {
      products_[i].current_price = row.get_decimal(2, kMoneyScale);
      store_bound_[i] = bound;
    }
  }

 private:
  Products& products_;
  std::optional<std::int64_t> store_id_;
  std::unordered_map<std::int64_t, std::size_t> position_;
  std::vector<bool> store_bound_;
};

// Columns are read by name here, unlike products, so the column order of the select does not
// matter.
Category category_from_row(const db::Row& row) {
  return {row.get_int("id"), row.get_text("name"), row.optional_text("description"), row.get_datetime("created_at"),
          row.get_datetime("updated_at")};
}

// An absent scope becomes JSON null in the audit metadata.
nlohmann::json price_scope_json(std::optional<std::int64_t> id) { return id ? nlohmann::json(*id) : nlohmann::json(); }

// With no editor there is no store filter, so a price bound to any store can become the current
// price.
std::optional<std::int64_t> editor_store(const std::optional<CatalogueEditor>& editor) {
  if (!editor) return std::nullopt;
  return editor->store_id;
}

// Removes the file, ignoring every failure.
void remove_quietly(const std::filesystem::path& path) {
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
}

}  // namespace

// ---- Reads -----------------------------------------------------------------------

std::vector<Product> ProductService::list_products(bool include_inactive) {
  // The rows are read one at a time, straight into the records; a deque
  // grows without moving them.
  std::deque<Product> products;
  // Without include_inactive, only rows with is_active TRUE are read.
  session_.query_each(include_inactive ? std::string(kProductSelect)
                                       : std::string(kProductSelect) + " WHERE p.is_active = TRUE",
                      {}, [&](const db::Row& row) { products.push_back(product_from_row(row)); });
  // Prices of products left out of the list are passed over, so every
  // active price is read, without a join per price.
  PriceChoice prices(products, editor_store(editor_));
  // Ordering by id defines which price counts as first.
  session_.query_each("SELECT product_id, store_id, price FROM product_prices WHERE is_active = TRUE ORDER BY id",
                      {}, [&](const db::Row& row) { prices.offer(row); });
  // Binary order of the names, the same on every engine whatever its
  // collation; the order is found on compact keys so the records move once.
  struct Key {
    // Views into the names stored in the deque; they stay valid until the records are moved out
    // below.
    std::string_view name;
    std::int64_t id;
    std::size_t index;
  };
  std::vector<Key> order;
  order.reserve(products.size());
  for (std::size_t i = 0; i < products.size(); ++i) order.push_back({products[i].name, products[i].id, i});
  // Compares bytes, with id breaking ties: "Zeta" comes before "alpha" because uppercase letters
  // have lower byte values.
  std::sort(order.begin(), order.end(), [](const Key& a, const Key& b) {
    const int by_name = a.name.compare(b.name);
    return by_name < 0 || (by_name == 0 && a.id < b.id);
  });
  std::vector<Product> sorted;
  sorted.reserve(products.size());
  // Each record is moved exactly once; later keys refer to records that have not been moved yet.
  for (const Key& key : order) sorted.push_back(std::move(products[key.index]));
  return sorted;
}

// Loads only this product's active prices, in id order, so the choice of price matches
// list_products.
std::optional<Product> ProductService::get_product(std::int64_t product_id) {
  auto row = session_.query_one(std::string(kProductSelect) + " WHERE p.id = ?", {product_id});
  if (!row) return std::nullopt;
  std::vector<Product> one{product_from_row(*row)};
  PriceChoice prices(one, editor_store(editor_));
  for (const db::Row& price : session_.query("SELECT product_id, store_id, price FROM product_prices "
                                             "WHERE product_id = ? AND is_active = TRUE ORDER BY id",
                                             {product_id})) {
    prices.offer(price);
  }
  return one.front();
}

// Throws kProductNotFound instead of returning empty; the create and update paths re-read through
// this.
Product ProductService::require_product(std::int64_t product_id) {
  auto product = get_product(product_id);
  if (!product) refuse(kProductNotFound);
  return *product;
}

// ---- Categories ------------------------------------------------------------------

std::vector<Category> ProductService::list_categories() {
  // Sorted here by (name, id) with std::string comparison, which gives the same binary order as
  // products.
  std::vector<Category> categories;
  for (const db::Row& row : session_.query("SELECT id, name, description, created_at, updated_at FROM categories")) {
    categories.push_back(category_from_row(row));
  }
  std::sort(categories.begin(), categories.end(),
            [](const Category& a, const Category& b) { return std::tie(a.name, a.id) < std::tie(b.name, b.id); });
  return categories;
}

// Leading and trailing whitespace is stripped from the name before it is stored and looked up.
Category ProductService::create_category(const std::string& name, const std::optional<std::string>& description) {
  return own_unit_of_work(session_, [&] {
    const std::string trimmed = core::strip_whitespace(name);
    const core::UtcTime now = core::utc_now();
    // One statement decides: a second writer of the same name finds the row.
    session_.execute(R"sql(
      INSERT INTO categories (name, description, created_at, updated_at) VALUES (?, ?, ?, ?)
      ON CONFLICT (name) DO NOTHING)sql",
                     {trimmed, description, now, now});
    // Whether the insert ran or hit the conflict, the row exists now. A repeated name returns the
    // existing category with its old description, and an audit row is still written.
    Category category = category_from_row(*session_.query_one(
        "SELECT id, name, description, created_at, updated_at FROM categories WHERE name = ?", {trimmed}));
    audit("category.create", "category", category.id, {{"name", category.name}});
    session_.commit();
    return category;
  });
}

// Returns false with nothing written when the id does not exist.
bool ProductService::delete_category(std::int64_t category_id) {
  return own_unit_of_work(session_, [&] {
    if (!session_.scalar_int("SELECT id FROM categories WHERE id = ?", {category_id})) return false;
    // Products are detached first, with updated_at bumped, so that none refers to the deleted row.
    session_.execute("UPDATE products SET category_id = NULL, updated_at = ? WHERE category_id = ?",
                     {core::utc_now(), category_id});
    session_.execute("DELETE FROM categories WHERE id = ?", {category_id});
    audit("category.delete", "category", category_id, nullptr);
    session_.commit();
    return true;
  });
}

// Without an editor there is no restriction. A store must be the editor's own store; a zone must
// match that store's zone, so an editor whose store has no zone is refused any zone.
void ProductService::refuse_foreign_scope(std::optional<std::int64_t> store_id, std::optional<std::int64_t> zone_id) {
  if (!editor_) return;
  if (store_id && *store_id != editor_->store_id) refuse(kStoreNotAuthorizedCode);
  if (zone_id) {
    auto own_zone = session_.query_one("SELECT zone_id FROM stores WHERE id = ?", {editor_->store_id});
    if (!own_zone || own_zone->is_null("zone_id") || own_zone->get_int("zone_id") != *zone_id) {
      refuse(kStoreNotAuthorizedCode);
    }
  }
}

// Without an editor, both user and store are recorded as absent.
void ProductService::audit(std::string_view action, std::string_view entity_type, std::int64_t entity_id,
                           const nlohmann::json& metadata) {
  std::optional<std::int64_t> user_id;
  std::optional<std::int64_t> store_id;
  if (editor_) {
    user_id = editor_->user_id;
    store_id = editor_->store_id;
  }
  add_audit(session_, action, entity_type, entity_id, user_id, store_id, metadata);
}

// ---- Products --------------------------------------------------------------------

std::string automatic_sku(std::int64_t product_id) {
  // Zero-pads to at least six digits: 42 gives "PROD-000042", and 1234567 gives "PROD-1234567".
  char text[32];
  std::snprintf(text, sizeof text, "PROD-%06lld", static_cast<long long>(product_id));
  return text;
}

// A temporary SKU of "~" followed by 32 hex characters, because the automatic SKU needs the id,
// which the insert only returns afterwards.
std::string placeholder_sku() { return "~" + core::hex_encode(core::random_bytes(16)); }

// Tries the base and then suffixes starting at 2. If another product has "PROD-000042" as its SKU
// or barcode, product 42 gets "PROD-000042-2".
std::string give_automatic_sku(db::Session& session, std::int64_t product_id) {
  const std::string base = automatic_sku(product_id);
  std::string sku = base;
  for (int n = 2; session.scalar_int("SELECT id FROM products WHERE id <> ? AND (sku = ? OR barcode = ?)",
                                     {product_id, sku, sku});
       ++n) {
    sku = base + "-" + std::to_string(n);
  }
  session.execute("UPDATE products SET sku = ? WHERE id = ?", {sku, product_id});
  return sku;
}

// Each code is compared against both the SKU and the barcode of every other product. A product_id
// of 0 is passed when there is no product to exclude.
void ProductService::refuse_taken_codes(std::int64_t product_id, const std::vector<std::string>& codes) {
  for (const std::string& code : codes) {
    if (session_.scalar_int("SELECT id FROM products WHERE id <> ? AND (sku = ? OR barcode = ?)",
                            {product_id, code, code})) {
      refuse(kProductCodeAlreadyExists);
    }
  }
}

// An absent id is not checked.
void ProductService::refuse_missing_links(std::optional<std::int64_t> category_id,
                                          std::optional<std::int64_t> brand_id) {
  if (category_id && !session_.scalar_int("SELECT id FROM categories WHERE id = ?", {*category_id})) {
    refuse(kCategoryNotFound);
  }
  if (brand_id && !session_.scalar_int("SELECT id FROM brands WHERE id = ?", {*brand_id})) refuse(kBrandNotFound);
}

std::int64_t ProductService::insert_product(const ProductCreate& given) {
  // Blank codes are absent: a blank barcode is stored as null and a blank
  // SKU becomes the product's automatic one.
  ProductCreate create = given;
  // Whitespace is trimmed before the blank test, so "  " counts as blank.
  create.sku = core::strip_whitespace(create.sku);
  if (create.barcode) create.barcode = core::strip_whitespace(*create.barcode);
  if (create.barcode && create.barcode->empty()) create.barcode.reset();
  const bool automatic = create.sku.empty();
  // The random placeholder is left out of the code check and is replaced by give_automatic_sku
  // after the insert.
  if (automatic) create.sku = placeholder_sku();
  std::vector<std::string> codes;
  if (!automatic) codes.push_back(create.sku);
  if (create.barcode) codes.push_back(*create.barcode);
  refuse_missing_links(create.category_id, create.brand_id);
  refuse_taken_codes(0, codes);
  const core::UtcTime now = core::utc_now();
  // Another writer may take a code between the check and the insert: the
  // engine's unique rule then refuses it, answered as the check would.
  db::Savepoint savepoint = session_.savepoint();
  // The new product always starts active with a discount value of 0.
  std::int64_t id = 0;
  try {
    id = *session_.scalar_int(R"sql(
      INSERT INTO products (category_id, brand_id, sku, barcode, name, description, unit, is_bulk,
                            controls_expiration, is_active, discount_value, created_at, updated_at)
      VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, TRUE, 0, ?, ?)
      RETURNING id)sql",
                              {create.category_id, create.brand_id, create.sku, create.barcode, create.name,
                               create.description, create.unit, create.is_bulk, create.controls_expiration, now,
                               now});
  } catch (const db::DatabaseError& error) {
    // Errors other than constraint failures propagate unchanged.
    if (error.kind() != db::DatabaseErrorKind::kConstraint) throw;
    // Rolls back to the savepoint first, so the checks below run in a usable transaction.
    savepoint.rollback();
    refuse_missing_links(create.category_id, create.brand_id);  // removed meanwhile
    refuse_taken_codes(0, codes);
    // If neither check names a cause, the original constraint error is rethrown.
    throw;
  }
  // Runs before release, so a failure here is not covered by the catch above.
  if (automatic) give_automatic_sku(session_, id);
  savepoint.release();
  return id;
}

// Re-reads the product so the result carries the category name and a chosen price.
Product ProductService::create_product(const ProductCreate& create) {
  return own_unit_of_work(session_, [&] {
    Product product = require_product(insert_product(create));
    audit("product.create", "product", product.id, {{"sku", product.sku}});
    session_.commit();
    return product;
  });
}

Product ProductService::create_product_with_price(const ProductWithPriceCreate& create) {
  return own_unit_of_work(session_, [&] {
    // The store must exist and belong to the editor before anything is inserted.
    require_store(session_, create.store_id);
    refuse_foreign_scope(create.store_id, std::nullopt);
    const std::int64_t id = insert_product(create.product);
    const core::UtcTime now = core::utc_now();
    // The first price is bound to the store, with no zone, and its amount is passed through
    // decimal_money.
    session_.execute(R"sql(
      INSERT INTO product_prices (product_id, store_id, zone_id, currency, price, is_active, created_at, updated_at)
      VALUES (?, ?, NULL, ?, ?, TRUE, ?, ?))sql",
                     {id, create.store_id, create.currency, core::decimal_money(create.price), now, now});
    Product product = require_product(id);
    audit("product.create", "product", id,
          {{"sku", product.sku},
           {"price_store_id", create.store_id},
           {"price", core::decimal_money(create.price).to_string()}});
    session_.commit();
    return product;
  });
}

// For each update field, an absent outer value leaves the column unchanged and an inner nullopt
// asks to clear it. A cleared SKU becomes "" and is refused, while a cleared or blank barcode is
// stored as null.
std::optional<Product> ProductService::update_product(std::int64_t product_id, const ProductUpdate& update) {
  // On failure the new copy is deleted. The old file in moved_from is deleted only after the
  // commit.
  std::optional<std::filesystem::path> written;  // the picture copied to its new place
  std::optional<std::filesystem::path> moved_from;
  std::optional<Product> result;
  try {
    // Runs as a lambda so every exit, including a refusal, passes through the catch that rolls
    // back and removes the copy.
    result = [&]() -> std::optional<Product> {
      auto current = get_product(product_id);
      if (!current) return std::nullopt;

      std::vector<std::string> sets;
      db::Params params;
      auto set = [&](const char* column, db::Param value) {
        sets.push_back(std::string(column) + " = ?");
        params.push_back(std::move(value));
      };

      std::optional<std::string> sku;
      std::optional<std::optional<std::string>> barcode;
      std::vector<std::string> codes;
      if (update.sku) {
        sku = core::strip_whitespace(update.sku->value_or(""));
        if (sku->empty()) refuse(kSkuRequired);
        codes.push_back(*sku);
      }
      if (update.barcode) {
        std::string trimmed = core::strip_whitespace(update.barcode->value_or(""));
        barcode = trimmed.empty() ? std::nullopt : std::optional<std::string>(trimmed);
        if (*barcode) codes.push_back(**barcode);
      }
      refuse_taken_codes(product_id, codes);
      refuse_missing_links(update.category_id ? *update.category_id : std::nullopt,
                           update.brand_id ? *update.brand_id : std::nullopt);

      // is_bulk always follows the unit: any unit other than kUnitProduct means bulk. A request
      // that sends only is_bulk gets the value recomputed from the current unit, and the value it
      // sent is not used.
      std::string unit = current->unit;
      std::optional<bool> is_bulk;
      if (update.unit) {
        if (!*update.unit) refuse(kUnitRequired);
        unit = **update.unit;
        is_bulk = unit != kUnitProduct;
      } else if (update.is_bulk) {
        is_bulk = current->unit != kUnitProduct;
      }

      // The picture follows a changed barcode.
      std::optional<std::string> new_location;
      // The picture moves only when the product has one and the update sends a different barcode;
      // a clearing barcode still gives a location.
      if (current->image_path && barcode && *barcode != current->barcode) {
        new_location = image_location(*barcode);
        if (std::filesystem::exists(resolve_image(*new_location))) refuse(kImageFilenameExists);
      }

      if (sku) set("sku", *sku);
      if (update.name) set("name", *update.name);
      if (barcode) set("barcode", *barcode);
      if (update.description) set("description", *update.description);
      if (update.category_id) set("category_id", *update.category_id);
      if (update.brand_id) set("brand_id", *update.brand_id);
      if (update.unit) set("unit", unit);
      if (is_bulk) set("is_bulk", *is_bulk);
      if (update.controls_expiration) set("controls_expiration", *update.controls_expiration);
      if (update.is_active) set("is_active", *update.is_active);
      if (update.discount_type) set("discount_type", *update.discount_type);
      if (update.discount_value) set("discount_value", core::decimal_money(*update.discount_value));
      if (update.discount_reason) set("discount_reason", *update.discount_reason);
      if (update.discount_starts_at) set("discount_starts_at", *update.discount_starts_at);
      if (update.discount_ends_at) set("discount_ends_at", *update.discount_ends_at);
      set("updated_at", core::utc_now());
      std::string sql = "UPDATE products SET ";
      for (std::size_t i = 0; i < sets.size(); ++i) sql += (i ? ", " : "") + sets[i];
      sql += " WHERE id = ?";
      params.push_back(product_id);
      db::Savepoint savepoint = session_.savepoint();
      try {
        session_.execute(sql, params);
      } catch (const db::DatabaseError& error) {
        if (error.kind() != db::DatabaseErrorKind::kConstraint) throw;
        savepoint.rollback();
        // Turns a concurrent code clash into the same refusal the earlier check gives.
        refuse_taken_codes(product_id, codes);
        throw;
      }
      savepoint.release();

      // Runs on every update, even when the unit is unchanged.
      normalize_product_stock(session_, {product_id, unit, false},
                              "Edicion producto: " + current->unit + " a " + unit);
      audit("product.update", "product", product_id,
                {{"previous_sku", current->sku},
                 {"sku", sku.value_or(current->sku)},
                 {"previous_unit", current->unit},
                 {"unit", unit}});

      if (new_location) {
        const std::filesystem::path old_path = resolve_image(*current->image_path);
        std::optional<std::string> old_bytes = read_image(old_path);
        std::optional<std::string> image_path;
        // If the old file cannot be read, the product's image_path is cleared instead of pointing
        // at the new location.
        if (old_bytes) {
          try {
            written = write_image(*new_location, *old_bytes);
          } catch (const std::system_error&) {
            // A filesystem error while writing becomes kImageStorageUnavailable, and the catch
            // below rolls back.
            refuse(kImageStorageUnavailable);
          }
          moved_from = old_path;
          image_path = *new_location;
        }
        session_.execute("UPDATE products SET image_path = ? WHERE id = ?", {image_path, product_id});
      }
      // The product is re-read before the commit, so it reflects this update.
      auto updated = get_product(product_id);
      session_.commit();
      return updated;
    }();
  } catch (...) {
    // Rolls back before removing the copy, so the database and the files are restored together.
    rollback_quietly(session_);
    if (written) remove_quietly(*written);
    throw;
  }
  // Deleted only after a successful commit; failures are ignored, so the old file may remain.
  if (moved_from) remove_quietly(*moved_from);
  return result;
}

ProductPrice ProductService::create_price(const ProductPriceCreate& create) {
  return own_unit_of_work(session_, [&] {
    refuse_foreign_scope(create.store_id, create.zone_id);
    // Scopes with an absent store or zone are not covered by the unique rule
    // (NULLs differ there), so writers of one product's prices take turns on
    // the product row (a row lock where the engine has them).
    if (session_.execute("UPDATE products SET id = id WHERE id = ?", {create.product_id}) == 0) {
      refuse(kProductNotFound);
    }
    if (create.store_id) require_store(session_, *create.store_id);
    std::string sql = "SELECT id FROM product_prices WHERE product_id = ?";
    db::Params params{create.product_id};
    // "= NULL" never matches, so an absent scope is looked up with IS NULL.
    sql += create.store_id ? " AND store_id = ?" : " AND store_id IS NULL";
    if (create.store_id) params.push_back(*create.store_id);
    sql += create.zone_id ? " AND zone_id = ?" : " AND zone_id IS NULL";
    if (create.zone_id) params.push_back(*create.zone_id);
    const core::UtcTime now = core::utc_now();
    const core::Decimal price = core::decimal_money(create.price);
    std::int64_t id = 0;
    // An existing price for the same scope gets the new price and currency and is reactivated;
    // otherwise a new row is inserted.
    if (auto existing = session_.scalar_int(sql, params)) {
      id = *existing;
      session_.execute(
          "UPDATE product_prices SET price = ?, currency = ?, is_active = TRUE, updated_at = ? WHERE id = ?",
          {price, create.currency, now, id});
    } else {
      id = *session_.scalar_int(R"sql(
        INSERT INTO product_prices (product_id, store_id, zone_id, currency, price, is_active, created_at, updated_at)
        VALUES (?, ?, ?, ?, ?, TRUE, ?, ?)
        RETURNING id)sql",
                                {create.product_id, create.store_id, create.zone_id, create.currency, price, now,
                                 now});
    }
    auto row = session_.query_one("SELECT id, product_id, price FROM product_prices WHERE id = ?", {id});
    // Returned as it was stored, read back at money scale.
    ProductPrice stored{row->get_int("id"), row->get_int("product_id"), row->get_decimal("price", kMoneyScale)};
    audit("product.price", "product", create.product_id,
          {{"price_id", id},
           {"store_id", price_scope_json(create.store_id)},
           {"zone_id", price_scope_json(create.zone_id)},
           {"price", price.to_string()}});
    session_.commit();
    return stored;
  });
}

// ---- Pictures ----------------------------------------------------------------------

Product ProductService::upload_image(std::int64_t product_id, std::string_view upload,
                                     std::optional<std::int64_t> user_id) {
  const Product product = require_product(product_id);
  // The file location comes from the barcode, so two products can ask for the same name.
  const std::string location = image_location(product.barcode);
  const std::string folded = core::ascii_lower(location);
  for (const db::Row& row : session_.query(
           "SELECT image_path FROM products WHERE id <> ? AND image_path IS NOT NULL", {product_id})) {
    // Paths that differ only in ASCII letter case count as the same, so "A.webp" clashes with
    // "a.webp".
    if (core::ascii_lower(row.get_text(0)) == folded) refuse(kImageFilenameExists);
  }
  // The conversion may take a while: the store's write lock is not held
  // meanwhile (nothing was written yet; the checks above are reads).
  rollback_quietly(session_);
  // Throws the conversion refusals before any file is touched.
  const std::string webp = prepare_webp(upload);
  std::filesystem::path target;
  std::optional<std::string> previous;
  try {
    target = resolve_image(location);
    // Keeps the bytes of any file already at the target, so a later database failure can put them
    // back.
    previous = read_image(target);
    write_image(location, webp);
  } catch (const std::system_error&) {
    refuse(kImageStorageUnavailable);
  }
  try {
    session_.execute("UPDATE products SET image_path = ?, updated_at = ? WHERE id = ?",
                     {location, core::utc_now(), product_id});
    // Records the given user_id, not the editor, with no store.
    add_audit(session_, "product.image", "product", product_id, user_id, std::nullopt, {{"path", location}});
    Product updated = require_product(product_id);
    session_.commit();
    return updated;
  } catch (...) {
    // Rolls back and then puts the previous file back, or removes the new one. Errors while doing
    // so are swallowed so that the original error is the one thrown.
    rollback_quietly(session_);
    try {
      if (previous) {
        write_image(location, *previous);
      } else {
        remove_quietly(target);
      }
    } catch (...) {
    }
    throw;
  }
}

// A missing path, a missing file, an unresolvable path and a storage error are all reported alike
// as kProductImageNotFound.
std::string ProductService::image_bytes(std::int64_t product_id) {
  const Product product = require_product(product_id);
  if (!product.image_path) refuse(kProductImageNotFound);
  std::optional<std::string> bytes;
  try {
    bytes = read_image(resolve_image(*product.image_path));
  } catch (const core::ServiceError&) {
    refuse(kProductImageNotFound);
  } catch (const std::system_error&) {
    refuse(kProductImageNotFound);
  }
  if (!bytes) refuse(kProductImageNotFound);
  return *bytes;
}

}  // namespace tikro::services
