#pragma once
// The price of products in one store: among the active prices in the
// currency, the store's own ranks above its zone's (only when the store has
// a zone), and that above a price of neither store nor zone; the newest
// (highest id) wins within a rank.
#include <cstdint>
#include <map>
#include <optional>
#include <string_view>
#include <vector>

#include "backend/core/decimal.hpp"
#include "backend/database/session.hpp"

namespace tikro::services {

// Product id -> price; products without one are missing.
std::map<std::int64_t, core::Decimal> store_prices(db::Session& session, std::int64_t store_id,
                                                   std::optional<std::int64_t> zone_id, std::string_view currency,
                                                   const std::vector<std::int64_t>& product_ids);

}  // namespace tikro::services
