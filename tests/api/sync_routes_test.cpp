// /api/sync through real HTTP on a throw-away store.
#include <gtest/gtest.h>

#include <set>

#include <nlohmann/json.hpp>

#include "backend/api/routes/routes.hpp"
#include "tests/support/api_store.hpp"
#include "tests/support/fixed_clock.hpp"
#include "tests/support/role_matrix.hpp"

namespace tikro::api {
namespace {

using nlohmann::json;

// Fixture giving each test a fresh ApiStore with only the sync routes registered, plus bearer
// tokens for its admin and operator users.
class SyncRoutesTest : public ::testing::Test {
 protected:
  // Counts rows straight from the database, not over HTTP, so a test can prove that a refused or
  // read-only call left the queue empty.
  std::int64_t queue_rows() {
    auto s = store_.db().session();
    // The optional result is dereferenced unchecked, which relies on count(*) returning exactly
    // one row.
    return *s->scalar_int("SELECT count(*) FROM sync_queue");
  }

  testing::ApiStore store_{register_sync_routes};
  std::string admin_ = testing::ApiStore::bearer(store_.admin_id());
  std::string operator_ = testing::ApiStore::bearer(store_.operator_id());
};

// Per this table, the operator may only queue a single item; pending, push, pull and mark-synced
// must refuse that role, while the admin passes every row.
TEST_F(SyncRoutesTest, EachEndpointAppliesItsRoleRule) {
  const std::string item = R"({"entity_type":"sale","entity_id":"u","operation":"create","payload":{}})";
  testing::expect_role_rules(store_, {
      {"GET", "/api/sync/pending", "", false},
      {"POST", "/api/sync/queue", item, true},
      {"POST", "/api/sync/push", R"({"store_id":1,"items":[]})", false},
      {"POST", "/api/sync/pull", R"({"store_id":1,"last_sync_token":null})", false},
      {"POST", "/api/sync/queue/1/mark-synced", "", false},
  }, {.admin_allowed = true});
}

TEST_F(SyncRoutesTest, QueuedItemsArePendingOldestFirstUntilMarkedSynced) {
  // The clock advances one second per item, so each row gets its own created_at and the
  // oldest-first order has something to check.
  testing::FixedClock clock(1'780'000'000);
  std::vector<std::int64_t> ids;
  for (int i = 0; i < 5; ++i) {
    clock.set(1'780'000'000 + i);
    json item{{"entity_type", "sale"},
              {"entity_id", "uuid-" + std::to_string(i)},
              {"operation", "create"},
              {"payload", {{"n", i}}}};
    auto answer = store_.post("/api/sync/queue", operator_, item.dump());
    ASSERT_TRUE(answer);
    ASSERT_EQ(answer->status, 200) << answer->body;
    auto body = json::parse(answer->body);
    EXPECT_EQ(body.at("status"), "pending");
    EXPECT_EQ(body.at("payload"), json({{"n", i}}));
    // Only the first item's timestamp is pinned to a literal, which fixes how the clock's seconds
    // are formatted in the reply.
    if (i == 0) {
      EXPECT_EQ(body.at("created_at"), "2026-05-28T20:26:40");
    }
    ids.push_back(body.at("id").get<std::int64_t>());
  }

  // With limit=2, the five pending rows must shrink to the two oldest, in the order they were
  // queued.
  auto two = store_.get("/api/sync/pending?limit=2", admin_);
  ASSERT_TRUE(two);
  auto listed = json::parse(two->body);
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].at("id"), ids[0]);
  EXPECT_EQ(listed[1].at("id"), ids[1]);
  // The exact key set of a listed row is compared, so adding or dropping a field in the reply
  // breaks this test.
  const std::set<std::string> members = {"id",     "entity_type", "entity_id",  "operation",  "payload",
                                         "status", "attempts",    "last_error", "created_at", "updated_at"};
  std::set<std::string> got;
  for (const auto& [name, value] : listed[0].items()) got.insert(name);
  EXPECT_EQ(got, members);

  const std::string mark = "/api/sync/queue/" + std::to_string(ids[0]) + "/mark-synced";
  // Marking the same row twice must succeed both times with the same row, so an already synced
  // item is not an error.
  for (int round = 0; round < 2; ++round) {
    auto marked = store_.post(mark, admin_);
    ASSERT_TRUE(marked);
    EXPECT_EQ(marked->status, 200);
    auto body = json::parse(marked->body);
    EXPECT_EQ(body.at("id"), ids[0]) << "round " << round;
    EXPECT_EQ(body.at("status"), "synced");
  }
  // An unknown id is not a 404; the route answers 200 with a JSON null body.
  auto missing = store_.post("/api/sync/queue/999999/mark-synced", admin_);
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 200);
  EXPECT_EQ(missing->body, "null");

