// The venue over HTTP: a table's day from opening to transfer with the exact
// quote, the strict request records, the role rules, two clients changing one
// account with the same revision at once, and a busy store. Runs on both
// engines (the "central" run on PostgreSQL).
#include <gtest/gtest.h>

#include <latch>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "backend/api/routes/routes.hpp"
#include "backend/core/decimal_json.hpp"
#include "backend/services/system_settings_service.hpp"
#include "backend/services/venue_service.hpp"
#include "tests/support/api_store.hpp"
#include "tests/support/fixed_clock.hpp"
#include "tests/support/json_answer.hpp"
#include "tests/support/literals.hpp"
#include "tests/support/venue_api.hpp"
#include "tests/support/venue_rows.hpp"

namespace tikro::api {
namespace {

using nlohmann::json;
using testing::d;
using testing::kTestNow;

// Reads a money field that the API may send as a JSON number or a string. If it can't be parsed,
// it records a non-fatal failure and returns a default-constructed Decimal, so the rest of the
// test still runs.
core::Decimal venue_money(const json& value) {
  auto decimal = core::decimal_from_json(value);
  if (!decimal) ADD_FAILURE() << "not a number: " << value.dump();
  return decimal.value_or(core::Decimal());
}

class VenueRoutesTest : public testing::VenueApi {
 protected:
  // Creates a table as the admin. A failed creation is reported, and the id falls back to 0 when
  // the answer has no "id", so later steps fail on a missing table instead of throwing here.
  std::int64_t new_table(const json& body) {
    const auto answer = send("POST", "/api/venue/tables", admin_, body);
    EXPECT_EQ(answer.status, 200) << answer.body.dump();
    return answer.body.value("id", std::int64_t{0});
  }
};

TEST_F(VenueRoutesTest, AnOperatorRunsATableFromOpeningToTransferWithTheExactQuote) {
  // The padded name is stored trimmed ("Mesa 1" later), and the rate goes in as a plain integer.
  const std::int64_t first = new_table({{"name", "  Mesa 1  "}, {"billing", "time"}, {"rate", 12000}});
  // This rate is a decimal string. The hourly price is 6000.50, which the later two-minute quote
  // is based on.
  const std::int64_t second = new_table({{"name", "Mesa 2"}, {"kind", "three_cushion"}, {"rate", "6000.50"}});
  const std::int64_t beer = product("CERVEZA", "4500", "10");
  // Only the admin may create tables, so the same request from the operator is refused.
  EXPECT_EQ(send("POST", "/api/venue/tables", operator_, {{"name", "Mesa 3"}, {"rate", 1}}).body,
            json({{"detail", "Insufficient role"}}));

  // The label is trimmed, and a fresh account starts at revision 1, running, with no rounds.
  auto opened = send("POST", "/api/venue/tables/" + std::to_string(first) + "/open", operator_,
                     {{"label", " Amigos "}});
  ASSERT_EQ(opened.status, 200) << opened.body.dump();
  const std::int64_t account = opened.body.at("id");
  EXPECT_EQ(opened.body.at("label"), "Amigos");
  EXPECT_EQ(opened.body.at("revision"), 1);
  EXPECT_EQ(opened.body.at("running"), true);
  EXPECT_EQ(opened.body.at("split_payment"), nullptr);
  EXPECT_EQ(opened.body.at("rounds"), json::array());

  // The record's members come in their fixed order.
  auto raw = store_.get("/api/venue", operator_);
  ASSERT_TRUE(raw);
  const auto ordered = nlohmann::ordered_json::parse(raw->body);
  std::vector<std::string> keys;
  for (const auto& [key, value] : ordered.at("tables").at(0).at("account").items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "table_id", "table_name", "split_payment", "label", "billing",
                                            "rate", "status", "revision", "running", "games", "sale_id",
                                            "elapsed_seconds", "billed_minutes", "service_total", "products_total",
                                            "discount_total", "total", "rounds", "segments", "lines"}));

  // Three registers are added straight into the store: two open and one closed, so the overview
  // can be checked to list only open ones.
  std::vector<std::int64_t> registers;
  {
    auto s = store_.db().session();
    const auto now = core::utc_now();
    for (const auto& [name, status] : std::vector<std::pair<std::string, std::string>>{
             {"Caja 1", "open"}, {"Caja vieja", "closed"}, {"Tikro Sendo", "open"}}) {
      registers.push_back(s->insert_returning_id(
          "INSERT INTO cash_registers (store_id, user_id, name, opening_amount, status, created_at, updated_at) "
          "VALUES (?, ?, ?, 0, ?, ?, ?)",
          {store_.store_id(), store_.operator_id(), name, status, now, now}));
    }
    s->commit();
  }

