/*
 * Inserts venue rows with plain SQL on the caller's session without committing, stamping
 * created_at and updated_at with the current UTC time. Tables and accounts always get time billing
 * at rate '12000.00'. insert_venue_product combines the catalog helpers with a store price to
 * produce a product that the store can sell.
 */
#include "tests/support/venue_rows.hpp"

#include "backend/core/clock.hpp"
#include "tests/support/catalog_rows.hpp"

namespace tikro::testing {

std::int64_t insert_venue_table(db::Session& session, std::int64_t store_id, const std::string& name) {
  const core::UtcTime now = core::utc_now();
  return session.insert_returning_id(R"sql(
    INSERT INTO venue_tables (store_id, name, kind, billing, rate, is_active, created_at, updated_at)
    VALUES (?, ?, 'billiards', 'time', '12000.00', TRUE, ?, ?))sql",
                                     {store_id, name, now, now});
}

std::int64_t insert_table_account(db::Session& session, std::int64_t store_id, std::int64_t table_id,
                                  std::int64_t user_id, const std::string& status) {
  const core::UtcTime now = core::utc_now();
  // Only an "open" account fills active_table_id; any other status, for example "closed", stores
  // NULL there.
  const bool open = status == "open";
  return session.insert_returning_id(R"sql(
    INSERT INTO table_accounts (store_id, table_id, active_table_id, user_id, table_name, billing, rate, status,
                                created_at, updated_at)
    VALUES (?, ?, ?, ?, 'Mesa', 'time', '12000.00', ?, ?, ?))sql",
                  {store_id, table_id, open ? std::optional<std::int64_t>(table_id) : std::nullopt, user_id, status,
                   now, now});
}

std::int64_t insert_price(db::Session& session, std::int64_t product_id, std::optional<std::int64_t> store_id,
                          std::optional<std::int64_t> zone_id, const std::string& price, const std::string& currency) {
  const core::UtcTime now = core::utc_now();
  return session.insert_returning_id(R"sql(
    INSERT INTO product_prices (product_id, store_id, zone_id, currency, price, is_active, created_at, updated_at)
    VALUES (?, ?, ?, ?, ?, TRUE, ?, ?))sql",
                                     {product_id, store_id, zone_id, currency, core::Decimal::from_string(price), now,
                                      now});
}

std::int64_t insert_venue_product(db::Session& session, std::int64_t store_id, const std::string& sku,
                                  const std::string& price, const std::string& stock) {
  const std::int64_t product = insert_product(session, sku);
  // The price is tied to this store with no zone, and the currency defaults to "COP".
  insert_price(session, product, store_id, std::nullopt, price);
  insert_stock(session, product, store_id, stock);
  return product;
}

}  // namespace tikro::testing
