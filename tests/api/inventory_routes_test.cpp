// /api/inventory through real HTTP on a throw-away store.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "backend/api/routes/routes.hpp"
#include "tests/support/api_store.hpp"
#include "tests/support/catalog_rows.hpp"
#include "tests/support/role_matrix.hpp"

namespace tikro::api {
namespace {

using nlohmann::json;

// Each test gets a fresh store with three products: one counted in units, one in kilograms, and
// LOT-1. LOT-1's third argument makes its adjustments demand an expiration date, as the adjustment
// test shows.
class InventoryRoutesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = store_.db().session();
    unit_ = testing::insert_product(*s, "UND-1");
    kilo_ = testing::insert_product(*s, "KG-1", "KG");
    lots_ = testing::insert_product(*s, "LOT-1", "UND", true);
    s->commit();
  }

  // Asserts a reply with `status` and parses its body, returning null when nothing came back.
  json body(const httplib::Result& result, int status) {
    EXPECT_TRUE(result);
    if (!result) return nullptr;
    EXPECT_EQ(result->status, status) << result->body;
    return json::parse(result->body);
  }

  // Adjustments are always made as the administrator. The expected status defaults to 200.
  json adjust(const json& request, int status = 200) {
    return body(store_.post("/api/inventory/adjust", admin_, request.dump()), status);
  }

  std::string store() const { return std::to_string(store_.store_id()); }

  // Members initialize in declaration order, so store_ must come before admin_ and operator_,
  // whose initializers ask it for user ids.
  testing::ApiStore store_{register_inventory_routes};
  std::string admin_ = testing::ApiStore::bearer(store_.admin_id());
  std::string operator_ = testing::ApiStore::bearer(store_.operator_id());
  std::int64_t unit_ = 0, kilo_ = 0, lots_ = 0;
};

TEST_F(InventoryRoutesTest, EachEndpointAppliesItsRoleRule) {
  // Each entry is method, path, body and a flag. The flag is true for the three reads and false
  // for the three writes. The write entries use store and lot id 1, whether or not such rows
  // exist.
  testing::expect_role_rules(store_, {
      {"GET", "/api/inventory", "", true},
      {"GET", "/api/inventory/expirations?store_id=" + store(), "", true},
      {"GET", "/api/inventory/expiration-alerts?store_id=" + store(), "", true},
      {"POST", "/api/inventory/adjust", json({{"product_id", unit_}, {"store_id", 1}, {"quantity", 1}}).dump(), false},
      {"POST", "/api/inventory/expirations/allocate",
       json({{"product_id", unit_}, {"store_id", 1}, {"expiration_date", "2099-01-01"}, {"quantity", 1}}).dump(), false},
      {"PATCH", "/api/inventory/expirations/1?store_id=1", R"({"expiration_date":"2026-01-01"})", false},
  });
}

TEST_F(InventoryRoutesTest, AdjustmentsAnswerTheRowOrTheRefusalAndCheckTheirRecord) {
  // A decimal sent as the string "1.5" is answered with three decimals, "1.500".
  auto row = adjust({{"product_id", kilo_}, {"store_id", store_.store_id()}, {"quantity", "1.5"}});
  EXPECT_EQ(row.at("quantity"), "1.500");
  EXPECT_EQ(row.at("reserved_quantity"), "0.000");
  // Domain refusals answer 400 with a detail. An exit of 5 exceeds the 1.5 in stock, a unit
  // product takes no fraction, a lot product needs an expiration date, and the product id 999999
  // does not exist.
  EXPECT_EQ(adjust({{"product_id", kilo_}, {"store_id", store_.store_id()}, {"quantity", 5}, {"movement_type", "exit"}},
                   400),
            json({{"detail", "insufficient_stock"}}));
  EXPECT_EQ(adjust({{"product_id", unit_}, {"store_id", store_.store_id()}, {"quantity", "1.5"}}, 400),
            json({{"detail", "unit_quantity_must_be_integer"}}));
  EXPECT_EQ(adjust({{"product_id", lots_}, {"store_id", store_.store_id()}, {"quantity", 1}}, 400),
            json({{"detail", "expiration_required"}}));
  EXPECT_EQ(adjust({{"product_id", 999999}, {"store_id", store_.store_id()}, {"quantity", 1}}, 400),
            json({{"detail", "product_not_found"}}));
  // Shape refusals answer 422: a zero quantity, more than three decimals, and the movement type
  // "normalization", which adjustments do not take.
  for (const json& bad : {json({{"quantity", 0}}), json({{"quantity", "1.0001"}}),
                          json({{"quantity", 1}, {"movement_type", "normalization"}})}) {
    json request{{"product_id", kilo_}, {"store_id", store_.store_id()}};
    request.update(bad);
    EXPECT_EQ(store_.post("/api/inventory/adjust", admin_, request.dump())->status, 422) << bad.dump();
  }

  // The operator may list stock. After all the refusals only the kilogram product's row exists,
  // still at 1.500.
  auto listed = body(store_.get("/api/inventory?store_id=" + store(), operator_), 200);
  ASSERT_EQ(listed.size(), 1u) << "a refused adjustment leaves no stock row behind: " << listed.dump();
  EXPECT_EQ(listed[0].at("product_id"), kilo_);
  EXPECT_EQ(listed[0].at("quantity"), "1.500");
  auto s = store_.db().session();
  // Only the one accepted adjustment left a record: one audit entry by the administrator, one
  // movement and one sync queue entry.
  auto audit = s->query("SELECT user_id, store_id FROM audit_logs WHERE action = 'inventory.adjust'");
  ASSERT_EQ(audit.size(), 1u);
  EXPECT_EQ(audit[0].get_int("user_id"), store_.admin_id());
  EXPECT_EQ(testing::count_rows(*s, "inventory_movements"), 1);
  EXPECT_EQ(testing::count_rows(*s, "sync_queue"), 1);
}

