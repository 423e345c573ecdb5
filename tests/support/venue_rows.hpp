#pragma once
// Venue rows written with plain SQL, for tests of rules that look at them
// (a game table and an account on it).
#include <cstdint>
#include <optional>
#include <string>

#include "backend/database/session.hpp"

namespace tikro::testing {

// A billiards table of the store; returns its id. Does not commit.
std::int64_t insert_venue_table(db::Session& session, std::int64_t store_id, const std::string& name);
// An account on the table with the given status ("open", "closed",
// "cancelled"); returns its id. Does not commit.
std::int64_t insert_table_account(db::Session& session, std::int64_t store_id, std::int64_t table_id,
                                  std::int64_t user_id, const std::string& status);

// A price row of the product (no store and no zone: the global price);
// returns its id. Does not commit.
std::int64_t insert_price(db::Session& session, std::int64_t product_id, std::optional<std::int64_t> store_id,
                          std::optional<std::int64_t> zone_id, const std::string& price,
                          const std::string& currency = "COP");
// An active "UND" product sold in the store at `price` (its store price)
// with `stock` units; returns its id. Does not commit.
std::int64_t insert_venue_product(db::Session& session, std::int64_t store_id, const std::string& sku,
                                  const std::string& price, const std::string& stock);

}  // namespace tikro::testing
