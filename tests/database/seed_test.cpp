// The fixed records: added when missing, never rewritten, foreign roles removed.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>

#include "backend/startup/seed.hpp"
#include "tests/database/startup_fixture.hpp"
#include "tests/support/fixed_clock.hpp"

namespace tikro::dbtest {
namespace {

// Joins the five table counts with spaces in the order zones, stores, roles, permissions,
// role_permissions, so one string such as "1 1 2 14 17" checks all five at once.
constexpr const char* kSeedCounts =
    "SELECT (SELECT count(*) FROM zones) || ' ' || (SELECT count(*) FROM stores) || ' ' || "
    "(SELECT count(*) FROM roles) || ' ' || (SELECT count(*) FROM permissions) || ' ' || "
    "(SELECT count(*) FROM role_permissions)";

class SeedTest : public StartupTest {
 protected:
  // Counts joined with || are never NULL, so the returned optional is dereferenced without a
  // check.
  std::string counts() {
    db::Session s(engine(), db::Intent::kRead);
    return *s.scalar_text(kSeedCounts);
  }

  // Collects the permission codes linked to the role named `role`; a std::set makes the comparison
  // ignore row order and repeated links.
  std::set<std::string> codes_of(const std::string& role) {
    db::Session s(engine(), db::Intent::kRead);
    std::set<std::string> out;
    for (const auto& row : s.query(R"sql(SELECT p.code FROM role_permissions rp
        JOIN roles r ON r.id = rp.role_id JOIN permissions p ON p.id = rp.permission_id WHERE r.name = ?)sql",
                                   {role})) {
      out.insert(row.get_text(0));
    }
    return out;
  }

