#pragma once
// The rules that hold for every stock row (`inventory`) and lot
// (`inventory_expirations`): a quantity is never negative, it has at most
// three decimals, and for a product sold by the unit ("UND") it is a whole
// number. Every write of either table goes through the writers below, which
// quantise the value and apply validate_stock_quantity before the row
// changes; the database's own triggers refuse a negative quantity that
// reaches it by another path.
//
// Changes of a quantity are compare-and-set in one statement
// (quantity + change, rounded to three decimals, only where the result is not
// negative), so the check and the change cannot be separated by another
// writer on either store engine. Nothing here commits.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "backend/core/clock.hpp"
#include "backend/core/decimal.hpp"
#include "backend/core/money.hpp"
#include "backend/database/session.hpp"

namespace tikro::services {

inline constexpr std::string_view kInvalidStockQuantity = "invalid_stock_quantity";
inline constexpr std::string_view kUnitQuantityMustBeInteger = "unit_quantity_must_be_integer";
inline constexpr std::string_view kUnitProduct = "UND";
inline constexpr std::string_view kStockRepairReason = "Stock no negativo y unidades enteras";
inline constexpr std::string_view kNormalizationMovement = "normalization";
using core::kQuantityScale;

// The value at three decimals (ties to even), as stored and as read.
core::Decimal quantize_quantity(const core::Decimal& quantity);

// The larger of 0 and the quantity; for "UND" cut down to a whole number.
core::Decimal stock_quantity(const core::Decimal& quantity, std::string_view unit);

// Raises "invalid_stock_quantity" for a negative value and
// "unit_quantity_must_be_integer" for a fractional value with unit "UND".
void validate_stock_quantity(const core::Decimal& quantity, std::string_view unit);

// The product facts the rules need.
struct StockProduct {
  std::int64_t id = 0;
  std::string unit;
  bool controls_expiration = false;
};

// Loads them; nothing when the product does not exist.
std::optional<StockProduct> load_stock_product(db::Session& session, std::int64_t product_id);

// ---- The writers of stock and lot rows ---------------------------------------

// The id of the product's stock row in the store, inserted at 0 when absent.
std::int64_t ensure_stock_row(db::Session& session, std::int64_t product_id, std::int64_t store_id);

// Adds `change` (quantised) to the stock row when the result is not negative
// and returns the new quantity; nothing when it would be negative. The new
// quantity must pass validate_stock_quantity(unit).
std::optional<core::Decimal> change_stock(db::Session& session, std::int64_t stock_row_id,
                                          const core::Decimal& change, std::string_view unit);

// As change_stock, for the product's stock row in the store; nothing as well
// when there is no such row.
std::optional<core::Decimal> change_product_stock(db::Session& session, std::int64_t product_id,
                                                  std::int64_t store_id, const core::Decimal& change,
                                                  std::string_view unit);

// The id of the lot (product, store, date, batch), inserted at `initial`
// when absent (which must pass validate_stock_quantity(unit)).
std::int64_t ensure_lot(db::Session& session, std::int64_t product_id, std::int64_t store_id,
                        core::Date expiration_date, const std::string& batch_number,
                        std::string_view unit, const core::Decimal& initial = core::Decimal());

// As change_stock, for a lot.
std::optional<core::Decimal> change_lot(db::Session& session, std::int64_t lot_id, const core::Decimal& change,
                                        std::string_view unit);

// ---- Normalisation -------------------------------------------------------------

// Brings every stock row and lot of the product within the rules (see the
// implementation for the order), writing an audit record per changed row,
// a "normalization" movement per changed stock quantity, and giving the
// units lost by flooring the lots of a "UND" product back to the lots that
// lost most. Returns the number of changed rows.
std::int64_t normalize_product_stock(db::Session& session, const StockProduct& product, std::string_view reason);

// normalize_product_stock for every product with the reason
// kStockRepairReason, reading all stock rows and lots in bulk. Returns the
// number of changed rows.
std::int64_t repair_existing_stock(db::Session& session);

}  // namespace tikro::services
