// The sync outbox on a real store brought up by the start-up routine.
#include "backend/services/sync_service.hpp"

#include <gtest/gtest.h>

#include "backend/core/decimal_json.hpp"
#include "backend/core/error.hpp"
#include "tests/support/fixed_clock.hpp"
#include "tests/support/user_db.hpp"

namespace tikro::services {
namespace {

using nlohmann::json;

// reader opens a separate read-intent session on the same engine. Counts taken through it show
// only committed rows.
class SyncServiceTest : public ::testing::Test {
 protected:
  std::unique_ptr<db::Session> reader() { return std::make_unique<db::Session>(db_.engine(), db::Intent::kRead); }
  // Dereferences the optional: count(*) always returns a row.
  std::int64_t queue_rows() { return *reader()->scalar_int("SELECT count(*) FROM sync_queue"); }

  security::testing::UserDb db_;
};

// With the default commit, the returned item is pending with zero attempts and no error, and its
// created_at comes from the fixed clock. The decimal 12500.50 is serialised with both decimal
// places. The rollback afterwards cannot remove the row because enqueue already committed it.
TEST_F(SyncServiceTest, EnqueueStoresAPendingItemAndCommits) {
  testing::FixedClock clock(1'780'000'000);
  auto s = db_.session();
  const SyncQueueItem item = SyncService(*s).enqueue(
      {"sale", "uuid-1", "create", {{"total", core::json_number(core::Decimal::from_string("12500.50"))}}});
  EXPECT_GT(item.id, 0);
  EXPECT_EQ(item.entity_type, "sale");
  EXPECT_EQ(item.entity_id, "uuid-1");
  EXPECT_EQ(item.operation, "create");
  EXPECT_EQ(item.status, "pending");
  EXPECT_EQ(item.attempts, 0);
  EXPECT_EQ(item.last_error, std::nullopt);
  EXPECT_EQ(item.created_at, core::utc_now());
  EXPECT_EQ(core::dump_json(item.payload), R"({"total":12500.50})") << "decimal digits are kept";
  s->rollback();
  EXPECT_EQ(queue_rows(), 1) << "committed";
}

// Passing false flushes the insert: the item has an id and is visible in its own session, but it
// is not committed. A rollback discards it together with the caller's other insert, and a later
// commit keeps it.
TEST_F(SyncServiceTest, AnItemQueuedWithoutCommitFollowsTheCallersUnitOfWork) {
  {
    auto s = db_.session();
    s->execute("INSERT INTO app_settings (key, value, created_at, updated_at) VALUES ('change', '1', ?, ?)",
               {core::utc_now(), core::utc_now()});
    const SyncQueueItem item = SyncService(*s).enqueue({"sale", "uuid-rolled-back", "create", json::object()}, false);
    EXPECT_GT(item.id, 0) << "flushed: the row has its id";
    EXPECT_EQ(s->scalar_int("SELECT count(*) FROM sync_queue"), 1) << "visible inside the unit of work";
    s->rollback();
  }
  EXPECT_EQ(queue_rows(), 0);

  auto s = db_.session();
  SyncService(*s).enqueue({"sale", "uuid-kept", "create", json::object()}, false);
  s->commit();
  EXPECT_EQ(queue_rows(), 1);
}

// The session ends without a commit, so the uncommitted item never reaches the table.
TEST_F(SyncServiceTest, AnItemQueuedWithoutCommitIsGoneWhenTheSessionEnds) {
  {
    auto s = db_.session();
    SyncService(*s).enqueue({"inventory_movement", "7", "create", json::object()}, false);
  }
  EXPECT_EQ(queue_rows(), 0);
}

// The offsets 30, 10, 20, 10, 40 sort by time then id as ids[1], ids[3], ids[2], ids[0], ids[4].
// Marking ids[1] synced removes it, so pending gives ids[3], ids[2], ids[0], ids[4]. A limit of 0
// gives none, and no argument gives all four.
TEST_F(SyncServiceTest, PendingGivesTheOldestPendingItemsUpToTheLimit) {
  testing::FixedClock clock(1'780'000'000);
  auto s = db_.session();
  SyncService sync(*s);
  // Created out of id order: the clock decides, then the id.
  const std::int64_t offsets[] = {30, 10, 20, 10, 40};
  std::vector<std::int64_t> ids;
  for (std::size_t i = 0; i < std::size(offsets); ++i) {
    clock.set(1'780'000'000 + offsets[i]);
    ids.push_back(sync.enqueue({"sale", "uuid-" + std::to_string(i), "create", json::object()}).id);
  }
  sync.mark_synced(ids[1]);

  struct Case {
    std::int64_t limit;
    std::vector<std::int64_t> expected;
  };
  const Case cases[] = {
      {2, {ids[3], ids[2]}},
      {100, {ids[3], ids[2], ids[0], ids[4]}},
      {0, {}},
  };
  for (const auto& c : cases) {
    std::vector<std::int64_t> got;
    for (const auto& item : sync.pending(c.limit)) got.push_back(item.id);
    EXPECT_EQ(got, c.expected) << "limit " << c.limit;
  }
  EXPECT_EQ(sync.pending().size(), 4u);
}

// A service bound to store 1 sees items whose payload store_id is 1 plus items with no store_id.
// Those are ids[2], ids[3] and ids[4], in creation order.
TEST_F(SyncServiceTest, AStoreSeesOnlyItsOwnItemsAndThoseOfNoStore) {
  testing::FixedClock clock(1'780'000'000);
  auto s = db_.session();
  // Oldest first: two of store 2, one of store 1, one of no store, one of store 1.
  const json payloads[] = {{{"store_id", 2}}, {{"store_id", 2}}, {{"store_id", 1}}, json::object(), {{"store_id", 1}}};
  std::vector<std::int64_t> ids;
  for (std::size_t i = 0; i < std::size(payloads); ++i) {
    clock.set(1'780'000'000 + static_cast<std::int64_t>(i));
    ids.push_back(SyncService(*s).enqueue({"sale", "uuid-" + std::to_string(i), "create", payloads[i]}).id);
  }
  SyncService first(*s, 1);
  struct Case {
    std::int64_t limit;
    std::vector<std::int64_t> expected;
  };
  // A limit of one or two takes whole pages of the other store's items first.
  const Case cases[] = {{1, {ids[2]}}, {2, {ids[2], ids[3]}}, {3, {ids[2], ids[3], ids[4]}}, {100, {ids[2], ids[3], ids[4]}}};
  for (const auto& c : cases) {
    std::vector<std::int64_t> got;
    for (const auto& item : first.pending(c.limit)) got.push_back(item.id);
    EXPECT_EQ(got, c.expected) << "limit " << c.limit;
  }
  EXPECT_EQ(SyncService(*s).pending().size(), 5u) << "without a store, every item";

  // Another store's item is reported as missing and stays pending. An item with no store can be
  // marked by any store.
  EXPECT_EQ(first.mark_synced(ids[0]), std::nullopt) << "another store's item is not there";
  EXPECT_TRUE(first.mark_synced(ids[3])) << "an item of no store is everyone's";
  EXPECT_EQ(reader()->scalar_text("SELECT status FROM sync_queue WHERE id = ?", {ids[0]}), "pending");
  // Enqueuing a payload that names store 2 through the store-1 service raises
  // store_not_authorized. The queue keeps its five rows, the synced one included.
  try {
    first.enqueue({"sale", "uuid-x", "create", {{"store_id", 2}}});
    ADD_FAILURE() << "an item naming another store was queued";
  } catch (const core::ServiceError& error) {
    EXPECT_EQ(error.code(), "store_not_authorized");
  }
  EXPECT_EQ(queue_rows(), 5);
}

// Each mark_synced call returns the row as synced with the error cleared, attempts untouched and
// updated_at set from the clock. It commits, so the rollback leaves the status synced. An unknown
// id gives nullopt.
TEST_F(SyncServiceTest, MarkingSyncedClearsTheErrorAndIsAnsweredEachTime) {
  testing::FixedClock clock(1'780'000'000);
  auto s = db_.session();
  SyncService sync(*s);
  const auto item = sync.enqueue({"sale", "uuid-1", "create", json::object()});
  s->execute("UPDATE sync_queue SET last_error = 'timeout', attempts = 2 WHERE id = ?", {item.id});
  s->commit();

  clock.set(1'780'000'060);
  for (int round = 0; round < 2; ++round) {
    auto marked = sync.mark_synced(item.id);
    ASSERT_TRUE(marked) << "round " << round;
    EXPECT_EQ(marked->id, item.id);
    EXPECT_EQ(marked->status, "synced");
    EXPECT_EQ(marked->last_error, std::nullopt);
    EXPECT_EQ(marked->attempts, 2) << "attempts are left alone";
    EXPECT_EQ(marked->updated_at, core::utc_now());
  }
  s->rollback();
  EXPECT_EQ(reader()->scalar_text("SELECT status FROM sync_queue WHERE id = ?", {item.id}), "synced") << "committed";
  EXPECT_EQ(sync.mark_synced(item.id + 1000), std::nullopt);
  EXPECT_TRUE(sync.pending().empty());
}

// The sale item uses the local UUID as its entity id and sends the total as the string "15000.00".
// A movement item uses the movement id as a string. Its quantity keeps three decimals, its date is
// year-month-day, and a missing date or batch is sent as null.
TEST(SyncPayloadTest, SaleAndMovementItemsHaveTheirFixedShapes) {
  const SyncQueueCreate sale = sale_sync_item({42, "3f0c8a2e-4b1d-4c55-9a0e-2d6f1b7c9e01", 1,
                                               core::Decimal::from_string("15000.00")});
  EXPECT_EQ(sale.entity_type, "sale");
  EXPECT_EQ(sale.entity_id, "3f0c8a2e-4b1d-4c55-9a0e-2d6f1b7c9e01");
  EXPECT_EQ(sale.operation, "create");
  EXPECT_EQ(sale.payload, (json{{"sale_id", 42},
                                {"local_uuid", "3f0c8a2e-4b1d-4c55-9a0e-2d6f1b7c9e01"},
                                {"store_id", 1},
                                {"total", "15000.00"}}));

  struct Case {
    InventoryMovementSyncFacts facts;
    json payload;
  };
  const Case cases[] = {
      {{9, 5, 1, "sale", core::Decimal::from_string("-2.500"), core::Date{std::chrono::year(2026),
                                                                         std::chrono::month(7), std::chrono::day(1)},
        "L-7"},
       {{"product_id", 5},
        {"store_id", 1},
        {"movement_type", "sale"},
        {"quantity", "-2.500"},
        {"expiration_date", "2026-07-01"},
        {"batch_number", "L-7"}}},
      {{10, 6, 2, "entry", core::Decimal::from_string("12"), std::nullopt, std::nullopt},
       {{"product_id", 6},
        {"store_id", 2},
        {"movement_type", "entry"},
        {"quantity", "12"},
        {"expiration_date", nullptr},
        {"batch_number", nullptr}}},
  };
  for (const auto& c : cases) {
    const SyncQueueCreate movement = inventory_movement_sync_item(c.facts);
    EXPECT_EQ(movement.entity_type, "inventory_movement");
    EXPECT_EQ(movement.entity_id, std::to_string(c.facts.movement_id));
    EXPECT_EQ(movement.operation, "create");
    EXPECT_EQ(movement.payload, c.payload);
  }
}

}  // namespace
}  // namespace tikro::services
