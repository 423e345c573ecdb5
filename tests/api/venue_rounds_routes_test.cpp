// Bundles, rounds, the division of the bill and the checkout over HTTP: a
// table's evening from opening to the sale the register counts, the strict
// records, bundle pictures, and clients that send the same round or checkout
// at once. Runs on both engines (the "central" run on PostgreSQL).
#include <gtest/gtest.h>

#include <filesystem>
#include <latch>
#include <set>
#include <thread>

#include <nlohmann/json.hpp>

#include "backend/api/routes/routes.hpp"
#include "backend/core/decimal_json.hpp"
#include "backend/core/atomic_file.hpp"
#include "backend/core/read_file.hpp"
#include "backend/services/entertainment_service.hpp"
#include "backend/services/system_settings_service.hpp"
#include "backend/services/venue_service.hpp"
#include "tests/support/api_store.hpp"
#include "tests/support/fixed_clock.hpp"
#include "tests/support/json_answer.hpp"
#include "tests/support/literals.hpp"
#include "tests/support/test_pictures.hpp"
#include "tests/support/venue_api.hpp"
#include "tests/support/venue_rows.hpp"

namespace tikro::api {
namespace {

using nlohmann::json;
using testing::d;
using testing::kTestNow;

// Fixed round request ids: a repeat with the same items returns the stored answer, and a repeat
// with different items is refused.
constexpr const char* kFirstRequest = "6f1c1f0e-3b7a-4c36-9a55-0d3c2b1e8f10";
constexpr const char* kSecondRequest = "0B8F0C611D3E4A8F8A1C9B2E4F6A7C10";  // canonical once read

// Accepts a money value sent as a string or as a JSON number; a value that does not parse is
// recorded as a failure and read as a default Decimal so the test carries on.
core::Decimal money(const json& value) {
  auto decimal = value.is_string() ? core::Decimal::parse(value.get<std::string>()) : core::decimal_from_json(value);
  if (!decimal) ADD_FAILURE() << "not a number: " << value.dump();
  return decimal.value_or(core::Decimal());
}

class VenueRoundsRoutesTest : public testing::VenueApi {
 protected:
  // Current inventory quantity of one product, dereferenced without a check, so the product must
  // have an inventory row.
  core::Decimal stock(std::int64_t product) {
    auto s = store_.db().session();
    return *s->scalar_decimal("SELECT quantity FROM inventory WHERE product_id = ?", 3, {product});
  }
  // First column of the first row of any query as an integer; used for counts and also for reading
  // an account's revision.
  std::int64_t count(const std::string& sql, const db::Params& params = {}) {
    auto s = store_.db().session();
    return *s->scalar_int(sql, params);
  }
  // The administrator creates the table and the operator opens it; the account id from the open
  // answer, or 0 on failure, is what the round and checkout routes take.
  std::int64_t open_account(const json& table) {
    const auto created = send("POST", "/api/venue/tables", admin_, table);
    EXPECT_EQ(created.status, 200) << created.body.dump();
    const auto opened = send("POST", "/api/venue/tables/" + std::to_string(created.body.value("id", 0)) + "/open",
                             operator_, json::object());
    EXPECT_EQ(opened.status, 200) << opened.body.dump();
    return opened.body.value("id", std::int64_t{0});
  }
  // Opens a register for the operator with nothing in the drawer, so the cash expected later
  // equals the cash sales.
  std::int64_t open_register() {
    const auto opened = send("POST", "/api/cash/open", operator_,
                             {{"store_id", store_.store_id()}, {"user_id", store_.operator_id()},
                              {"opening_amount", "0"}});
    EXPECT_EQ(opened.status, 201) << opened.body.dump();
    return opened.body.value("id", std::int64_t{0});
  }
  // Bundle pictures are written under the isolated home the store's secrets use, in the folder
  // that stored image paths name.
  std::filesystem::path picture_folder() {
    return store_.db().secrets().isolated().home() / "Documents" / "Tikro" / "inventarios" / "imagen de inventario";
  }
};

TEST_F(VenueRoundsRoutesTest, ATablesEveningEndsInOneSaleThatTheRegisterCounts) {
  const std::int64_t a = product("A", "3000", "20");
  const std::int64_t b = product("B", "2500", "10");
  const std::int64_t reg = open_register();
  const std::int64_t account = open_account({{"name", "Mesa 1"}, {"rate", 12000}});

  // The name is sent with spaces that the answer trims; a 10 percent discount on 2 A at 3000 and 1
  // B at 2500 prices the bundle at 8500 − 850 = 7650.
  const json combo_input = {{"name", " Combo "},
                            {"components", {{{"product_id", a}, {"quantity", 2}}, {{"product_id", b}, {"quantity", 1}}}},
                            {"pricing", "percentage"},
                            {"discount", "10"}};
  // Only the administrator may create bundles.
  EXPECT_EQ(send("POST", "/api/venue/bundles", operator_, combo_input).status, 403);
  const auto combo = send("POST", "/api/venue/bundles", admin_, combo_input);
  ASSERT_EQ(combo.status, 200) << combo.body.dump();
  EXPECT_EQ(combo.body.at("name"), "Combo");
  EXPECT_EQ(combo.body.at("store_id"), store_.store_id());
  EXPECT_EQ(combo.body.at("discount"), "10");
  const std::int64_t combo_id = combo.body.at("id");
  EXPECT_EQ(send("GET", "/api/venue/bundles", operator_).body.size(), 1u);

  // One product twice in a request is one item.
  const json first = {{"revision", 1},
                      {"request_id", kFirstRequest},
                      {"items", {{{"kind", "bundle"}, {"source_id", combo_id}, {"quantity", 1}},
                                 {{"kind", "product"}, {"source_id", a}, {"quantity", 1}},
                                 {{"kind", "product"}, {"source_id", a}, {"quantity", 1}}}}};
  const auto served = send("POST", account_path(account, "/rounds"), operator_, first);
  ASSERT_EQ(served.status, 200) << served.body.dump();
  // Opening set revision 1 and this round takes it to 2.
  EXPECT_EQ(served.body.at("revision"), 2);
  const json& round = served.body.at("rounds").at(0);
  // The bundle is item 0 and the two A lines merge into item 1 with quantity 2, so the round is
  // 7650 + 2 × 3000 = 13650.
  ASSERT_EQ(round.at("items").size(), 2u);
  EXPECT_EQ(round.at("items").at(1).at("quantity"), 2);
  EXPECT_EQ(round.at("total"), "13650");
  EXPECT_TRUE(round.at("created_at").get<std::string>().ends_with("Z"));
  // Resending the same request id with the same items returns the first answer unchanged and
  // serves nothing more.
  const auto retried = send("POST", account_path(account, "/rounds"), operator_, first);
  EXPECT_EQ(retried.status, 200);
  EXPECT_EQ(retried.body, served.body) << "a lost answer asked again";
  json other = first;
  // The same id with a changed quantity is refused instead of served again.
  other["items"][0]["quantity"] = 2;
  EXPECT_EQ(send("POST", account_path(account, "/rounds"), operator_, other).body,
            json({{"detail", services::kRoundRequestReused}}));
  // A started at 20 and lost 2 to the bundle and 2 as a product: 16.
  EXPECT_EQ(stock(a), d("16"));

  const auto second = send("POST", account_path(account, "/rounds"), operator_,
                           {{"revision", 2},
                            {"request_id", kSecondRequest},
                            {"items", {{{"kind", "product"}, {"source_id", b}, {"quantity", 1}}}}});
  // The second round takes the account to revision 3; the operator's cancel is refused with 403
  // and the administrator's moves the account to 4.
  ASSERT_EQ(second.status, 200) << second.body.dump();
  const std::int64_t second_round = second.body.at("rounds").at(1).at("id");
  const std::string cancel = account_path(account, "/rounds/" + std::to_string(second_round) + "/cancel");
  EXPECT_EQ(send("POST", cancel, operator_, {{"revision", 3}}).status, 403);
  const auto cancelled = send("POST", cancel, admin_, {{"revision", 3}, {"reason", "Se equivocaron"}});
  ASSERT_EQ(cancelled.status, 200) << cancelled.body.dump();
  EXPECT_EQ(cancelled.body.at("rounds").at(1).at("status"), "cancelled");
  // Cancelling a round that is already cancelled is refused.
  EXPECT_EQ(send("POST", cancel, admin_, {{"revision", 4}}).body, json({{"detail", services::kRoundAlreadyCancelled}}));
  // B was 10, lost 1 to the bundle and 1 to the second round, and got that 1 back from the cancel:
  // 9.
  EXPECT_EQ(stock(b), d("9"));

  clock_.set(kTestNow + 61);  // 2 minutes at 12000 an hour: 400
  const auto paused = send("PATCH", account_path(account), operator_, {{"revision", 4}, {"action", "pause"}});
  ASSERT_EQ(paused.status, 200) << paused.body.dump();
  // With the cancelled round left out, 13650 of rounds plus 400 of time gives 14050, and pausing
  // moves the revision to 5.
  EXPECT_EQ(money(paused.body.at("total")), d("14050"));

  // Split keys name a round and the position of an item within it.
  const std::string combo_key = "round:" + to_string(round.at("id")) + ":0";
  const std::string a_key = "round:" + to_string(round.at("id")) + ":1";
  json split = {{"mode", "items"},
                {"people", {{{"name", "Ana"}, {"quantities", {{combo_key, 1}}}},
                            {{"name", "Beto"}, {"payment_method", "transfer"}, {"quantities", {{a_key, 2}}}}}}};
  const auto preview = send("POST", account_path(account, "/split-preview"), operator_,
                            {{"revision", 5}, {"split", split}});
  ASSERT_EQ(preview.status, 200) << preview.body.dump();
  // The 400 of time is shared evenly: the first person pays the bundle, 7650 + 200 = 7850, and the
  // second the two A, 6000 + 200 = 6200.
  EXPECT_EQ(preview.body.at("people").at(0).at("amount"), "7850");
  EXPECT_EQ(preview.body.at("people").at(1).at("amount"), "6200");
  EXPECT_EQ(count("SELECT revision FROM table_accounts WHERE id = ?", {account}), 5) << "a preview changes nothing";

  // The checkout repeats the previewed amounts; 10000 in cash against 7850 leaves 2150 of change.
  split["people"][0]["expected_amount"] = "7850";
  split["people"][0]["cash_tendered"] = "10000";
  split["people"][1]["expected_amount"] = "6200";
  const json payment = {{"revision", 5}, {"cash_register_id", reg}, {"expected_total", "14050"}, {"split", split}};
  const auto closed = send("POST", account_path(account, "/checkout"), operator_, payment);
  ASSERT_EQ(closed.status, 200) << closed.body.dump();
  EXPECT_EQ(closed.body.at("status"), "closed");
  EXPECT_EQ(closed.body.at("revision"), 6);
  EXPECT_EQ(money(closed.body.at("total")), d("14050"));
  EXPECT_EQ(money(closed.body.at("service_total")), d("400"));
  EXPECT_EQ(closed.body.at("split_payment").at("people").at(0).at("change"), "2150");
  const std::int64_t sale_id = closed.body.at("sale_id");
  // A second identical checkout answers the same sale instead of making another.
  EXPECT_EQ(send("POST", account_path(account, "/checkout"), operator_, payment).body.at("sale_id"), sale_id);
  // The closed account leaves the table free and moves into the history.
  EXPECT_EQ(send("GET", "/api/venue", operator_).body.at("tables").at(0).at("account"), nullptr) << "the table is free";
  EXPECT_EQ(send("GET", "/api/venue/history", operator_).body.at(0).at("id"), account);

  // The register and the sales list take the table like a counter sale.
  const auto status = send("GET", "/api/cash/status?store_id=" + std::to_string(store_.store_id()), operator_);
  ASSERT_EQ(status.status, 200) << status.body.dump();
  // The first share was paid in cash and the second by transfer, so the register counts 7850 and
  // 6200, and with a zero opening the drawer should hold 7850; the sale is listed as mixed.
  EXPECT_EQ(status.body.at("sales_cash"), "7850.00");
  EXPECT_EQ(status.body.at("sales_transfer"), "6200.00");
  EXPECT_EQ(status.body.at("expected_total"), "7850.00");
  const auto sales = send("GET", "/api/sales", operator_);
  ASSERT_EQ(sales.status, 200) << sales.body.dump();
  ASSERT_EQ(sales.body.size(), 1u);
  EXPECT_EQ(sales.body.at(0).at("id"), sale_id);
  EXPECT_EQ(money(sales.body.at(0).at("total")), d("14050"));
  EXPECT_EQ(sales.body.at(0).at("payment_method"), "mixed");
}

// Every case is sent by the administrator, so each 422 comes from validation, not from the role.
TEST_F(VenueRoundsRoutesTest, RequestRecordsAreStrict) {
  const std::int64_t a = product("A", "3000", "20");
  const std::int64_t account = open_account({{"name", "Mesa 1"}, {"billing", "consumption"}});
  const json component = {{"product_id", a}, {"quantity", 1}};
  const json item = {{"kind", "product"}, {"source_id", a}, {"quantity", 1}};
  const json person = {{"name", "Ana"}};
  struct Case {
    std::string path;
    json body;
    std::string problem;  // the first problem's type, or the value error's text
  };
  const std::string bundles = "/api/venue/bundles";
  // In order: a repeated component, a fixed price with none given, an end before the start, no
  // components, a 100 percent discount, an image path field, a request id that is not a UUID, two
  // lines of one product adding to 11000, a cancel reason that is too short, an equal split with
  // one person, a negative item quantity, an item key of 81 characters, and a checkout missing a
  // required field.
  const std::vector<Case> cases{
      {bundles, {{"name", "X"}, {"components", {component, component}}}, "No repitas componentes."},
      {bundles, {{"name", "X"}, {"components", {component}}, {"pricing", "fixed"}}, "El precio fijo debe ser positivo."},
      {bundles, {{"name", "X"}, {"components", {component}}, {"starts_on", "2026-06-02"}, {"ends_on", "2026-06-01"}},
       "Vigencia incorrecta."},
      {bundles, {{"name", "X"}, {"components", json::array()}}, "too_short"},
      {bundles, {{"name", "X"}, {"components", {component}}, {"discount", "100"}}, "less_than"},
      {bundles, {{"name", "X"}, {"components", {component}}, {"image_path", "x.webp"}}, "extra_forbidden"},
      {account_path(account, "/rounds"), {{"revision", 1}, {"request_id", "no-es-uuid"}, {"items", {item}}},
       "string_pattern_mismatch"},
      {account_path(account, "/rounds"),
       {{"revision", 1},
        {"request_id", kFirstRequest},
        {"items", {{{"kind", "product"}, {"source_id", a}, {"quantity", 6000}},
                   {{"kind", "product"}, {"source_id", a}, {"quantity", 5000}}}}},
       "Cantidad de product #" + std::to_string(a) + " por encima de 10000."},
      {account_path(account, "/rounds/1/cancel"), {{"revision", 1}, {"reason", "no"}}, "string_too_short"},
      {account_path(account, "/split-preview"), {{"revision", 1}, {"split", {{"mode", "equal"}, {"people", {person}}}}},
       "too_short"},
      {account_path(account, "/split-preview"),
       {{"revision", 1},
        {"split", {{"mode", "items"}, {"people", {person, {{"name", "Beto"}, {"quantities", {{"line:1", -1}}}}}}}}},
       "Cantidades no permitidas."},
      {account_path(account, "/split-preview"),
       {{"revision", 1},
        {"split",
         {{"mode", "items"}, {"people", {person, {{"name", "Beto"}, {"quantities", {{std::string(81, 'k'), 1}}}}}}}}},
       "Cantidades no permitidas."},
      {account_path(account, "/checkout"), {{"revision", 1}, {"cash_register_id", 1}}, "missing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + " " + c.body.dump());
    const auto answer = send("POST", c.path, admin_, c.body);
    ASSERT_EQ(answer.status, 422) << answer.body.dump();
    // Only the first problem is checked; value errors are matched by their message, which carries
    // a fixed prefix, and other problems by their type.
    const json& problem = answer.body.at("detail").at(0);
    if (problem.at("type") == "value_error") {
      EXPECT_EQ(problem.at("msg"), "Value error, " + c.problem);
    } else {
      EXPECT_EQ(problem.at("type"), c.problem);
    }
  }
  // None of the refused bundle requests left a row.
  EXPECT_EQ(count("SELECT count(*) FROM entertainment_bundles"), 0);
}

TEST_F(VenueRoundsRoutesTest, ASecondPictureReplacesTheBundlesOwnFileOnly) {
  const std::int64_t a = product("A", "3000", "20");
  const auto created = send("POST", "/api/venue/bundles", admin_,
                            {{"name", "Combo"}, {"components", {{{"product_id", a}, {"quantity", 1}}}}});
  ASSERT_EQ(created.status, 200) << created.body.dump();
  const std::int64_t id = created.body.at("id");
  const std::string path = "/api/venue/bundles/" + std::to_string(id) + "/image";
  // Before any upload the picture route answers the no-image detail.
  EXPECT_EQ(send("GET", path, operator_).body, json({{"detail", services::kBundleWithoutImage}}));
  // Uploading is for the administrator; a body that is not a picture is refused with its own
  // detail.
  EXPECT_EQ(store_.post_file(path, operator_, "file", testing::png_picture(4, 4))->status, 403);
  EXPECT_EQ(testing::json_answer(store_.post_file(path, admin_, "file", "no es una imagen")).body,
            json({{"detail", services::kBundleImageInvalid}}));

  const auto first = testing::json_answer(store_.post_file(path, admin_, "file", testing::png_picture(30, 10)));
  ASSERT_EQ(first.status, 200) << first.body.dump();
  // The stored path is the picture folder name, then the bundle's store and id, then exactly 37
  // more characters; the served bytes must equal the file on disk.
  const std::string prefix = "imagen de inventario/canasta." + std::to_string(store_.store_id()) + "." +
                             std::to_string(id) + ".";
  const std::string first_path = first.body.at("image_path");
  EXPECT_TRUE(first_path.starts_with(prefix)) << first_path;
  EXPECT_EQ(first_path.size(), prefix.size() + 32 + 5);
  const auto served = store_.get(path, operator_);
  ASSERT_TRUE(served);
  EXPECT_EQ(served->status, 200);
  EXPECT_EQ(served->get_header_value("Content-Type"), "image/webp");
  // The picture is served as webp with private, no-cache caching.
  EXPECT_EQ(served->get_header_value("Cache-Control"), "private, no-cache");
  const auto first_file = picture_folder() / std::filesystem::path(first_path).filename();
  EXPECT_EQ(core::read_file(first_file), std::optional<std::string>(served->body));

  // Saving the bundle keeps its picture.
  const auto saved = send("PUT", "/api/venue/bundles/" + std::to_string(id), admin_,
                          {{"name", "Combo 2"}, {"components", {{{"product_id", a}, {"quantity", 2}}}}});
  // The PUT body carries no image field, yet the uploaded path stays.
  EXPECT_EQ(saved.body.at("image_path"), first_path);

  // A new upload gets a new path and deletes the previous file of this bundle.
  const auto second = testing::json_answer(store_.post_file(path, admin_, "file", testing::png_picture(10, 30)));
  ASSERT_EQ(second.status, 200) << second.body.dump();
  EXPECT_NE(second.body.at("image_path"), first_path);
  EXPECT_FALSE(std::filesystem::exists(first_file)) << "the replaced picture is removed";
  EXPECT_TRUE(std::filesystem::exists(picture_folder() /
                                      std::filesystem::path(second.body.at("image_path").get<std::string>()).filename()));

  // A stored path that is not this bundle's own is never removed.
  const auto foreign = picture_folder() / "7701.webp";
  std::filesystem::create_directories(picture_folder());
  core::write_file_atomically(foreign, "producto");
  // The bundle's configuration is rewritten so its image path names a file outside the bundle's
  // own name pattern.
  store_.db().execute("UPDATE entertainment_bundles SET configuration = ? WHERE id = ?",
                      {json({{"name", "Combo"},
                             {"components", {{{"product_id", a}, {"quantity", 1}}}},
                             {"image_path", "imagen de inventario/7701.webp"}})
                           .dump(),
                       id});
  // The upload still succeeds and leaves that file in place.
  ASSERT_EQ(store_.post_file(path, admin_, "file", testing::png_picture(8, 8))->status, 200);
  EXPECT_TRUE(std::filesystem::exists(foreign));
}

// The counter PC and a phone send the same thing at the same moment: every
// answer is checked, not only what the store holds at the end.
TEST_F(VenueRoundsRoutesTest, ClientsActingOnOneAccountAtOnceGetOneRoundAndOneSale) {
  const std::int64_t a = product("A", "3000", "100");
  const std::int64_t reg = open_register();
  const std::int64_t account = open_account({{"name", "Barra"}, {"billing", "consumption"}});
  // Starts every request at once: each thread waits on the latch until all have arrived; even
  // positions send as the administrator and odd ones as the operator.
  const auto at_once = [&](const std::vector<std::pair<std::string, json>>& requests) {
    std::vector<testing::JsonAnswer> answers(requests.size());
    std::latch start(static_cast<std::ptrdiff_t>(requests.size()));
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < requests.size(); ++i) {
      threads.emplace_back([&, i] {
        start.arrive_and_wait();
        answers[i] = send("POST", requests[i].first, i % 2 ? operator_ : admin_, requests[i].second);
      });
    }
    for (auto& thread : threads) thread.join();
    return answers;
  };
  // A round with one line of product A, sent on revision 1.
  const auto round_of = [&](const char* request, std::int64_t quantity) {
    return json{{"revision", 1},
                {"request_id", request},
                {"items", {{{"kind", "product"}, {"source_id", a}, {"quantity", quantity}}}}};
  };
  // The same request twice: one round, two equal answers.
  auto answers = at_once({{account_path(account, "/rounds"), round_of(kFirstRequest, 2)},
                          {account_path(account, "/rounds"), round_of(kFirstRequest, 2)}});
  // Both copies of one request id get the same answer: one round, revision 2.
  for (const auto& answer : answers) {
    ASSERT_EQ(answer.status, 200) << answer.body.dump();
    EXPECT_EQ(answer.body.at("revision"), 2);
    EXPECT_EQ(answer.body.at("rounds").size(), 1u);
  }
  // Two requests on one revision: exactly one is kept.
  json second = round_of(kSecondRequest, 3);
  // Two different requests both claim revision 2, so only one can be applied.
  second["revision"] = 2;
  json third = round_of("5a7c2e10-9d8b-4f3e-b1a2-c3d4e5f60718", 4);
  third["revision"] = 2;
  answers = at_once({{account_path(account, "/rounds"), second}, {account_path(account, "/rounds"), third}});
  int kept = 0;
  // taken starts at the 2 of the first round and adds 3 or 4 depending on which request won.
  std::int64_t taken = 2;
  for (std::size_t i = 0; i < answers.size(); ++i) {
    if (answers[i].status == 200) {
      ++kept;
      taken += i == 0 ? 3 : 4;
      EXPECT_EQ(answers[i].body.at("rounds").size(), 2u);
    } else {
      EXPECT_EQ(answers[i].status, 409) << answers[i].body.dump();
      // The loser gets 409 with the revision-changed detail, and the stock check below shows its
      // quantity was not taken.
      EXPECT_EQ(answers[i].body, json({{"detail", services::kVenueRevisionChanged}}));
    }
  }
  EXPECT_EQ(kept, 1);
  EXPECT_EQ(stock(a), d("100") - core::Decimal::from_int(taken));
  EXPECT_EQ(count("SELECT count(*) FROM entertainment_rounds WHERE account_id = ?", {account}), 2);

  // Two checkouts at once: one sale; the later one finds the account closed by it.
  const std::string total = std::to_string(3000 * taken);
  // Every line is A at 3000, so the expected total is 3000 × taken, e.g. 15000 when the 3 won.
  const json payment = {{"revision", 3}, {"cash_register_id", reg}, {"expected_total", total}};
  // Both checkouts send revision 3, and both answer 200 with revision 4 and the same sale.
  answers = at_once({{account_path(account, "/checkout"), payment}, {account_path(account, "/checkout"), payment}});
  std::set<std::int64_t> sales;
  for (const auto& answer : answers) {
    ASSERT_EQ(answer.status, 200) << answer.body.dump();
    EXPECT_EQ(answer.body.at("status"), "closed");
    EXPECT_EQ(answer.body.at("revision"), 4);
    sales.insert(answer.body.at("sale_id").get<std::int64_t>());
  }
  EXPECT_EQ(sales.size(), 1u);
  EXPECT_EQ(count("SELECT count(*) FROM sales"), 1);
  // One sale with one detail line per round.
  EXPECT_EQ(count("SELECT count(*) FROM sale_details"), 2);
  EXPECT_EQ(stock(a), d("100") - core::Decimal::from_int(taken)) << "rounds move no stock at checkout";
}

TEST_F(VenueRoundsRoutesTest, CheckoutRefusalsAnswerTheVenueTexts) {
  // Two A in stock and an account billed by consumption.
  const std::int64_t a = product("A", "3000", "2");
  const std::int64_t reg = open_register();
  const std::int64_t account = open_account({{"name", "Barra"}, {"billing", "consumption"}});
  // Adding 2 A by PATCH moves the account to revision 2.
  ASSERT_EQ(send("PATCH", account_path(account), operator_,
                 {{"revision", 1}, {"action", "add"}, {"product_id", a}, {"quantity", 2}})
                .status,
            200);
  // Stock drops below the 2 already on the account.
  store_.db().execute("UPDATE inventory SET quantity = 1 WHERE product_id = ?", {a});
  // The checkout is refused for stock.
  EXPECT_EQ(send("POST", account_path(account, "/checkout"), operator_,
                 {{"revision", 2}, {"cash_register_id", reg}, {"expected_total", "6000"}})
                .body,
            json({{"detail", services::kVenueInsufficientStock}}));
  // With too little cash tendered the cash refusal is answered even though stock is still short,
  // so cash is checked before stock.
  EXPECT_EQ(send("POST", account_path(account, "/checkout"), operator_,
                 {{"revision", 2}, {"cash_register_id", reg}, {"expected_total", "6000"}, {"cash_tendered", "5000"}})
                .body,
            json({{"detail", services::kVenueInsufficientCash}}));
  // A round needing A is refused with 409, listing what is required against what is available.
  const auto shortfall = send("POST", account_path(account, "/rounds"), operator_,
                              {{"revision", 2},
                               {"request_id", kFirstRequest},
                               {"items", {{{"kind", "product"}, {"source_id", a}, {"quantity", 1}}}}});
  EXPECT_EQ(shortfall.status, 409);
  EXPECT_EQ(shortfall.body, json({{"detail", "Faltan componentes: Producto A: requiere 1, disponible 0"}}));
  // No refusal made a sale or changed the revision.
  EXPECT_EQ(count("SELECT count(*) FROM sales"), 0);
  EXPECT_EQ(count("SELECT revision FROM table_accounts WHERE id = ?", {account}), 2);
}

}  // namespace
}  // namespace tikro::api
