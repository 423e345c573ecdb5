#pragma once
// The catalogue: categories, products with their unit and stock rules, list
// prices by scope, and one picture per product. Built over one session; each
// writer commits its own unit of work. Failures are core::ServiceError with
// the codes below (and those of image_storage.hpp / product_image.hpp).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backend/core/clock.hpp"
#include "backend/core/decimal.hpp"
#include "backend/core/money.hpp"
#include "backend/database/session.hpp"

namespace tikro::services {

inline constexpr std::string_view kProductNotFound = "Product not found";
inline constexpr std::string_view kProductImageNotFound = "Product image not found";
inline constexpr std::string_view kCategoryNotFound = "Category not found";
inline constexpr std::string_view kBrandNotFound = "Brand not found";
inline constexpr std::string_view kSkuRequired = "sku_required";
inline constexpr std::string_view kUnitRequired = "unit_required";
inline constexpr std::string_view kProductCodeAlreadyExists = "product_code_already_exists";

inline constexpr std::string_view kProductUnits[] = {"UND", "KG", "GR", "LT", "ML"};
inline constexpr std::string_view kDiscountTypes[] = {"percentage", "value"};
using core::kMoneyScale;

struct Category {
  std::int64_t id = 0;
  std::string name;
  std::optional<std::string> description;
  core::UtcTime created_at{};
  core::UtcTime updated_at{};
};

struct Product {
  std::int64_t id = 0;
  std::optional<std::string> central_product_id;
  std::optional<std::int64_t> category_id;
  std::optional<std::string> category_name;
  std::optional<std::int64_t> brand_id;
  std::string sku;
  std::optional<std::string> barcode;
  std::string name;
  std::optional<std::string> description;
  std::string unit;
  bool is_bulk = false;
  bool controls_expiration = false;
  std::optional<std::string> image_path;
  bool is_active = true;
  std::optional<core::Decimal> current_price;
  std::optional<std::string> discount_type;
  core::Decimal discount_value;
  std::optional<std::string> discount_reason;
  std::optional<core::Date> discount_starts_at;
  std::optional<core::Date> discount_ends_at;
  core::UtcTime created_at{};
  core::UtcTime updated_at{};
};

struct ProductCreate {
  std::string sku;  // blank: the product gets automatic_sku(id)
  std::string name;
  std::optional<std::string> barcode;
  std::optional<std::string> description;
  std::optional<std::int64_t> category_id;
  std::optional<std::int64_t> brand_id;
  std::string unit = "UND";
  bool is_bulk = false;
  bool controls_expiration = false;
};

struct ProductWithPriceCreate {
  ProductCreate product;
  std::int64_t store_id = 0;
  core::Decimal price;
  std::string currency = "COP";
};

// The SKU of a product saved without one: "PROD-" and the id in at least six
// digits. The SKU is the catalogue's key in the spreadsheet, so it is never
// left empty (two empty ones would collide).
std::string automatic_sku(std::int64_t product_id);
// A unique stand-in for the SKU of a row about to be inserted, replaced by
// give_automatic_sku once the row has its id.
std::string placeholder_sku();
// Sets the product's SKU to automatic_sku(id), or, when another product
// already uses that code, to it with "-2", "-3", ... behind. Joins the
// caller's unit of work.
std::string give_automatic_sku(db::Session& session, std::int64_t product_id);

// A partial update: an outer nullopt leaves the column as it is; for the
// nullable columns an inner nullopt clears it.
template <class T>
using Change = std::optional<T>;
template <class T>
using NullableChange = std::optional<std::optional<T>>;

struct ProductUpdate {
  NullableChange<std::string> sku;  // null counts as empty: "sku_required"
  Change<std::string> name;
  NullableChange<std::string> barcode;
  NullableChange<std::string> description;
  NullableChange<std::int64_t> category_id;
  NullableChange<std::int64_t> brand_id;
  NullableChange<std::string> unit;  // null: "unit_required"
  Change<bool> is_bulk;
  Change<bool> controls_expiration;
  Change<bool> is_active;
  NullableChange<std::string> discount_type;
  Change<core::Decimal> discount_value;
  NullableChange<std::string> discount_reason;
  NullableChange<core::Date> discount_starts_at;
  NullableChange<core::Date> discount_ends_at;
};

struct ProductPriceCreate {
  std::int64_t product_id = 0;
  std::optional<std::int64_t> store_id;
  std::optional<std::int64_t> zone_id;
  core::Decimal price;
  std::string currency = "COP";
};

struct ProductPrice {
  std::int64_t id = 0;
  std::int64_t product_id = 0;
  core::Decimal price;
};

// Who works on the shared catalogue. Products belong to no store, so any
// store's administrator edits them; every edit is audited with the editor
// and their store. Prices are the editor's store's or of no store: a price
// of another store, or of a zone other than the store's own, is refused
// kStoreNotAuthorizedCode and never read as the current price.
struct CatalogueEditor {
  std::optional<std::int64_t> user_id;  // none: the service only reads for the store
  std::int64_t store_id = 0;
};

class ProductService {
 public:
  // Without an editor the service sees every price and audits no editor.
  explicit ProductService(db::Session& session, std::optional<CatalogueEditor> editor = std::nullopt)
      : session_(session), editor_(editor) {}

  // By name in binary order (then id), with category names and current
  // prices read in bulk; only active products unless asked.
  std::vector<Product> list_products(bool include_inactive = false);
  std::optional<Product> get_product(std::int64_t product_id);

  std::vector<Category> list_categories();
  // The category of that (trimmed) name, created when absent.
  Category create_category(const std::string& name, const std::optional<std::string>& description);
  // Detaches its products and deletes it; false when there is none.
  bool delete_category(std::int64_t category_id);

  // A sku or barcode equal to another product's sku or barcode is refused
  // "product_code_already_exists", also when the engine's unique rule is
  // what finds it.
  Product create_product(const ProductCreate& create);
  Product create_product_with_price(const ProductWithPriceCreate& create);
  // Nothing when the product does not exist.
  std::optional<Product> update_product(std::int64_t product_id, const ProductUpdate& update);
  // Upsert by scope (product, store or none, zone or none).
  ProductPrice create_price(const ProductPriceCreate& create);

  // Converts and stores the picture under the product's barcode, then points
  // the product at it; a failure keeps the previous file and row.
  Product upload_image(std::int64_t product_id, std::string_view upload, std::optional<std::int64_t> user_id);
  // The stored picture's bytes; "Product not found" or "Product image not found".
  std::string image_bytes(std::int64_t product_id);

 private:
  Product require_product(std::int64_t product_id);
  std::int64_t insert_product(const ProductCreate& create);
  void refuse_taken_codes(std::int64_t product_id, const std::vector<std::string>& codes);
  // A category or brand named that does not exist: kCategoryNotFound, kBrandNotFound.
  void refuse_missing_links(std::optional<std::int64_t> category_id, std::optional<std::int64_t> brand_id);
  // Refuses a price scope outside the editor's store.
  void refuse_foreign_scope(std::optional<std::int64_t> store_id, std::optional<std::int64_t> zone_id);
  // One audit row of a catalogue edit, with the editor when there is one.
  void audit(std::string_view action, std::string_view entity_type, std::int64_t entity_id,
             const nlohmann::json& metadata);

  db::Session& session_;
  std::optional<CatalogueEditor> editor_;
};

}  // namespace tikro::services
