#include "tests/support/venue_rows.hpp"

#include "backend/core/clock.hpp"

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
  const bool open = status == "open";
  return session.insert_returning_id(R"sql(
    INSERT INTO table_accounts (store_id, table_id, active_table_id, user_id, table_name, billing, rate, status,
                                created_at, updated_at)
    VALUES (?, ?, ?, ?, 'Mesa', 'time', '12000.00', ?, ?, ?))sql",
                  {store_id, table_id, open ? std::optional<std::int64_t>(table_id) : std::nullopt, user_id, status,
                   now, now});
}

}  // namespace tikro::testing
