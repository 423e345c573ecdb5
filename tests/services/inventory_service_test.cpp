// Stock per store, lots and the journal through InventoryService.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>

#include "backend/core/clock.hpp"
#include "backend/core/error.hpp"
#include "backend/database/encrypted_sqlite.hpp"
#include "backend/services/inventory_service.hpp"
#include "tests/support/catalog_rows.hpp"
#include "tests/support/forked_processes.hpp"
#include "tests/support/literals.hpp"
#include "tests/support/service_refusal.hpp"
#include "tests/support/user_db.hpp"

namespace tikro::services {
namespace {

using core::Decimal;

using testing::d;

using testing::date;

using testing::refusal;

// Each test gets its own user database with one user who has the operator role. store_ is the
// lowest store id, and s_ is one session shared by the test and every service it builds. So commit
// or rollback on s_ decides what the service's writes leave behind.
class InventoryServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    user_ = db_.insert(security::testing::sample_user("bodega", {"operator"}));
    s_ = db_.session();
    // The dereference assumes the database already has at least one store when the fixture starts.
    store_ = *s_->scalar_int("SELECT min(id) FROM stores");
  }

  // Tests read this before and after a service call to see how many journal rows that call wrote.
  std::int64_t journal() { return testing::count_rows(*s_, "inventory_movements"); }

  security::testing::UserDb db_;
  std::unique_ptr<db::Session> s_;
  std::int64_t store_ = 0;
  std::int64_t user_ = 0;
};