  // 61 seconds bills as 2 whole minutes. At 12000 per hour (200 per minute) that is 400, which is
  // the whole total while nothing has been consumed.
  clock_.set(kTestNow + 61);
  auto overview = send("GET", "/api/venue", operator_);
  ASSERT_EQ(overview.status, 200);
  // The closed register is absent, and the expected order puts the later-inserted open register
  // first.
  EXPECT_EQ(overview.body.at("registers"), json::array({{{"id", registers[2]}, {"name", "Tikro Sendo"}},
                                                        {{"id", registers[0]}, {"name", "Caja 1"}}}));
  ASSERT_EQ(overview.body.at("tables").size(), 2u);
  EXPECT_EQ(overview.body.at("tables").at(0).at("name"), "Mesa 1");
  EXPECT_EQ(overview.body.at("tables").at(1).at("account"), nullptr);
  const json& running = overview.body.at("tables").at(0).at("account");
  EXPECT_EQ(running.at("billed_minutes"), 2);
  EXPECT_EQ(venue_money(running.at("total")), d("400"));

  // Each accepted change raises the revision by one, here from 1 to 2.
  auto paused = send("PATCH", account_path(account), operator_, {{"revision", 1}, {"action", "pause"}});
  EXPECT_EQ(paused.body.at("running"), false);
  EXPECT_EQ(paused.body.at("revision"), 2);
  // The clock moves an hour while the account is paused, so that hour must not be billed.
  clock_.set(kTestNow + 3600);
  // The stale revision 1 is refused with 409. The next step can still use revision 2, which shows
  // the refusal changed nothing.
  auto stale = send("PATCH", account_path(account), admin_, {{"revision", 1}, {"action", "resume"}});
  EXPECT_EQ(stale.status, 409);
  EXPECT_EQ(stale.body.at("detail"), services::kVenueRevisionChanged);

  // Two beers at 4500 make 9000. Service stays at 400 because the paused hour added nothing, so
  // the total is 9400.
  auto added = send("PATCH", account_path(account), admin_,
                    {{"revision", 2}, {"action", "add"}, {"product_id", beer}, {"quantity", 2}});
  ASSERT_EQ(added.status, 200) << added.body.dump();
  ASSERT_EQ(added.body.at("lines").size(), 1u);
  EXPECT_EQ(added.body.at("lines").at(0).at("name"), "Producto CERVEZA");
  EXPECT_EQ(venue_money(added.body.at("lines").at(0).at("total")), d("9000"));
  EXPECT_EQ(venue_money(added.body.at("total")), d("9400"));
  // Cancelling an account that already has lines is refused. The transfer that follows still uses
  // revision 3, so the refusal did not raise it.
  EXPECT_EQ(send("PATCH", account_path(account), operator_, {{"revision", 3}, {"action", "cancel"}}).body.at("detail"),
            services::kVenueCancelRefused);

  // Moving the account to the second table closes the time spent on the first table as a segment
  // and restarts the clock at the new rate.
  auto moved = send("PATCH", account_path(account), operator_,
                    {{"revision", 3}, {"action", "transfer"}, {"destination_id", second}});
  ASSERT_EQ(moved.status, 200) << moved.body.dump();
  EXPECT_EQ(moved.body.at("table_id"), second);
  EXPECT_EQ(moved.body.at("running"), true) << "a timed destination starts the clock";
  ASSERT_EQ(moved.body.at("segments").size(), 1u);
  const json& segment = moved.body.at("segments").at(0);
  EXPECT_EQ(segment.at("table_name"), "Mesa 1");
  // The segment counts only the 61 running seconds before the pause, not the paused hour, and
  // keeps its own 400.
  EXPECT_EQ(segment.at("elapsed_seconds"), 61);
  EXPECT_EQ(venue_money(segment.at("amount")), d("400"));
  EXPECT_EQ(segment.at("ended_at"), "2026-05-28T21:26:40");