  // Calls the seed routine on a writing session of its own, apart from the run that startup()
  // makes.
  void seed_again() {
    db::Session s(engine());
    startup::seed_initial_data(s);
  }
};

TEST_F(SeedTest, EmptyDatabaseGetsTheFixedRecordsAndASecondRunCreatesNothing) {
  // Pins the clock so every seeded created_at can be compared with one exact stored text.
  testing::FixedClock clock(1748786709);  // 2025-06-01 14:05:09 UTC
  startup();
  // One zone, one store, two roles, 14 permissions and 17 role-permission links, read in the order
  // of kSeedCounts.
  EXPECT_EQ(counts(), "1 1 2 14 17");

  db::Session s(engine(), db::Intent::kRead);
  auto store = s.query_one(R"sql(SELECT s.name, s.address, s.is_active, z.code, z.name AS zone_name, s.created_at
      FROM stores s JOIN zones z ON z.id = s.zone_id WHERE s.code = 'STORE-001')sql");
  ASSERT_TRUE(store);
  EXPECT_EQ(store->get_text("name"), "Tienda Principal");
  EXPECT_TRUE(store->is_null("address"));
  EXPECT_TRUE(store->get_bool("is_active"));
  EXPECT_EQ(store->get_text("code"), "CENTRAL");
  EXPECT_EQ(store->get_text("zone_name"), "Zona Central");
  // Times are stored as text with six fractional digits, so the pinned whole second reads back
  // ending in ".000000".
  EXPECT_EQ(store->get_text("created_at"), "2025-06-01 14:05:09.000000");

  EXPECT_EQ(s.scalar_text("SELECT description FROM roles WHERE name = 'operator'"),
            "Operador POS para ventas, caja e inventario permitido.");
  EXPECT_EQ(s.scalar_text("SELECT description FROM permissions WHERE code = 'audit.view'"), "Ver auditoria.");
  EXPECT_EQ(codes_of("operator"), (std::set<std::string>{"auth.login", "cash.manage", "sales.create"}));
  // store_admin is linked to 14 codes, as many as there are seeded permissions.
  EXPECT_EQ(codes_of("store_admin").size(), 14u);
  s.close();

  // Moves the clock on: a rerun that rewrote a role would give it the new time, and the count of
  // roles with the first time would drop below 2.
  clock.set(1748790000);
  seed_again();
  startup();
  EXPECT_EQ(counts(), "1 1 2 14 17");
  EXPECT_EQ(count("SELECT count(*) FROM roles WHERE created_at = '2025-06-01 14:05:09.000000'"), 2);
}

TEST_F(SeedTest, RoleOfAnotherNameIsDeletedWithItsLinksAndItsUsersStay) {
  startup();
  // Plants a role the seed does not define, with two permission links and a user who holds it.
  script(R"sql(
    INSERT INTO roles (id, name, description, created_at, updated_at) VALUES (9, 'cashier', 'Antiguo', '2024-01-01', '2024-01-01');
    INSERT INTO role_permissions (role_id, permission_id) SELECT 9, id FROM permissions WHERE code IN ('auth.login', 'sales.create');
    INSERT INTO users (id, store_id, full_name, username, password_hash, created_at, updated_at)
      VALUES (5, 1, 'Carlos Caja', 'carlos', 'hash', '2024-01-01', '2024-01-01');
    INSERT INTO user_roles (user_id, role_id) VALUES (5, 9);
  )sql");
  startup();
  EXPECT_EQ(count("SELECT count(*) FROM roles WHERE name = 'cashier'"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM role_permissions WHERE role_id = 9"), 0);
  // The user's link to the removed role goes with it, while the user row itself stays.
  EXPECT_EQ(count("SELECT count(*) FROM user_roles WHERE role_id = 9"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM users WHERE id = 5"), 1);
  EXPECT_EQ(counts(), "1 1 2 14 17");
}

TEST_F(SeedTest, ExtraLinksAndPermissionsSurviveAndMissingOnesComeBack) {
  startup();
  // Adds an extra link to operator and a new permission, then removes one store_admin link and the
  // whole audit.view permission with its links.
  script(R"sql(
    INSERT INTO role_permissions (role_id, permission_id)
      SELECT r.id, p.id FROM roles r, permissions p WHERE r.name = 'operator' AND p.code = 'reports.view';
    INSERT INTO permissions (code, description, created_at, updated_at) VALUES ('venue.manage', 'Propio', '2024-01-01', '2024-01-01');
    DELETE FROM role_permissions WHERE role_id = (SELECT id FROM roles WHERE name = 'store_admin')
      AND permission_id = (SELECT id FROM permissions WHERE code = 'prices.edit');
    DELETE FROM role_permissions WHERE permission_id = (SELECT id FROM permissions WHERE code = 'audit.view');
    DELETE FROM permissions WHERE code = 'audit.view';
  )sql");
  startup();
  EXPECT_EQ(codes_of("operator"), (std::set<std::string>{"auth.login", "cash.manage", "reports.view", "sales.create"}));
  // The removed prices.edit link and the audit.view link come back, so store_admin again holds 14
  // codes.
  EXPECT_EQ(codes_of("store_admin").size(), 14u);
  EXPECT_EQ(count("SELECT count(*) FROM permissions WHERE code = 'venue.manage'"), 1);
  // 15 permissions is the 14 seeded (audit.view recreated) plus venue.manage; 18 links is the 17
  // seeded plus operator's extra reports.view.
  EXPECT_EQ(counts(), "1 1 2 15 18");
}

TEST_F(SeedTest, DefaultStoreKeepsItsChangedTextsAndIsCreatedAgainOnlyWhenMissing) {
  startup();
  script("UPDATE stores SET name = 'Billares El Paisa', address = 'Calle 10' WHERE code = 'STORE-001';"
         "UPDATE roles SET description = 'Mi texto' WHERE name = 'store_admin'");
  startup();
  // The renamed store and its new address survive the rerun: the seed does not overwrite texts of
  // rows it finds.
  EXPECT_EQ(count("SELECT count(*) FROM stores WHERE code = 'STORE-001' AND name = 'Billares El Paisa' "
                  "AND address = 'Calle 10'"),
            1);
  EXPECT_EQ(count("SELECT count(*) FROM roles WHERE name = 'store_admin' AND description = 'Mi texto'"), 1);

  // With its code changed the default store is no longer found, so the next run inserts a fresh
  // STORE-001 with the default name beside the renamed one.
  script("UPDATE stores SET code = 'NIT-900' WHERE code = 'STORE-001'");
  startup();
  EXPECT_EQ(count("SELECT count(*) FROM stores"), 2);
  EXPECT_EQ(count("SELECT count(*) FROM stores WHERE code = 'STORE-001' AND name = 'Tienda Principal'"), 1);
}

}  // namespace
}  // namespace tikro::dbtest