  // One of the five was marked synced, so four remain and ids[1] now leads the list.
  auto rest = json::parse(store_.get("/api/sync/pending", admin_)->body);
  ASSERT_EQ(rest.size(), 4u) << "the default limit takes all four";
  EXPECT_EQ(rest[0].at("id"), ids[1]);
}

TEST_F(SyncRoutesTest, PushQueuesEveryItemInOrderAndEchoesTheStore) {
  json items = json::array();
  for (const char* id : {"a", "b", "c"}) {
    items.push_back({{"entity_type", "inventory_movement"}, {"entity_id", id}, {"operation", "create"},
                     {"payload", {{"quantity", "1.500"}}}});
  }
  // The payload is first built with the quantity as a string, then the text is swapped for raw
  // numbers, because building it through json would not keep the digits 1.500.
  std::string body = json({{"store_id", store_.store_id()}, {"items", items}}).dump();
  // A number of the payload keeps its own digits.
  const std::string quoted = R"({"quantity":"1.500"})";
  // rfind means only the last item, "c", gets the numeric payload.
  body.replace(body.rfind(quoted), quoted.size(), R"({"quantity":1.500,"cost":0.1})");
  auto answer = store_.post("/api/sync/push", admin_, body);
  ASSERT_TRUE(answer);
  ASSERT_EQ(answer->status, 200) << answer->body;
  // The reply echoes the request's store id and counts all three items as queued.
  EXPECT_EQ(json::parse(answer->body), json({{"store_id", store_.store_id()}, {"queued", 3}, {"status", "accepted"}}));
  auto s = store_.db().session();
  auto rows = s->query("SELECT entity_id FROM sync_queue ORDER BY id");
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].get_text("entity_id"), "a");
  EXPECT_EQ(rows[2].get_text("entity_id"), "c");
  s->close();
  auto pending = store_.get("/api/sync/pending", admin_);
  ASSERT_TRUE(pending);
  // The listing must show the payload's keys sorted, with 1.500 keeping its trailing zeros through
  // storage and back.
  EXPECT_NE(pending->body.find(R"("payload":{"cost":0.1,"quantity":1.500})"), std::string::npos) << pending->body;
}

TEST_F(SyncRoutesTest, PullAnswersTheFixedReplyAndTouchesNothing) {
  // Each case pairs a request body with the sync_token the reply must carry.
  struct Case {
    std::string body;
    json token;
  };
  const std::string store = std::to_string(store_.store_id());
  // A string token comes back unchanged, while an explicit null and an omitted token must both
  // come back as null.
  const Case cases[] = {
      {R"({"store_id":)" + store + R"(,"last_sync_token":"tok-41"})", "tok-41"},
      {R"({"store_id":)" + store + R"(,"last_sync_token":null})", nullptr},
      {R"({"store_id":)" + store + "}", nullptr},
  };
  for (const auto& c : cases) {
    auto answer = store_.post("/api/sync/pull", admin_, c.body);
    ASSERT_TRUE(answer);
    ASSERT_EQ(answer->status, 200) << answer->body;
    // Apart from the token, the reply is fixed: the same store id, empty product, price and
    // inventory arrays, and a constant message.
    EXPECT_EQ(json::parse(answer->body), json({{"store_id", store_.store_id()},
                                               {"sync_token", c.token},
                                               {"products", json::array()},
                                               {"prices", json::array()},
                                               {"inventory", json::array()},
                                               {"message", "Nimbra connector pending configuration"}}));
  }
  // No pull, whatever its token, may write to the queue.
  EXPECT_EQ(queue_rows(), 0);
}

TEST_F(SyncRoutesTest, MalformedBodiesAreRefusedWith422AndQueueNothing) {
  // Refused shapes: payload missing, payload an array rather than an object, and entity_type a
  // number rather than a string.
  const std::string bodies[] = {
      R"({"entity_type":"sale","entity_id":"u","operation":"create"})",
      R"({"entity_type":"sale","entity_id":"u","operation":"create","payload":[1]})",
      R"({"entity_type":5,"entity_id":"u","operation":"create","payload":{}})",
  };
  for (const auto& body : bodies) {
    auto answer = store_.post("/api/sync/queue", admin_, body);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 422) << body;
  }
  // One push item with missing fields refuses the whole request.
  auto push = store_.post("/api/sync/push", admin_, R"({"store_id":1,"items":[{"entity_type":"sale"}]})");
  ASSERT_TRUE(push);
  EXPECT_EQ(push->status, 422);
  // A non-numeric limit is refused with the same status.
  auto limit = store_.get("/api/sync/pending?limit=many", admin_);
  ASSERT_TRUE(limit);
  EXPECT_EQ(limit->status, 422);
  // None of the refused calls may leave a row behind.
  EXPECT_EQ(queue_rows(), 0);
}

}  // namespace
}  // namespace tikro::api