  clock_.set(kTestNow + 3600 + 120);  // two minutes at 6000.50 per hour: 200.0166 -> 200
  overview = send("GET", "/api/venue", admin_);
  // The account now shows under the second table with the same id, and the first table is free.
  const json& moved_account = overview.body.at("tables").at(1).at("account");
  EXPECT_EQ(moved_account.at("id"), account);
  // 400 from the Mesa 1 segment plus 200 for two minutes on Mesa 2 gives 600; adding the 9000 in
  // products gives 9600.
  EXPECT_EQ(venue_money(moved_account.at("service_total")), d("600"));
  EXPECT_EQ(venue_money(moved_account.at("products_total")), d("9000"));
  EXPECT_EQ(venue_money(moved_account.at("total")), d("9600"));
  EXPECT_EQ(overview.body.at("tables").at(0).at("account"), nullptr);
  // A move between tables leaves the history empty.
  EXPECT_EQ(send("GET", "/api/venue/history", operator_).body, json::array());

  // The query " cerv " (URL-encoded spaces) finds the single beer product. Its stock is still 10
  // after two were added, so adding to an account does not take stock.
  auto products = send("GET", "/api/venue/products?q=%20cerv%20", operator_);
  ASSERT_EQ(products.body.size(), 1u);
  EXPECT_EQ(venue_money(products.body.at(0).at("stock")), d("10"));
  // A table holding an open account can't be deleted, but the table it left can.
  EXPECT_EQ(send("DELETE", "/api/venue/tables/" + std::to_string(second), admin_).body.at("detail"),
            services::kVenueCloseAccountBeforeDeleting);
  EXPECT_EQ(send("DELETE", "/api/venue/tables/" + std::to_string(first), admin_).body,
            json({{"deleted", true}, {"id", first}}));
}

TEST_F(VenueRoutesTest, RequestRecordsAreStrictAndTrimmed) {
  const std::int64_t table = new_table({{"name", "Mesa 1"}, {"rate", 1000}});
  const std::int64_t account =
      send("POST", "/api/venue/tables/" + std::to_string(table) + "/open", operator_, json::object()).body.at("id");
  // Each case is a request whose first validation problem must have the given type.
  struct Case {
    std::string method;
    std::string path;
    json body;
    std::string problem;  // the first problem's type
  };
  const std::string tables = "/api/venue/tables";
  // The cases cover: unknown fields, a blank name after trimming, a missing or zero rate, more
  // than two decimal places, a rate above the maximum, an unknown kind, a batch count over 50, an
  // unknown action, a revision or quantity below 1, and an extra field on a PATCH.
  const std::vector<Case> cases{
      {"POST", tables, {{"name", "Mesa 2"}, {"rate", 1000}, {"color", "verde"}}, "extra_forbidden"},
      {"POST", tables, {{"name", "   "}, {"rate", 1000}}, "string_too_short"},
      {"POST", tables, {{"name", "Mesa 2"}}, "value_error"},
      {"POST", tables, {{"name", "Mesa 2"}, {"billing", "game"}, {"rate", "0"}}, "value_error"},
      {"POST", tables, {{"name", "Mesa 2"}, {"rate", "10.005"}}, "decimal_max_places"},
      {"POST", tables, {{"name", "Mesa 2"}, {"rate", 100000001}}, "less_than_equal"},
      {"POST", tables + "/batch", {{"kind", "billiards"}, {"count", 2}, {"rate", 1}}, "enum"},
      {"POST", tables + "/batch", {{"kind", "pool"}, {"count", 51}, {"rate", 1}}, "less_than_equal"},
      {"POST", tables + "/" + std::to_string(table) + "/open", {{"label", "x"}, {"table", 1}}, "extra_forbidden"},
      {"PATCH", account_path(account), {{"revision", 1}, {"action", "jump"}}, "enum"},
      {"PATCH", account_path(account), {{"revision", 0}, {"action", "pause"}}, "greater_than_equal"},
      {"PATCH", account_path(account), {{"revision", 1}, {"action", "add"}, {"quantity", 0}}, "greater_than_equal"},
      {"PATCH", account_path(account), {{"revision", 1}, {"action", "pause"}, {"note", ""}}, "extra_forbidden"},
  };
  // Every case is sent as the admin, so role rules can't be the cause of a refusal.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path + " " + c.body.dump());
    const auto answer = send(c.method, c.path, admin_, c.body);
    ASSERT_EQ(answer.status, 422) << answer.body.dump();
    EXPECT_EQ(answer.body.at("detail").at(0).at("type"), c.problem);
  }
  // With time billing as the default, a missing rate is a value error carrying the service's own
  // Spanish message.
  const auto no_rate = send("POST", tables, admin_, {{"name", "Mesa 2"}});
  EXPECT_EQ(no_rate.body.at("detail").at(0).at("msg"), "Value error, La tarifa debe ser mayor que cero.");
  // A table billed by consumption has no rate, whatever was sent.
  const std::int64_t bar = new_table({{"name", " Barra "}, {"billing", "consumption"}, {"rate", 5000}});
  const auto overview = send("GET", "/api/venue", operator_);
  const json& listed = overview.body.at("tables").at(1);
  EXPECT_EQ(listed.at("id"), bar);
  EXPECT_EQ(listed.at("name"), "Barra");
  EXPECT_EQ(venue_money(listed.at("rate")), d("0"));
  EXPECT_EQ(listed.at("kind"), "pool");
  // Product queries longer than 100 characters are refused with 422.
  EXPECT_EQ(send("GET", "/api/venue/products?q=" + std::string(101, 'a'), operator_).status, 422);
  auto s = store_.db().session();
  // Only the two valid tables exist and the account is still at revision 1, so none of the refused
  // requests wrote anything.
  EXPECT_EQ(*s->scalar_int("SELECT count(*) FROM venue_tables"), 2);
  EXPECT_EQ(*s->scalar_int("SELECT revision FROM table_accounts WHERE id = ?", {account}), 1);
}

