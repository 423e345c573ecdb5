/*
 * Chooses one price per product for a store. A single query fetches the active prices in the
 * currency that are the store's, general, or the store's zone's. A row replaces a product's
 * current choice when its (rank, id) pair compares higher.
 */
#include "backend/services/store_prices.hpp"

#include <string>
#include <utility>

#include "backend/core/money.hpp"
#include "backend/database/batch.hpp"

namespace tikro::services {

std::map<std::int64_t, core::Decimal> store_prices(db::Session& session, std::int64_t store_id,
                                                   std::optional<std::int64_t> zone_id, std::string_view currency,
                                                   const std::vector<std::int64_t>& product_ids) {
  std::map<std::int64_t, core::Decimal> prices;
  // No ids, no query and an empty map.
  if (product_ids.empty()) return prices;
  std::map<std::int64_t, std::pair<int, std::int64_t>> best;
  const std::vector<db::Param> ids(product_ids.begin(), product_ids.end());
  for (const auto& row : db::query_in(session, R"sql(
      SELECT id, product_id, store_id, zone_id, price FROM product_prices
      WHERE is_active = TRUE AND currency = ?
        AND (store_id = ? OR (store_id IS NULL AND zone_id IS NULL) OR (store_id IS NULL AND zone_id = ?))
        AND product_id IN ()sql",
                                      ")", {std::string(currency), store_id, zone_id}, ids)) {
    // Store 3, zone 2, general 1. A null zone_id binds NULL, which no zone row equals in SQL.
    // Pairs compare rank first, so (3,5) beats (2,9).
    const int rank = !row.is_null("store_id") ? 3 : !row.is_null("zone_id") ? 2 : 1;
    const std::pair<int, std::int64_t> key{rank, row.get_int("id")};
    const std::int64_t product = row.get_int("product_id");
    auto it = best.find(product);
    if (it == best.end() || it->second < key) {
      best[product] = key;
      prices[product] = row.get_decimal("price", core::kMoneyScale);
    }
  }
  return prices;
}

}  // namespace tikro::services