TEST_F(InventoryRoutesTest, LotsAreListedCorrectedAllocatedAndAlerted) {
  // Two units go into batch B and one into a lot with no batch, both on the same date. The exit
  // with no batch then empties the batch-less lot. The unit product's 5 is added with no date, so
  // it is not assigned to any lot.
  adjust({{"product_id", lots_}, {"store_id", store_.store_id()}, {"quantity", 2}, {"expiration_date", "2099-02-01"},
          {"batch_number", "B"}});
  adjust({{"product_id", lots_}, {"store_id", store_.store_id()}, {"quantity", 1}, {"expiration_date", "2099-02-01"}});
  adjust({{"product_id", lots_}, {"store_id", store_.store_id()}, {"quantity", 1}, {"expiration_date", "2099-02-01"},
          {"movement_type", "exit"}});
  adjust({{"product_id", unit_}, {"store_id", store_.store_id()}, {"quantity", 5}});

  // Both lots are listed, the emptied batch-less lot first at 0.000, then B.
  auto lots = body(store_.get("/api/inventory/expirations?store_id=" + store(), operator_), 200);
  ASSERT_EQ(lots.size(), 2u);
  EXPECT_EQ(lots[0].at("batch_number"), "");
  EXPECT_EQ(lots[0].at("quantity"), "0.000") << "empty lots are listed";
  EXPECT_EQ(lots[1].at("batch_number"), "B");
  // `fix` targets the emptied lot. Giving it the date and the batch " B " clashes with the
  // existing lot once the batch is trimmed, so the answer is 409.
  const std::string fix = "/api/inventory/expirations/" + to_string(lots[0].at("id")) + "?store_id=" + store();
  EXPECT_EQ(body(store_.patch(fix, admin_, R"({"expiration_date":"2099-02-01","batch_number":" B "})"), 409),
            json({{"detail", "expiration_batch_already_exists"}}));
  EXPECT_EQ(body(store_.patch("/api/inventory/expirations/999999?store_id=" + store(), admin_,
                              R"({"expiration_date":"2099-02-01"})"),
                 404),
            json({{"detail", "expiration_not_found"}}));
  // A new date with " C " is accepted, and the answer shows the batch trimmed to "C".
  auto fixed = body(store_.patch(fix, admin_, R"({"expiration_date":"2099-03-01","batch_number":" C "})"), 200);
  EXPECT_EQ(fixed.at("batch_number"), "C");
  EXPECT_EQ(fixed.at("expiration_date"), "2099-03-01");

  // Allocations assign a past expiration date to the unit product's unassigned stock. 6 exceeds
  // its 5 units (400), the kilogram product has no stock row in this test (404), and exactly 5
  // fits (201).
  const json allocation{{"product_id", unit_}, {"store_id", store_.store_id()}, {"expiration_date", "2020-01-01"}};
  json too_much = allocation;
  too_much["quantity"] = 6;
  EXPECT_EQ(body(store_.post("/api/inventory/expirations/allocate", admin_, too_much.dump()), 400),
            json({{"detail", "insufficient_unassigned_stock"}}));
  json missing = allocation;
  missing["product_id"] = kilo_;
  missing["quantity"] = 1;
  EXPECT_EQ(body(store_.post("/api/inventory/expirations/allocate", admin_, missing.dump()), 404),
            json({{"detail", "inventory_not_found"}}));
  json fitting = allocation;
  fitting["quantity"] = 5;
  auto allocated = body(store_.post("/api/inventory/expirations/allocate", admin_, fitting.dump()), 201);
  EXPECT_EQ(allocated.at("quantity"), "5.000");

  // With days=0 only the allocated lot is reported, since its date has passed, and it is reported
  // as expired. days=366 is refused, so the window stays below 366 days, and store_id is required.
  auto alerts = body(store_.get("/api/inventory/expiration-alerts?days=0&store_id=" + store(), operator_), 200);
  ASSERT_EQ(alerts.size(), 1u) << alerts.dump();
  EXPECT_EQ(alerts[0], json({{"product_id", unit_},
                             {"store_id", store_.store_id()},
                             {"expiration_date", "2020-01-01"},
                             {"batch_number", ""},
                             {"quantity", "5.000"},
                             {"status", "expired"}}));
  EXPECT_EQ(store_.get("/api/inventory/expiration-alerts?days=366&store_id=" + store(), operator_)->status, 422);
  EXPECT_EQ(store_.get("/api/inventory/expiration-alerts", operator_)->status, 422);
}

}  // namespace
}  // namespace tikro::api
