#pragma once
// Catalogue and stock rows written with plain SQL, for tests of the rules
// that read them. None of these commit.
#include <cstdint>
#include <optional>
#include <string>

#include "backend/core/decimal.hpp"
#include "backend/database/session.hpp"

namespace tikro::testing {

// An active product; returns its id.
std::int64_t insert_product(db::Session& session, const std::string& sku, const std::string& unit = "UND",
                            bool controls_expiration = false, std::optional<std::string> barcode = std::nullopt);
// The stock row of the product in the store at `quantity` (exact text, e.g. "2.5"); returns its id.
std::int64_t insert_stock(db::Session& session, std::int64_t product_id, std::int64_t store_id,
                          const std::string& quantity, const std::string& reserved = "0");
// A lot ("YYYY-MM-DD", batch "" for none); returns its id.
std::int64_t insert_lot(db::Session& session, std::int64_t product_id, std::int64_t store_id,
                        const std::string& expiration_date, const std::string& batch_number,
                        const std::string& quantity);
// A second store; returns its id.
std::int64_t insert_store(db::Session& session, const std::string& code);

// Quantities as stored, at three decimals.
core::Decimal stock_of(db::Session& session, std::int64_t product_id, std::int64_t store_id);
core::Decimal lot_quantity(db::Session& session, std::int64_t lot_id);
std::int64_t count_rows(db::Session& session, const std::string& table);

}  // namespace tikro::testing
