#pragma once
// Request and response records of the catalogue API. Decimals are answered
// as text at their column's scale, dates as "YYYY-MM-DD", times as ISO text.
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "backend/schemas/validation.hpp"
#include "backend/services/product_service.hpp"

namespace tikro::schemas {

// CategoryCreate: name (required), description (text or null).
extern const RecordSchema kCategoryCreate;
// ProductCreate: sku, name (required), barcode, description, category_id,
// brand_id (or null), unit (UND, KG, GR, LT or ML; default UND), is_bulk and
// controls_expiration (default false). Texts within their columns' lengths.
extern const RecordSchema kProductCreate;
// ProductWithPriceCreate: ProductCreate plus store_id, price (>= 0) and
// currency (default "COP").
extern const RecordSchema kProductWithPriceCreate;
// ProductUpdate: every field optional; name, the three flags and
// discount_value refuse null, the others take it.
extern const RecordSchema kProductUpdate;
// ProductPriceCreate: product_id, store_id and zone_id (or null), price (>= 0),
// currency (default "COP").
extern const RecordSchema kProductPriceCreate;
// Query of the list: include_inactive (default false).
extern const RecordSchema kProductListQuery;

services::ProductCreate product_create(const Record& record);
services::ProductWithPriceCreate product_with_price_create(const Record& record);
services::ProductUpdate product_update(const Record& record);
services::ProductPriceCreate product_price_create(const Record& record);

// CategoryRead.
nlohmann::json category_read(const services::Category& category);
// ProductRead as JSON text, and a list of them. Written straight to text:
// the list of a whole catalogue (20,000 products, about 10 MB) must not build
// a JSON tree first.
std::string product_read_text(const services::Product& product);
std::string products_read_text(const std::vector<services::Product>& products);

}  // namespace tikro::schemas
