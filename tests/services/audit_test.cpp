/*
 * Checks that add_audit writes its row through the caller's session, so the row lives or dies with
 * that session's transaction. A rollback drops the rows added before it, and a session that ends
 * without a commit stores nothing. A commit keeps the rows in insertion order, and a missing user,
 * store, entity id or metadata is kept as NULL.
 */
#include "backend/services/audit.hpp"

#include <gtest/gtest.h>

#include "tests/support/fixed_clock.hpp"
#include "tests/support/user_db.hpp"

namespace tikro::services {
namespace {

using nlohmann::json;

TEST(AuditTest, RowJoinsTheCallersUnitOfWork) {
  security::testing::UserDb db;
  // The fixed clock makes created_at predictable, so the stored timestamp can be compared as exact
  // text with six fractional digits.
  tikro::testing::FixedClock clock(1780000000);
  const auto user_id = db.insert(security::testing::sample_user("auditor", {"store_admin"}));
  {
    auto session = db.session();
    add_audit(*session, "personal.crear_usuario", "user", std::int64_t{42}, user_id, 1, {{"username", "nuevo"}});
    // The rollback drops only the first row, and the two rows added after it belong to the same
    // session. That is why the count inside the block is 2.
    session->rollback();
    add_audit(*session, "ROUND_CREATED", "round", "R-7", std::nullopt, std::nullopt);
    // An empty optional entity id and a JSON array as metadata must both be accepted. This row is
    // never committed.
    add_audit(*session, "product.update", "product", std::optional<std::int64_t>{}, user_id, 1,
              json::array({1, "dos"}));
    EXPECT_EQ(session->scalar_int("SELECT COUNT(*) FROM audit_logs"), 2) << "the rolled-back row is gone";
  }
  // The session ended without a commit: nothing was stored.
  EXPECT_EQ(db.session()->scalar_int("SELECT COUNT(*) FROM audit_logs"), 0);

  {
    auto session = db.session();
    add_audit(*session, "personal.crear_usuario", "user", std::int64_t{42}, user_id, 1, {{"username", "nuevo"}});
    add_audit(*session, "ROUND_CREATED", "round", "R-7", std::nullopt, std::nullopt);
    session->commit();
  }
  auto rows = db.session()->query(
      "SELECT user_id, store_id, action, entity_type, entity_id, metadata_json, created_at FROM audit_logs ORDER BY id");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].optional_int("user_id"), user_id);
  EXPECT_EQ(rows[0].optional_int("store_id"), 1);
  EXPECT_EQ(rows[0].get_text("action"), "personal.crear_usuario");
  EXPECT_EQ(rows[0].get_text("entity_type"), "user");
  // The integer entity id 42 is stored as text, in the same column as the string id R-7.
  EXPECT_EQ(rows[0].optional_text("entity_id"), "42");
  EXPECT_EQ(json::parse(*rows[0].optional_text("metadata_json")), json({{"username", "nuevo"}}));
  EXPECT_EQ(rows[0].get_text("created_at"), "2026-05-28 20:26:40.000000");
  EXPECT_EQ(rows[1].optional_int("user_id"), std::nullopt);
  EXPECT_EQ(rows[1].optional_text("entity_id"), "R-7");
  // Metadata that is left out is stored as NULL, not as an empty JSON value.
  EXPECT_EQ(rows[1].optional_text("metadata_json"), std::nullopt);
}

}  // namespace
}  // namespace tikro::services