TEST_F(VenueRoutesTest, TheVenueAnswersOnlyInTheBilliardsMode) {
  const std::int64_t table = new_table({{"name", "Mesa 1"}, {"rate", 1000}});
  // Switching the store's business mode to "retail" closes every venue route.
  store_.db().set_setting(services::business_mode_key(store_.store_id()), "retail");
  for (const auto& [method, path] : std::vector<std::pair<std::string, std::string>>{
           {"GET", "/api/venue"}, {"GET", "/api/venue/history"}, {"POST", "/api/venue/tables/1/open"}}) {
    // POST sends an empty object as its body, while the GETs send a null json.
    const auto answer = send(method, path, operator_, method == "POST" ? json::object() : json());
    EXPECT_EQ(answer.status, 409) << path;
    EXPECT_EQ(answer.body, json({{"detail", services::kVenueRequiresBilliards}})) << path;
  }
  // Opening a real table is refused as well, not only the placeholder path with id 1.
  EXPECT_EQ(send("POST", "/api/venue/tables/" + std::to_string(table) + "/open", operator_).status, 409);
  // With an empty authorization the answer is 401, even though the store is in retail mode.
  EXPECT_EQ(send("GET", "/api/venue", "").status, 401);
}

// The counter PC and a paired phone send a change of one account with the
// revision both last saw, at the same moment, round after round.
TEST_F(VenueRoutesTest, OfTwoChangesWithOneRevisionExactlyOneIsKept) {
  // This table is billed by consumption, so no rate is needed. The 1000 units of stock keep stock
  // from deciding any refusal.
  const std::int64_t table = new_table({{"name", "Mesa 1"}, {"billing", "consumption"}});
  const std::int64_t beer = product("CERVEZA", "4500", "1000");
  const std::int64_t soda = product("GASEOSA", "2500", "1000");
  const std::int64_t account =
      send("POST", "/api/venue/tables/" + std::to_string(table) + "/open", operator_).body.at("id");
  constexpr int kRounds = 12;
  std::map<std::int64_t, std::int64_t> added;  // product -> lines the accepted answers added
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // Exactly one change is kept per round, so round r starts at revision r + 1.
    const std::int64_t revision = round + 1;
    struct Client {
      std::string who;
      std::int64_t product;
      testing::JsonAnswer answer;
    };
    std::vector<Client> clients{{admin_, beer, {}}, {operator_, soda, {}}};
    // The latch releases both threads together so their PATCHes race on the same revision.
    std::latch start(2);
    std::vector<std::thread> threads;
    for (auto& client : clients) {
      // Each thread writes only into its own Client through a reference, and join() makes those
      // writes visible before they are read.
      threads.emplace_back([&, &client = client] {
        start.arrive_and_wait();
        client.answer = send("PATCH", account_path(account), client.who,
                             {{"revision", revision}, {"action", "add"}, {"product_id", client.product}});
      });
    }
    for (auto& thread : threads) thread.join();
    int accepted = 0;
    for (const auto& client : clients) {
      if (client.answer.status == 200) {
        ++accepted;
        EXPECT_EQ(client.answer.body.at("revision"), revision + 1);
        const json& lines = client.answer.body.at("lines");
        // Every kept add appends one line, so after round r the account holds r + 1 lines and the
        // last one is the winner's product.
        ASSERT_EQ(lines.size(), static_cast<std::size_t>(round + 1));
        EXPECT_EQ(lines.back().at("name"), client.product == beer ? "Producto CERVEZA" : "Producto GASEOSA");
        ++added[client.product];
      } else {
        EXPECT_EQ(client.answer.status, 409);
        EXPECT_EQ(client.answer.body, json({{"detail", services::kVenueRevisionChanged}}));
      }
    }
    // One accept and one 409 per round; two accepts would mean a lost update.
    EXPECT_EQ(accepted, 1);
  }
  // The store holds exactly what the accepted answers said, nothing of the refused ones.
  auto s = store_.db().session();
  // Twelve kept changes on top of the opening revision 1 give 13.
  EXPECT_EQ(*s->scalar_int("SELECT revision FROM table_accounts WHERE id = ?", {account}), kRounds + 1);
  // The line count per product matches what the accepted answers reported, so refused adds left no
  // rows.
  for (const std::int64_t product : {beer, soda}) {
    EXPECT_EQ(*s->scalar_int("SELECT count(*) FROM table_account_lines WHERE account_id = ? AND product_id = ?",
                             {account, product}),
              added[product]);
  }
}

