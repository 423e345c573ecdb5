/*
 * Fixture on top of UserDb. SetUp takes the lowest store id, inserts a signed operator "mesero"
 * for it, and sets that store's business mode to billiards. Service helpers run through act(),
 * each on a new session. Direct rows are written on db_ sessions and committed there, while counts
 * and stock are read on separate read-intent sessions.
 */
#include "tests/support/venue_store.hpp"

#include "backend/core/decimal.hpp"
#include "tests/support/venue_rows.hpp"

namespace tikro::testing {

void VenueStore::SetUp() {
  {
    db::Session reader(db_.engine(), db::Intent::kRead);
    // Requires at least one store row, since the minimum is dereferenced directly.
    store_ = *reader.scalar_int("SELECT min(id) FROM stores");
  }
  auto user = security::testing::sample_user("mesero", {"operator"});
  user.store_id = store_;
  // Inserted through insert_signed, so the user carries a signature under the current secret.
  user_ = db_.insert_signed(user);
  db_.set_setting(services::business_mode_key(store_), "billiards");
}

std::int64_t VenueStore::new_table(const std::string& name, std::string_view billing, const char* rate, bool active) {
  // Always of kind "pool"; std::nullopt as the id makes save_table create a new table, and the
  // rate string is parsed into a Decimal.
  return act([&](services::VenueService& v) {
    return v.save_table(std::nullopt, services::TableInput{name, "pool", std::string(billing),
                                                           core::Decimal::from_string(rate), active});
  });
}

services::AccountRecord VenueStore::open(std::int64_t table, const std::string& label) {
  return act([&](services::VenueService& v) { return v.open(table, label); });
}

services::AccountRecord VenueStore::change(std::int64_t account, services::AccountChange what) {
  return act([&](services::VenueService& v) { return v.change(account, what); });
}

services::AccountRecord VenueStore::read(std::int64_t account) {
  return act([&](services::VenueService& v) {
    v.authorize(false);
    // The account is read back through the service, not through SQL.
    return v.serialize(v.account(account));
  });
}

std::int64_t VenueStore::product(const std::string& sku, const char* price, const char* stock) {
  auto s = db_.session();
  const auto id = insert_venue_product(*s, store_, sku, price, stock);
  s->commit();
  return id;
}

std::int64_t VenueStore::count(const std::string& sql, const db::Params& params) {
  db::Session s(db_.engine(), db::Intent::kRead);
  return *s.scalar_int(sql, params);
}

std::int64_t VenueStore::game_account(const char* rate, std::int64_t games) {
  // The counter gives each call a distinct table name: "Bolirana 1", then "Bolirana 2", and so on.
  const std::int64_t table = new_table("Bolirana " + std::to_string(++game_tables_), services::kBillingGame, rate);
  const std::int64_t account = open(table).account.id;
  // Revision 1 is that of the freshly opened account; this one change brings it to revision 2.
  auto played = account_change("games", 1);
  played.games = games;
  change(account, played);
  return account;
}

std::int64_t VenueStore::add_line(std::int64_t account, std::int64_t revision, std::int64_t product,
                                  std::int64_t quantity) {
  auto add = account_change("add", revision);
  add.product_id = product;
  add.quantity = quantity;
  // Returns the revision after the change, so calls can be chained with the next expected
  // revision.
  return change(account, add).account.revision;
}

core::Decimal VenueStore::stock(std::int64_t product) {
  db::Session s(db_.engine(), db::Intent::kRead);
  return *s.scalar_decimal("SELECT quantity FROM inventory WHERE product_id = ? AND store_id = ?", 3,
                           {product, store_});
}

std::int64_t VenueStore::open_register() {
  auto s = db_.session();
  const auto now = core::utc_now();
  // The register is opened by the fixture's operator with an opening amount of 0.
  const std::int64_t id = s->insert_returning_id(
      "INSERT INTO cash_registers (store_id, user_id, name, opening_amount, status, created_at, updated_at) "
      "VALUES (?, ?, 'Caja 1', 0, 'open', ?, ?)",
      {store_, user_, now, now});
  s->commit();
  return id;
}

services::AccountChange account_change(const char* name, std::int64_t revision) {
  services::AccountChange change;
  change.action = name;
  change.revision = revision;
  return change;
}

}  // namespace tikro::testing