// The test is table-driven. For each case it seeds a product with the given unit and stock and
// records the journal, outbox and audit counts, then adjusts. A refusal (non-empty code) must
// leave stock and all three tables untouched; a success must add one row to each and leave stock
// at the expected value. For example, "waste takes out" on KG gives 3 − 0.25 = 2.75. "exit above
// the stock" asks for 5 of 3 and is refused with stock still 3.
TEST_F(InventoryServiceTest, AdjustmentsMoveStockByTheirSignOrChangeNothing) {
  struct Case {
    const char* name;
    const char* unit;
    const char* stock;
    const char* type;
    const char* quantity;
    std::string code;
    const char* expected;
  };
  // The sign comes from the type: exit, waste and sale subtract, while entry, adjustment and
  // purchase add. The unit decides precision: UND refuses 1.5 with unit_quantity_must_be_integer,
  // but KG takes it, and LT takes 0.001.
  const Case cases[] = {
      {"exit above the stock", "UND", "3", "exit", "5", "insufficient_stock", "3"},
      {"exit of all of it", "UND", "3", "exit", "3", "", "0"},
      {"waste takes out", "KG", "3", "waste", "0.25", "", "2.75"},
      {"sale takes out", "UND", "3", "sale", "1", "", "2"},
      {"half a unit", "UND", "0", "entry", "1.5", "unit_quantity_must_be_integer", "0"},
      {"half a kilo", "KG", "0", "entry", "1.5", "", "1.5"},
      {"an adjustment only adds", "UND", "3", "adjustment", "2", "", "5"},
      {"purchase", "LT", "1", "purchase", "0.001", "", "1.001"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto product = testing::insert_product(*s_, std::string("A-") + c.name, c.unit);
    testing::insert_stock(*s_, product, store_, c.stock);
    // The seed is committed before counting, so the rollbacks later in this case discard only what
    // follows them.
    s_->commit();
    const std::int64_t movements = journal();
    const std::int64_t outbox = testing::count_rows(*s_, "sync_queue");
    const std::int64_t audits = testing::count_rows(*s_, "audit_logs");
    s_->rollback();

    // Positional fields are product, store, quantity, type, reason ("conteo"), expiration date and
    // batch, with neither of the last two given.
    InventoryAdjustment adjustment{product, store_, d(c.quantity), c.type, "conteo", std::nullopt, std::nullopt};
    std::optional<InventoryRow> row;
    // refusal yields the error code thrown by the call, and an empty string when it succeeds,
    // which is what the cases with code "" rely on.
    EXPECT_EQ(refusal([&] { row = InventoryService(*s_).adjust(adjustment, user_); }), c.code);
    // adjust finishes its own transaction, unlike consume, whose callers below commit or roll back
    // themselves.
    EXPECT_FALSE(s_->in_transaction()) << "committed or rolled back, never left open";
    EXPECT_EQ(testing::stock_of(*s_, product, store_), d(c.expected));
    // A success writes exactly one row to each of the journal, outbox and audit log; a refusal
    // writes none.
    const std::int64_t written = c.code.empty() ? 1 : 0;
    EXPECT_EQ(journal(), movements + written);
    EXPECT_EQ(testing::count_rows(*s_, "sync_queue"), outbox + written);
    EXPECT_EQ(testing::count_rows(*s_, "audit_logs"), audits + written);
    // row is set only when adjust returned, and its quantity is the stock after the change.
    if (row) {
      EXPECT_EQ(row->quantity, d(c.expected));
    }
    s_->rollback();
  }
}

// The `true` flag makes the product lot-tracked, so an entry with a batch but no expiration is
// refused. The accepted entry stores the batch trimmed ("  L1 " becomes "L1") in the movement and
// in the outbox payload, whose quantity is the three-decimal string "4.000". The audit metadata
// keeps the batch as sent and the quantity as "4".
TEST_F(InventoryServiceTest, AnAdjustmentKeepsItsMovementOutboxItemAndAuditTogether) {
  auto product = testing::insert_product(*s_, "LOTE", "UND", true);
  s_->commit();
  EXPECT_EQ(refusal([&] {
              InventoryService(*s_).adjust({product, store_, d("2"), "entry", std::nullopt, std::nullopt, "L1"}, user_);
            }),
            "expiration_required");

  InventoryService(*s_).adjust({product, store_, d("4"), "entry", "compra", date("2026-05-01"), "  L1 "}, user_);
  auto movement = s_->query_one("SELECT id, quantity, expiration_date, batch_number, reason FROM inventory_movements");
  ASSERT_TRUE(movement);
  EXPECT_EQ(movement->get_text("batch_number"), "L1");
  auto item = s_->query_one("SELECT entity_type, entity_id, payload FROM sync_queue");
  ASSERT_TRUE(item);
  EXPECT_EQ(item->get_text(0), "inventory_movement");
  // The outbox item points at the journal row, since its entity_id is the movement id as text.
  EXPECT_EQ(item->get_text(1), std::to_string(movement->get_int("id")));
  EXPECT_EQ(nlohmann::json::parse(item->get_text(2)),
            nlohmann::json({{"product_id", product},
                            {"store_id", store_},
                            {"movement_type", "entry"},
                            {"quantity", "4.000"},
                            {"expiration_date", "2026-05-01"},
                            {"batch_number", "L1"}}));
  auto audit = s_->query_one("SELECT user_id, store_id, entity_type, entity_id, metadata_json FROM audit_logs "
                             "WHERE action = 'inventory.adjust'");
  ASSERT_TRUE(audit);
  EXPECT_EQ(audit->get_int("user_id"), user_);
  // The audit row, by contrast, is keyed by the product id, not the movement.
  EXPECT_EQ(audit->get_text("entity_id"), std::to_string(product));
  EXPECT_EQ(nlohmann::json::parse(audit->get_text("metadata_json")),
            nlohmann::json({{"type", "entry"}, {"quantity", "4"}, {"expiration_date", "2026-05-01"},
                            {"batch_number", "  L1 "}}));
  // The entry from above is already committed, so it survives this rollback and is the one journal
  // and outbox row counted at the end.
  s_->rollback();

  // An exit larger than the lot fails after the stock row changed: all of it goes.
  testing::insert_lot(*s_, product, store_, "2026-06-01", "L2", "0");
  // Stock of 10 against a lot holding 0 lets the stock check pass, so it is the lot check that
  // refuses the exit of 3.
  s_->execute("UPDATE inventory SET quantity = 10 WHERE product_id = ?", {product});
  s_->commit();
  EXPECT_EQ(refusal([&] {
              InventoryService(*s_).adjust({product, store_, d("3"), "exit", std::nullopt, date("2026-06-01"), "L2"},
                                           user_);
            }),
            "insufficient_expiration_stock");
  EXPECT_EQ(testing::stock_of(*s_, product, store_), d("10"));
  EXPECT_EQ(journal(), 1);
  EXPECT_EQ(testing::count_rows(*s_, "sync_queue"), 1);
}

// Lots are drained by earliest expiration, and on the same date the lot without a batch goes
// before "A". Taking 4 gives 1 from the unbatched lot, 2 from A and 1 from B (5 → 4), so stock
// goes from 8 to 4. Each lot touched gets one negative "sale" movement with the given reason, in
// that order, and nothing is queued for sync.
TEST_F(InventoryServiceTest, FefoTakesTheEarliestLotsWithoutBatchFirst) {
  auto product = testing::insert_product(*s_, "FEFO", "UND", true);
  testing::insert_stock(*s_, product, store_, "8");
  auto a = testing::insert_lot(*s_, product, store_, "2026-01-10", "A", "2");
  auto none = testing::insert_lot(*s_, product, store_, "2026-01-10", "", "1");
  auto b = testing::insert_lot(*s_, product, store_, "2026-02-01", "B", "5");
  s_->commit();

  // The ids come back in the order the lots were drained, which is the order the expected table
  // checks.
  auto ids = InventoryService(*s_).consume(product, store_, d("4"), std::nullopt, "Ronda 3");
  s_->commit();
  ASSERT_EQ(ids.size(), 3u);
  struct Expected {
    const char* batch;
    const char* quantity;
  };
  const Expected expected[] = {{"", "-1"}, {"A", "-2"}, {"B", "-1"}};
  for (std::size_t i = 0; i < 3; ++i) {
    auto movement = s_->query_one(
        "SELECT movement_type, quantity, batch_number, reason FROM inventory_movements WHERE id = ?", {ids[i]});
    EXPECT_EQ(movement->get_text(0), "sale");
    // The quantity is read at scale 3 to match how movements store it.
    EXPECT_EQ(movement->get_decimal(1, 3), d(expected[i].quantity));
    EXPECT_EQ(movement->get_text(2), expected[i].batch);
    EXPECT_EQ(movement->get_text(3), "Ronda 3");
  }
  EXPECT_EQ(testing::lot_quantity(*s_, none), d("0"));
  EXPECT_EQ(testing::lot_quantity(*s_, a), d("0"));
  EXPECT_EQ(testing::lot_quantity(*s_, b), d("4"));
  EXPECT_EQ(testing::stock_of(*s_, product, store_), d("4"));
  EXPECT_EQ(testing::count_rows(*s_, "sync_queue"), 0) << "consumption queues nothing";
}

// The lots total 2 against stock of 5, so consuming 3 passes the stock check but fails on lots.
// The caller's rollback then leaves stock at 5 and the journal empty. The loop checks that zero, a
// fraction of a UND product and more than the 5 in stock are each refused with their own code. An
// unknown product id gives product_not_found.
TEST_F(InventoryServiceTest, FefoShortOfLotsFailsAndTheRollbackKeepsTheStock) {
  auto product = testing::insert_product(*s_, "SHORT", "UND", true);
  testing::insert_stock(*s_, product, store_, "5");
  testing::insert_lot(*s_, product, store_, "2026-01-10", "", "2");
  s_->commit();
  EXPECT_EQ(refusal([&] { InventoryService(*s_).consume(product, store_, d("3")); }),
            "insufficient_expiration_stock");
  s_->rollback();
  EXPECT_EQ(testing::stock_of(*s_, product, store_), d("5"));
  EXPECT_EQ(journal(), 0);

  struct Case {
    const char* quantity;
    std::string code;
  };
  for (const Case& c : {Case{"0", "invalid_stock_quantity"}, Case{"1.5", "unit_quantity_must_be_integer"},
                        Case{"6", "insufficient_stock"}}) {
    EXPECT_EQ(refusal([&] { InventoryService(*s_).consume(product, store_, d(c.quantity)); }), c.code);
    s_->rollback();
  }
  EXPECT_EQ(refusal([&] { InventoryService(*s_).consume(999999, store_, d("1")); }), "product_not_found");
}

// Consumption touches only the store it names: 5 − 2 = 3 there, while store_ keeps 5. A product
// with no inventory row at all is refused as insufficient_stock, not as not found.
TEST_F(InventoryServiceTest, ConsumptionTakesFromTheStoreItNamesAndNothingWithoutAStockRow) {
  auto product = testing::insert_product(*s_, "TWO-STORES");
  const std::int64_t other = testing::insert_store(*s_, "OTRA");
  testing::insert_stock(*s_, product, store_, "5");
  testing::insert_stock(*s_, product, other, "5");
  auto unstocked = testing::insert_product(*s_, "NO-ROW");
  s_->commit();

  InventoryService(*s_).consume(product, other, d("2"));
  EXPECT_EQ(testing::stock_of(*s_, product, other), d("3"));
  EXPECT_EQ(testing::stock_of(*s_, product, store_), d("5"));
  EXPECT_EQ(refusal([&] { InventoryService(*s_).consume(unstocked, store_, d("1")); }), "insufficient_stock");
  s_->rollback();
}

// Stock starts at 3 and lot A at 3. Consuming 2 leaves 1 in both, and restoring 1 raises stock to
// 2. Reversing the consumption then gives 2 back to lot A (3) and to stock (4), so the restore
// went to stock only. A positive movement, one from another store and an unknown id are each
// refused. A second reversal of the same movements is refused and stock stays at 4.
TEST_F(InventoryServiceTest, AReversalGivesAMovementBackOnceToItsLot) {
  auto product = testing::insert_product(*s_, "REV", "UND", true);
  auto other_store = testing::insert_store(*s_, "T2");
  testing::insert_stock(*s_, product, store_, "3");
  auto lot = testing::insert_lot(*s_, product, store_, "2026-01-10", "A", "3");
  s_->commit();
  InventoryService service(*s_);
  auto taken = service.consume(product, store_, d("2"), std::nullopt, "Ronda 9");
  service.restore(product, store_, d("1"));
  s_->commit();
  // The only positive movement at this point is the one restore wrote.
  const std::int64_t positive = *s_->scalar_int("SELECT id FROM inventory_movements WHERE quantity > 0");

  EXPECT_EQ(refusal([&] { service.reverse_movements({positive}, store_, "x"); }), "invalid_inventory_reversal");
  s_->rollback();
  EXPECT_EQ(refusal([&] { service.reverse_movements({taken[0]}, other_store, "x"); }), "invalid_inventory_reversal");
  s_->rollback();
  EXPECT_EQ(refusal([&] { service.reverse_movements({424242}, store_, "x"); }), "invalid_inventory_reversal");
  s_->rollback();

  service.reverse_movements(taken, store_, "Anulacion ronda 9: error");
  s_->commit();
  EXPECT_EQ(testing::lot_quantity(*s_, lot), d("3"));
  EXPECT_EQ(testing::stock_of(*s_, product, store_), d("4"));
  auto back = s_->query_one("SELECT movement_type, quantity, batch_number, reason FROM inventory_movements "
                            "ORDER BY id DESC");
  // The reversal is one "return" movement with the positive quantity, the original batch and the
  // reason passed in.
  EXPECT_EQ(back->get_text(0), "return");
  EXPECT_EQ(back->get_decimal(1, 3), d("2"));
  EXPECT_EQ(back->get_text(2), "A");
  EXPECT_EQ(back->get_text(3), "Anulacion ronda 9: error");

  EXPECT_EQ(refusal([&] { service.reverse_movements(taken, store_, "again"); }), "inventory_already_reversed");
  s_->rollback();
  EXPECT_EQ(testing::stock_of(*s_, product, store_), d("4"));
}

TEST_F(InventoryServiceTest, AlertsListLotsWithStockUpToTheHorizon) {
  const core::Date today = core::local_today();
  // Dates are built relative to the local today, so the outcome does not depend on the day the
  // test runs.
  auto shifted = [&](int days) {
    return core::format_date(core::Date(std::chrono::sys_days(today) + std::chrono::days(days)));
  };
  auto product = testing::insert_product(*s_, "ALERT", "UND", true);
  testing::insert_lot(*s_, product, store_, shifted(-1), "old", "1");
  testing::insert_lot(*s_, product, store_, shifted(-2), "empty", "0");
  testing::insert_lot(*s_, product, store_, shifted(0), "today", "2");
  testing::insert_lot(*s_, product, store_, shifted(1), "tomorrow", "3");
  s_->commit();

  // With a horizon of 0 days, the list has lots with stock expiring up to today. The lot dated
  // yesterday comes first as expired and today's follows as near_expiration, while the empty lot
  // and tomorrow's lot are left out. A horizon of 1 adds tomorrow's lot, for 3.
  auto alerts = InventoryService(*s_).expiration_alerts(store_, 0);
  ASSERT_EQ(alerts.size(), 2u);
  EXPECT_EQ(alerts[0].batch_number, "old");
  EXPECT_EQ(alerts[0].status, "expired");
  EXPECT_EQ(alerts[1].batch_number, "today");
  EXPECT_EQ(alerts[1].status, "near_expiration");
  EXPECT_EQ(InventoryService(*s_).expiration_alerts(store_, 1).size(), 3u);
}

// Stock of 5 with 4 already in a lot leaves 1 unassigned, so allocating 2 is refused and
// allocating 1 succeeds. Allocation trims the batch, leaves stock at 5 and writes no journal row.
// A product with no inventory row gives inventory_not_found.
TEST_F(InventoryServiceTest, AllocationPlacesOnlyUnassignedStock) {
  auto product = testing::insert_product(*s_, "ALLOC");
  testing::insert_stock(*s_, product, store_, "5");
  testing::insert_lot(*s_, product, store_, "2026-01-10", "", "4");
  s_->commit();
  InventoryService service(*s_);
  EXPECT_EQ(refusal([&] { service.allocate_lot(product, store_, date("2026-03-01"), "N", d("2"), user_); }),
            "insufficient_unassigned_stock");
  auto lot = service.allocate_lot(product, store_, date("2026-03-01"), " N ", d("1"), user_);
  EXPECT_EQ(lot.batch_number, "N");
  EXPECT_EQ(lot.quantity, d("1"));
  EXPECT_EQ(testing::stock_of(*s_, product, store_), d("5"));
  EXPECT_EQ(journal(), 0);
  EXPECT_EQ(refusal([&] { service.allocate_lot(999999, store_, date("2026-03-01"), std::nullopt, d("1"), user_); }),
            "inventory_not_found");
}

TEST_F(InventoryServiceTest, ALotCorrectionRefusesTheDateAndBatchOfAnotherLot) {
  auto product = testing::insert_product(*s_, "FIX", "UND", true);
  auto first = testing::insert_lot(*s_, product, store_, "2026-01-10", "A", "1");
  testing::insert_lot(*s_, product, store_, "2026-02-10", "B", "1");
  auto other_store = testing::insert_store(*s_, "T3");
  s_->commit();
  InventoryService service(*s_);
  // The batch " B " is compared after trimming, so moving lot A to B's date and batch collides
  // with B.
  EXPECT_EQ(refusal([&] { service.update_lot(first, store_, date("2026-02-10"), " B ", user_); }),
            "expiration_batch_already_exists");
  EXPECT_EQ(refusal([&] { service.update_lot(first, other_store, date("2026-03-10"), "C", user_); }),
            "expiration_not_found");
  // A null batch is stored as the empty string, and the correction keeps the lot's quantity.
  auto lot = service.update_lot(first, store_, date("2026-03-10"), std::nullopt, user_);
  EXPECT_EQ(lot.batch_number, "");
  EXPECT_EQ(core::format_date(lot.expiration_date), "2026-03-10");
  EXPECT_EQ(lot.quantity, d("1"));
}

// Two processes, each with its own engine on the one store, take the last
// unit at the same moment: the compare-and-set lets exactly one through.
TEST(InventoryRace, TwoProcessesRacingForTheLastUnitLeaveOneWinner) {
  security::testing::UserDb db;
  std::int64_t product = 0;
  std::int64_t store = 0;
  {
    auto s = db.session();
    store = *s->scalar_int("SELECT min(id) FROM stores");
    product = testing::insert_product(*s, "LAST");
    testing::insert_stock(*s, product, store, "1");
    s->commit();
  }
  // Each child opens the same database file through its own engine, so the two consumptions meet
  // only in the database.
  const std::string address = db.engine()->database_url();
  auto results = tikro::testing::run_in_forked_processes(2, [&]() -> std::string {
    db::reset_encrypted_sqlite_state();
    db::EngineConfig config;
    config.database_url = address;
    config.key_material = "database-key-of-the-tests";
    auto engine = db::make_engine(config);
    db::Session session(engine);
    // A refusal comes back as its code, and the sort before the comparison makes the check
    // independent of which child won.
    try {
      InventoryService(session).consume(product, store, d("1"), std::nullopt, "race");
      session.commit();
      return "won";
    } catch (const core::ServiceError& error) {
      return error.code();
    }
  });
  std::sort(results.begin(), results.end());
  EXPECT_EQ(results, (std::vector<std::string>{"insufficient_stock", "won"}));
  auto s = db.session();
  // Stock of 0 with one movement shows exactly one consumption took effect.
  EXPECT_EQ(testing::stock_of(*s, product, store), d("0"));
  EXPECT_EQ(testing::count_rows(*s, "inventory_movements"), 1);
}

}  // namespace
}  // namespace tikro::services