// Two clients opening one free table at once get one account.
TEST_F(VenueRoutesTest, TwoOpeningsOfOneTableGiveOneAccount) {
  const std::int64_t table = new_table({{"name", "Mesa 1"}, {"rate", 1000}});
  std::vector<testing::JsonAnswer> answers(2);
  std::latch start(2);
  std::vector<std::thread> threads;
  for (int i = 0; i < 2; ++i) {
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      answers[i] = send("POST", "/api/venue/tables/" + std::to_string(table) + "/open", i == 0 ? admin_ : operator_,
                        {{"label", i == 0 ? "PC" : "Celular"}});
    });
  }
  for (auto& thread : threads) thread.join();
  for (const auto& answer : answers) ASSERT_EQ(answer.status, 200) << answer.body.dump();
  // Both openings get the same account with one label and revision 1, so the losing opening
  // neither created a second account nor changed the first.
  EXPECT_EQ(answers[0].body.at("id"), answers[1].body.at("id"));
  EXPECT_EQ(answers[0].body.at("label"), answers[1].body.at("label"));
  EXPECT_EQ(answers[0].body.at("revision"), 1);
}

TEST_F(VenueRoutesTest, ABusyStoreAnswersTheVenueConflictText) {
  const std::int64_t table = new_table({{"name", "Mesa 1"}, {"rate", 1000}});
  // The same store through an engine that waits only briefly for locks.
  db::EngineConfig config;
  config.database_url = store_.db().engine()->database_url();
  config.key_material = "database-key-of-the-tests";
  config.busy_timeout = std::chrono::milliseconds(300);
  auto impatient = db::make_engine(config);
  Router router;
  // The router builds its sessions from that engine, and only the venue routes are registered on
  // it.
  router.set_session_factory(
      [impatient](db::Intent intent) { return std::make_unique<db::Session>(impatient, intent); });
  register_venue_routes(router);
  // The request is built by hand and dispatched directly so the short-timeout router handles it.
  const std::string body = R"({"label":"Espera"})";
  HttpRequest request;
  request.method = "POST";
  request.path = "/api/venue/tables/" + std::to_string(table) + "/open";
  request.headers.emplace("Authorization", operator_);
  request.headers.emplace("Content-Type", "application/json");
  request.body = body;
  {
    // Another writer holds the store.
    auto holder = store_.db().session();
    // While this session holds the store lock, the open request can't get it in time and answers
    // the venue's own "not saved" text with 409.
    holder->lock_store(store_.store_id());
    const HttpResponse busy = router.dispatch(request);
    EXPECT_EQ(busy.status, 409) << busy.body;
    EXPECT_EQ(json::parse(busy.body), json({{"detail", services::kVenueNotSaved}}));
  }
  // The holder's scope has ended, so the lock is released and the same request now succeeds.
  const HttpResponse free = router.dispatch(request);
  EXPECT_EQ(free.status, 200) << free.body;
  // The second engine is disposed before the shared store is read again.
  impatient->dispose();
  auto s = store_.db().session();
  // Exactly one account exists, so the busy attempt saved nothing.
  EXPECT_EQ(*s->scalar_int("SELECT count(*) FROM table_accounts"), 1);
}

}  // namespace
}  // namespace tikro::api
