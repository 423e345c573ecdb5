// /api/business through real HTTP on a throw-away store (both engines):
// who may call what, suppliers and visits, expenses and their monthly
// chains, payables, the profile and the discount rule, goals, losses and
// reminders.
#include "backend/api/routes/business_access.hpp"
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "backend/api/routes/routes.hpp"
#include "backend/core/decimal_json.hpp"
#include "backend/services/sales_service.hpp"
#include "tests/support/api_store.hpp"
#include "tests/support/catalog_rows.hpp"
#include "tests/support/env_guard.hpp"
#include "tests/support/fixed_clock.hpp"
#include "tests/support/json_answer.hpp"

namespace tikro::api {
namespace {

using nlohmann::json;
using security::testing::sample_user;
using testing::kTestNow;

using Answer = testing::JsonAnswer;

// A failure is recorded and a default Decimal is returned, so the test goes on comparing instead
// of stopping.
core::Decimal dec(const json& value) {
  auto decimal = core::decimal_from_json(value);
  if (!decimal) ADD_FAILURE() << "not a number: " << value.dump();
  return decimal.value_or(core::Decimal());
}

// Expected amounts are parsed from text, so comparisons are exact decimals.
core::Decimal money(const char* text) { return core::Decimal::from_string(text); }

// Each test runs with the business routes on a fresh store, plus a second store used to check
// refusals.
class BusinessRoutesTest : public ::testing::Test {
 protected:
  // Adds the store "OTRA" with an administrator and a supplier of its own. Their ids must be
  // refused or answered as not found by the first store's routes.
  void SetUp() override {
    auto s = store_.db().session();
    other_store_ = testing::insert_store(*s, "OTRA");
    s->commit();
    auto stranger = sample_user("persona_otra", {"store_admin"});
    stranger.store_id = other_store_;
    // insert_signed returns the new user's id, kept to try naming a person of another store.
    other_admin_id_ = store_.db().insert_signed(stranger);
    other_supplier_ = insert_supplier(other_store_, "Proveedor Ajeno");
  }

  Answer get(const std::string& path, const std::string& token) { return testing::json_answer(store_.get(path, token), true); }
  // A null body sends an empty request body, not the text "null".
  Answer post(const std::string& path, const std::string& token, const json& body = nullptr) {
    return testing::json_answer(store_.post(path, token, body.is_null() ? "" : body.dump()), true);
  }
  Answer put(const std::string& path, const std::string& token, const json& body) {
    return testing::json_answer(store_.put(path, token, body.dump()), true);
  }
  Answer patch(const std::string& path, const std::string& token, const json& body) {
    return testing::json_answer(store_.patch(path, token, body.dump()), true);
  }
  Answer del(const std::string& path, const std::string& token) { return testing::json_answer(store_.del(path, token), true); }

  // Inserted straight through SQL and committed, so the routes see the supplier without a create
  // call being audited.
  std::int64_t insert_supplier(std::int64_t store, const std::string& name) {
    auto s = store_.db().session();
    const auto id = *s->scalar_int(
        "INSERT INTO suppliers (store_id, name, is_active, created_at, updated_at) VALUES (?, ?, TRUE, ?, ?) RETURNING id",
        {store, name, core::utc_now(), core::utc_now()});
    s->commit();
    return id;
  }

  // The amount has cents, and the default date 31 January makes a month later clamp to 28
  // February, which the chain tests rely on.
  json expense(const std::string& status, bool repeat, const std::string& date = "2026-01-31") {
    return {{"store_id", store_.store_id()}, {"category", "Servicios"}, {"concept", "Arriendo"},
            {"amount", "1200000.50"},        {"expense_date", date},    {"status", status},
            {"repeat_monthly", repeat}};
  }

  // id, expense_date, status of the store's expenses, oldest id first.
  std::vector<std::tuple<std::int64_t, std::string, std::string>> expenses() {
    // Dates are formatted as text, so rows compare directly against "2026-02-28".
    std::vector<std::tuple<std::int64_t, std::string, std::string>> out;
    auto s = store_.db().session();
    for (const auto& row : s->query("SELECT id, expense_date, status FROM expenses WHERE store_id = ? ORDER BY id",
                                    {store_.store_id()})) {
      out.emplace_back(row.get_int("id"), core::format_date(row.get_date("expense_date")), row.get_text("status"));
    }
    return out;
  }

  // action, user_id (the actor) of the audit records, in order.
  std::vector<std::pair<std::string, std::int64_t>> audits() {
    std::vector<std::pair<std::string, std::int64_t>> out;
    auto s = store_.db().session();
    for (const auto& row : s->query("SELECT action, user_id FROM audit_logs ORDER BY id")) {
      // An audit row with no actor reads as 0.
      out.emplace_back(row.get_text("action"), row.optional_int("user_id").value_or(0));
    }
    return out;
  }

  // Reads the first column of the first row. Every query given returns a single count.
  std::int64_t count(const std::string& sql, const db::Params& params = {}) {
    return *store_.db().session()->scalar_int(sql, params);
  }

  // Used where the store must travel in the query rather than the body.
  std::string q() const { return "?store_id=" + std::to_string(store_.store_id()); }

  // Declared before store_, so the zone and the fixed clock are in place before the store exists.
  testing::EnvGuard tz_{"TZ", "America/Bogota"};  // UTC-5, no daylight saving
  testing::FixedClock clock_{kTestNow};           // 2026-05-28 15:26:40 in Bogota
  testing::ApiStore store_{[](Router& router) { register_business_routes(router); }};
  std::string admin_ = testing::ApiStore::bearer(store_.admin_id());
  std::string operator_ = testing::ApiStore::bearer(store_.operator_id());
  // Filled in by SetUp.
  std::int64_t other_store_ = 0;
  std::int64_t other_admin_id_ = 0;
  std::int64_t other_supplier_ = 0;
};

// Each route as the store's operator and administrator, with the store_id
// of the store or of another store in the query or the body: the role rules
// and the store guard, in that order, before anything is read or written.
TEST_F(BusinessRoutesTest, EveryRouteChecksTheRoleThenTheStoreOfTheQueryAndTheBody) {
  // An expense, a payable and a monthly reminder are created first, so the routes that take an id
  // have a row to act on.
  const auto supplier = insert_supplier(store_.store_id(), "Distribuidora Sur");
  auto created = post("/api/business/expenses", admin_, expense("pendiente", false));
  ASSERT_EQ(created.status, 200) << created.body;
  const std::string expense_id = std::to_string(created.body["id"].get<std::int64_t>());
  auto payable = post("/api/business/payables", admin_,
                      {{"store_id", store_.store_id()}, {"supplier_id", supplier}, {"concept", "Compra"},
                       {"original_amount", "1000"}});
  ASSERT_EQ(payable.status, 200) << payable.body;
  const std::string payable_id = std::to_string(payable.body["id"].get<std::int64_t>());
  auto reminder = post("/api/business/reminders", admin_,
                       {{"store_id", store_.store_id()}, {"title", "Pagar luz"}, {"reminder_type", "pago"},
                        {"due_at", "2026-06-01T09:00:00"}, {"repeat_monthly", true}});
  ASSERT_EQ(reminder.status, 200) << reminder.body;
  const std::string reminder_id = std::to_string(reminder.body["id"].get<std::int64_t>());

  // A placeholder string. Each body member equal to it is replaced with the store id under test.
  const json store = "<store>";
  struct Case {
    std::string method;
    std::string path;
    json body;  // "<store>" members take the store_id sent
    bool operator_allowed;
  };
  // The order keeps every call valid. The PATCH runs while the expense is still pending. Each
  // complete runs twice: the reminder repeats monthly and moves on, and a paid expense answers
  // unchanged. The DELETEs come last, and only the administrator's call reaches a row.
  const std::vector<Case> cases{
      {"GET", "/api/business/suppliers", nullptr, true},
      {"POST", "/api/business/suppliers", {{"store_id", store}, {"name", "Nuevo"}}, false},
      {"GET", "/api/business/supplier-visits", nullptr, true},
      {"POST", "/api/business/supplier-visits",
       {{"store_id", store}, {"supplier_id", supplier}, {"visit_at", "2026-06-02T10:00:00"}}, false},
      {"GET", "/api/business/expenses", nullptr, false},
      {"POST", "/api/business/expenses",
       {{"store_id", store}, {"category", "Aseo"}, {"concept", "Jabon"}, {"amount", "10"}, {"expense_date", "2026-05-01"}},
       false},
      {"PATCH", "/api/business/expenses/" + expense_id, {{"concept", "Arriendo local"}}, false},
      {"GET", "/api/business/expenses/missions", nullptr, true},
      {"GET", "/api/business/payables", nullptr, false},
      {"POST", "/api/business/payables",
       {{"store_id", store}, {"supplier_id", supplier}, {"concept", "Otra compra"}, {"original_amount", "5"}}, false},
      {"POST", "/api/business/payables/" + payable_id + "/payments", {{"amount", "1"}, {"payment_date", "2026-05-28"}},
       false},
      {"GET", "/api/business/business-profile", nullptr, true},
      {"PUT", "/api/business/business-profile", {{"store_id", store}, {"address", "Calle 1"}}, false},
      {"GET", "/api/business/sale-discount-rule", nullptr, true},
      {"PUT", "/api/business/sale-discount-rule", {{"store_id", store}, {"minimum_total", "0"}}, false},
      {"PUT", "/api/business/goals", {{"store_id", store}, {"period_month", "2026-05"}, {"target_amount", "100"}}, false},
      {"GET", "/api/business/losses", nullptr, false},
      {"POST", "/api/business/losses",
       {{"store_id", store}, {"reason", "Robo"}, {"amount", "100"}, {"loss_date", "2026-05-28"}}, false},
      {"GET", "/api/business/reminders", nullptr, true},
      {"GET", "/api/business/reminders/missions", nullptr, true},
      {"POST", "/api/business/reminders",
       {{"store_id", store}, {"title", "Inventario"}, {"reminder_type", "tarea"}, {"due_at", "2026-06-03T08:00:00"}},
       false},
      {"POST", "/api/business/reminders/" + reminder_id + "/complete", nullptr, true},
      {"POST", "/api/business/expenses/" + expense_id + "/complete", nullptr, true},
      {"DELETE", "/api/business/reminders/" + reminder_id, nullptr, false},
      {"DELETE", "/api/business/expenses/" + expense_id, nullptr, false},
  };

  // With no query_store the query carries no store. Only top-level body members equal to the
  // placeholder take body_store.
  auto send = [&](const Case& c, const std::string& token, std::optional<std::int64_t> query_store,
                  std::int64_t body_store) {
    std::string path = c.path + (query_store ? "?store_id=" + std::to_string(*query_store) : "");
    json body = c.body;
    if (body.is_object()) {
      for (auto& value : body) {
        if (value == store) value = body_store;
      }
    }
    const std::string text = body.is_null() ? "" : body.dump();
    if (c.method == "GET") return testing::json_answer(store_.get(path, token));
    if (c.method == "POST") return testing::json_answer(store_.post(path, token, text));
    if (c.method == "PUT") return testing::json_answer(store_.put(path, token, text));
    if (c.method == "PATCH") return testing::json_answer(store_.patch(path, token, text));
    return testing::json_answer(store_.del(path, token));
  };
  const json insufficient_role{{"detail", "Insufficient role"}};
  const json not_authorized{{"detail", "store_not_authorized"}};
  const std::int64_t own = store_.store_id();

  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path);
    const bool has_body_store = c.body.is_object() && c.body.contains("store_id");
    // Without a token the answer is 401 before role or store are checked.
    EXPECT_EQ(send(c, "", own, own).status, 401);
    // Another store's id, in the query, and in the body where it has one.
    for (const auto& [token, allowed] : {std::pair{admin_, true}, std::pair{operator_, c.operator_allowed}}) {
      // An operator on an administrator's route learns of a foreign store in
      // the query first, unless the path is one of the owner's; a store in
      // the body is read only after the role passed.
      const json refusal = allowed || !business_owner_segment(c.path) ? not_authorized : insufficient_role;
      auto in_query = send(c, token, other_store_, own);
      EXPECT_EQ(in_query.status, 403);
      EXPECT_EQ(in_query.body, refusal);
      // A store in the body is read only after the role passed. An operator kept out by role
      // therefore gets Insufficient role on any path.
      if (has_body_store) {
        auto in_body = send(c, token, std::nullopt, other_store_);
        EXPECT_EQ(in_body.status, 403);
        EXPECT_EQ(in_body.body, allowed ? not_authorized : insufficient_role);
      }
    }
    // With their own store, the operator either passes or is refused by role, and the
    // administrator always passes.
    auto as_operator = send(c, operator_, own, own);
    if (c.operator_allowed) {
      EXPECT_EQ(as_operator.status, 200) << as_operator.body;
    } else {
      EXPECT_EQ(as_operator.status, 403);
      EXPECT_EQ(as_operator.body, insufficient_role);
    }
    auto as_admin = send(c, admin_, own, own);
    EXPECT_EQ(as_admin.status, 200) << as_admin.body;
  }
  // Nothing was written for the other store.
  EXPECT_EQ(count("SELECT COUNT(*) FROM suppliers WHERE store_id = ?", {other_store_}), 1);
  // Nothing was written for the other store: its one supplier comes from SetUp, and every other
  // table holds no row of it.
  for (const char* table : {"supplier_visits", "expenses", "supplier_payables", "business_goals", "business_losses",
                            "reminders"}) {
    EXPECT_EQ(count(std::string("SELECT COUNT(*) FROM ") + table + " WHERE store_id = ?", {other_store_}), 0) << table;
  }
}

TEST_F(BusinessRoutesTest, TheGuardAnswersBeforeTheBodyIsLookedAt) {
  // A body that would fail its record: the refusal of the caller comes first.
  const json broken{{"name", 12}, {"unexpected", true}};
  const std::string foreign = "?store_id=" + std::to_string(other_store_);
  // Each case pairs a path and token with the refusal expected before the broken body is read.
  const struct {
    std::string path;
    const std::string& token;
    int status;
    const char* detail;
  } cases[] = {
      {"/api/business/suppliers" + foreign, admin_, 403, "store_not_authorized"},
      {"/api/business/suppliers" + foreign, operator_, 403, "store_not_authorized"},
      {"/api/business/expenses", operator_, 403, "Insufficient role"},
      {"/api/business/expenses" + foreign, operator_, 403, "Insufficient role"},
      {"/api/business/losses" + foreign, operator_, 403, "store_not_authorized"},
      {"/api/business/suppliers", operator_, 403, "Insufficient role"},
  };
  // losses, not an owner segment, checks the foreign store before the role. expenses, an owner
  // segment, refuses the operator's role whether the store is foreign or absent.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const Answer answer = post(c.path, c.token, broken);
    EXPECT_EQ(answer.status, c.status) << answer.body;
    EXPECT_EQ(answer.body, json({{"detail", c.detail}}));
  }
  // The administrator of the store with the same body meets the record's check.
  EXPECT_EQ(post("/api/business/suppliers", admin_, broken).status, 422);
}

TEST_F(BusinessRoutesTest, RowsOfAnotherStoreAnswerAsNotFound) {
  // A pending expense of the other store, inserted directly so that no route created it.
  const std::string expense_path = [&] {
    auto s = store_.db().session();
    const auto id = *s->scalar_int(
        "INSERT INTO expenses (store_id, category, concept, amount, expense_date, status, repeat_monthly, created_at,"
        " updated_at) VALUES (?, 'Aseo', 'Ajeno', 10, '2026-05-01', 'pendiente', FALSE, ?, ?) RETURNING id",
        {other_store_, core::utc_now(), core::utc_now()});
    s->commit();
    return "/api/business/expenses/" + std::to_string(id);
  }();
  // The answers are computed inside the array's braced initializer, left to right, so complete,
  // patch and delete run in that order. Each gets 404 because the row's store is not the caller's.
  const struct {
    Answer answer;
    int status;
    const char* detail;
  } cases[] = {
      {post(expense_path + "/complete", admin_), 404, "Gasto no encontrado"},
      {patch(expense_path, admin_, {{"concept", "Mio"}}), 404, "Gasto no encontrado"},
      {del(expense_path, admin_), 404, "Gasto no encontrado"},
      {post("/api/business/supplier-visits", admin_,
            {{"store_id", store_.store_id()}, {"supplier_id", other_supplier_}, {"visit_at", "2026-06-02T10:00:00"}}),
       404, "Proveedor no encontrado"},
      {post("/api/business/payables", admin_,
            {{"store_id", store_.store_id()}, {"supplier_id", other_supplier_}, {"concept", "X"},
             {"original_amount", "5"}}),
       404, "Proveedor no encontrado"},
      // A supplier id that names no row at all is refused the same way, never stored.
      {post("/api/business/payables", admin_,
            {{"store_id", store_.store_id()}, {"supplier_id", 987654}, {"concept", "X"}, {"original_amount", "5"}}),
       404, "Proveedor no encontrado"},
      {post("/api/business/expenses", admin_,
            [&] {
              json body = expense("pagado", false);
              body["supplier_id"] = other_supplier_;
              return body;
            }()),
       404, "Proveedor no encontrado"},
      // A person of another store is no one to name as responsible.
      {post("/api/business/expenses", admin_,
            [&] {
              json body = expense("pagado", false);
              body["user_id"] = other_admin_id_;
              return body;
            }()),
       400, "Usuario no encontrado"},
      {post("/api/business/losses", admin_,
            {{"store_id", store_.store_id()}, {"user_id", other_admin_id_}, {"reason", "Robo"}, {"amount", "5"},
             {"loss_date", "2026-05-28"}}),
       400, "Usuario no encontrado"},
      {post("/api/business/reminders/987654/complete", admin_), 404, "Recordatorio no encontrado"},
      {post("/api/business/payables/987654/payments", admin_, {{"amount", "1"}, {"payment_date", "2026-05-28"}}), 404,
       "Cuenta por pagar no encontrada"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.answer.status, c.status) << c.answer.body;
    EXPECT_EQ(c.answer.body, json({{"detail", c.detail}}));
  }
  // Nothing was stored for the caller, and the foreign expense is still pending after the complete
  // and delete attempts.
  EXPECT_EQ(count("SELECT COUNT(*) FROM expenses WHERE store_id = ?", {store_.store_id()}), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM supplier_payables"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM business_losses"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM expenses WHERE store_id = ? AND status = 'pendiente'", {other_store_}), 1);
}

TEST_F(BusinessRoutesTest, APaidExpenseCompletedAgainIsReturnedUnchangedWithoutAudit) {
  auto created = post("/api/business/expenses", admin_, expense("pagado", false));
  ASSERT_EQ(created.status, 200) << created.body;
  // 20:26:40 UTC is returned as Bogota wall-clock time.
  EXPECT_EQ(created.body["paid_at"], "2026-05-28T15:26:40");  // local wall-clock time
  EXPECT_EQ(dec(created.body["amount"]), money("1200000.50"));
  const auto id = created.body["id"].get<std::int64_t>();

  // One hour later, the operator completes the already paid expense.
  clock_.set(kTestNow + 3600);
  auto again = post("/api/business/expenses/" + std::to_string(id) + "/complete" + q(), operator_);
  ASSERT_EQ(again.status, 200) << again.body;
  // Same body with the same paid_at, and no audit row added.
  EXPECT_EQ(again.body, created.body);
  EXPECT_EQ(audits(), (std::vector<std::pair<std::string, std::int64_t>>{{"expense.create", store_.admin_id()}}));
}

TEST_F(BusinessRoutesTest, APendingRepeatingExpenseIsOneRowAndPayingItMakesTheNextMonthsInstance) {
  auto created = post("/api/business/expenses", admin_, expense("pendiente", true));
  ASSERT_EQ(created.status, 200) << created.body;
  EXPECT_TRUE(created.body["paid_at"].is_null());
  const auto id = created.body["id"].get<std::int64_t>();
  // A pending repeating expense does not create its next instance yet.
  EXPECT_EQ(expenses().size(), 1u);

  // Paid by the operator, who names itself as the one who paid.
  auto paid = post("/api/business/expenses/" + std::to_string(id) + "/complete?user_id=" +
                       std::to_string(store_.operator_id()),
                   operator_);
  ASSERT_EQ(paid.status, 200) << paid.body;
  EXPECT_EQ(paid.body["status"], "pagado");
  EXPECT_EQ(paid.body["paid_at"], "2026-05-28T15:26:40");
  EXPECT_EQ(paid.body["user_id"], store_.operator_id());
  const auto rows = expenses();
  ASSERT_EQ(rows.size(), 2u);
  // 31 January plus one month is clamped to 28 February 2026, and the new instance is pending.
  EXPECT_EQ(rows[1], std::make_tuple(std::get<0>(rows[1]), std::string("2026-02-28"), std::string("pendiente")));
  {
    auto s = store_.db().session();
    auto next = s->query_one("SELECT user_id, repeat_monthly, amount, attachment FROM expenses WHERE id = ?",
                             {std::get<0>(rows[1])});
    // The next instance copies the payer, the repeat flag and the amount, but not the attachment.
    EXPECT_EQ(next->optional_int("user_id"), store_.operator_id());
    EXPECT_TRUE(next->get_bool("repeat_monthly"));
    EXPECT_EQ(next->get_decimal("amount", 2), money("1200000.50"));
    EXPECT_TRUE(next->is_null("attachment"));
  }
  // The audit's actor is the signed-in caller, the expense keeps the person who paid.
  EXPECT_EQ(audits(), (std::vector<std::pair<std::string, std::int64_t>>{{"expense.create", store_.admin_id()},
                                                                         {"expense.pay", store_.operator_id()}}));
}

TEST_F(BusinessRoutesTest, CompletingAnExpenseWhoseNextInstanceExistsMakesNoSecond) {
  // Two pending expenses of one chain on the same date (as older data may
  // hold), and the February instance already there.
  auto first = post("/api/business/expenses", admin_, expense("pendiente", true));
  auto twin = post("/api/business/expenses", admin_, expense("pendiente", true));
  auto february = post("/api/business/expenses", admin_, expense("pendiente", true, "2026-02-28"));
  ASSERT_EQ(first.status, 200);
  ASSERT_EQ(twin.status, 200);
  ASSERT_EQ(february.status, 200);
  // Both completions find the February instance already there with the same amount, so neither
  // adds another.
  for (const auto& paid : {first, twin}) {
    auto answer = post("/api/business/expenses/" + std::to_string(paid.body["id"].get<std::int64_t>()) + "/complete",
                       admin_);
    ASSERT_EQ(answer.status, 200) << answer.body;
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM expenses WHERE expense_date = '2026-02-28'"), 1);
  EXPECT_EQ(expenses().size(), 3u);
  // A different amount is another chain.
  auto other = post("/api/business/expenses", admin_, [&] {
    json body = expense("pagado", true);
    body["amount"] = "1200000.51";
    return body;
  }());
  // A repeating expense created already paid makes its next instance at once. Its amount differs
  // by one cent, so the existing February row does not count as its instance, and February now
  // holds 2 rows.
  ASSERT_EQ(other.status, 200);
  EXPECT_EQ(count("SELECT COUNT(*) FROM expenses WHERE expense_date = '2026-02-28'"), 2);
}

TEST_F(BusinessRoutesTest, ExpensesAreListedUpdatedAndDeletedWithinTheirRules) {
  auto pending = post("/api/business/expenses", admin_, expense("pendiente", false, "2026-06-02"));
  auto later = post("/api/business/expenses", admin_, expense("pendiente", false, "2026-06-03"));
  auto overdue = post("/api/business/expenses", admin_, expense("pendiente", false, "2026-04-01"));
  auto paid = post("/api/business/expenses", admin_, expense("pagado", false, "2026-05-20"));
  // Reads the id of a created row from its answer.
  auto id = [](const Answer& a) { return a.body["id"].get<std::int64_t>(); };

  // Missions: pending and due by today + 5 days (June 2), overdue included.
  auto missions = get("/api/business/expenses/missions", operator_);
  ASSERT_EQ(missions.status, 200);
  ASSERT_EQ(missions.body.size(), 2u);
  // Today is 28 May, so the horizon is 2 June. The overdue 1 April comes first, then 2 June. 3
  // June and the paid row stay out.
  EXPECT_EQ(missions.body[0]["id"], id(overdue));
  EXPECT_EQ(missions.body[1]["id"], id(pending));

  auto listed = get("/api/business/expenses" + q(), admin_);
  ASSERT_EQ(listed.status, 200);
  std::vector<std::int64_t> order;
  for (const auto& row : listed.body) order.push_back(row["id"].get<std::int64_t>());
  // The full list runs newest expense date first: 3 June, 2 June, 20 May, 1 April.
  EXPECT_EQ(order, (std::vector<std::int64_t>{id(later), id(pending), id(paid), id(overdue)}));

  const std::string path = "/api/business/expenses/" + std::to_string(id(pending));
  // Marking it paid through PATCH changes the amount and status but keeps the concept.
  auto updated = patch(path, admin_, {{"amount", "99.90"}, {"status", "pagado"}});
  ASSERT_EQ(updated.status, 200) << updated.body;
  EXPECT_EQ(dec(updated.body["amount"]), money("99.90"));
  EXPECT_EQ(updated.body["concept"], "Arriendo");
  EXPECT_TRUE(updated.body["paid_at"].is_null());  // paid by an update: no stamp, no next instance
  // Once paid, the expense can no longer be modified.
  auto frozen = patch(path, admin_, {{"amount", "1"}});
  EXPECT_EQ(frozen.status, 400);
  EXPECT_EQ(frozen.body, json({{"detail", "No se puede modificar un gasto pagado"}}));
  // A null amount gives 422 even though the expense is paid, so the body's check runs before the
  // paid-expense rule.
  EXPECT_EQ(patch(path, admin_, {{"amount", nullptr}}).status, 422);

  // A paid expense can still be deleted, and the answer is the deleted row.
  auto deleted = del(path, admin_);
  ASSERT_EQ(deleted.status, 200);
  EXPECT_EQ(deleted.body["status"], "pagado");
  EXPECT_EQ(del(path, admin_).status, 404);
  // Four created, one deleted.
  EXPECT_EQ(expenses().size(), 3u);
}

TEST_F(BusinessRoutesTest, APaymentMayTakeThePendingAmountAndNotOneCentMore) {
  const auto supplier = insert_supplier(store_.store_id(), "Distribuidora Sur");
  auto payable = post("/api/business/payables", admin_,
                      {{"store_id", store_.store_id()}, {"supplier_id", supplier}, {"concept", "Pedido 17"},
                       {"original_amount", "100.00"}, {"due_date", "2026-06-15"}});
  ASSERT_EQ(payable.status, 200) << payable.body;
  EXPECT_EQ(payable.body["status"], "pendiente");
  EXPECT_EQ(dec(payable.body["paid_amount"]), money("0"));
  const std::string pay = "/api/business/payables/" + std::to_string(payable.body["id"].get<std::int64_t>()) +
                          "/payments";

  // 40 of 100 leaves 60, and the status becomes partial.
  auto part = post(pay, admin_, {{"amount", "40"}, {"payment_date", "2026-05-28"}});
  ASSERT_EQ(part.status, 200) << part.body;
  EXPECT_EQ(part.body["status"], "parcial");
  EXPECT_EQ(dec(part.body["pending_amount"]), money("60.00"));

  // One cent over the 60 pending is refused, and nothing is stored.
  auto over = post(pay, admin_, {{"amount", "60.01"}, {"payment_date", "2026-05-28"}});
  EXPECT_EQ(over.status, 400);
  EXPECT_EQ(over.body, json({{"detail", "El abono supera el saldo pendiente"}}));

  // Exactly the pending 60 settles the payable.
  auto rest = post(pay, admin_, {{"amount", "60"}, {"payment_date", "2026-05-28"}, {"notes", "Saldo"}});
  ASSERT_EQ(rest.status, 200) << rest.body;
  EXPECT_EQ(rest.body["status"], "pagada");
  EXPECT_EQ(dec(rest.body["pending_amount"]), money("0"));
  // Only the two accepted payments are stored.
  EXPECT_EQ(count("SELECT COUNT(*) FROM supplier_payments"), 2);

  auto listed = get("/api/business/payables", admin_);
  ASSERT_EQ(listed.status, 200);
  ASSERT_EQ(listed.body.size(), 1u);
  EXPECT_EQ(listed.body[0]["supplier_name"], "Distribuidora Sur");
  EXPECT_EQ(dec(listed.body[0]["paid_amount"]), money("100.00"));
  EXPECT_EQ(dec(listed.body[0]["pending_amount"]), money("0"));
}

TEST_F(BusinessRoutesTest, TheDiscountRuleIsRoundedBeforeItIsCheckedAndTheSalesEngineReadsIt) {
  auto initial = get("/api/business/sale-discount-rule", operator_);
  ASSERT_EQ(initial.status, 200);
  // These defaults are answered before any rule is saved.
  EXPECT_EQ(initial.body["discount_type"], "percentage");
  EXPECT_EQ(initial.body["reason"], "Promocion");
  EXPECT_EQ(initial.body["allow_multiple_discounts"], true);
  EXPECT_EQ(dec(initial.body["minimum_total"]), money("0"));

  // Each case is one PUT body with its expected status. The text is the refusal detail on failure,
  // or the stored discount_value on success.
  const struct {
    json body;
    int status;
    const char* detail_or_value;  // the refusal, or the stored discount_value
  } cases[] = {
      {{{"discount_type", "value"}, {"minimum_total", 50000}, {"discount_value", 60000}}, 400,
       "El descuento no puede superar el tope de venta"},
      {{{"discount_type", "value"}, {"minimum_total", 0}, {"discount_value", 60000}}, 200, "60000.00"},
      {{{"discount_type", "percentage"}, {"minimum_total", "1000"}, {"discount_value", 100.004}}, 200, "100.00"},
      {{{"discount_type", "percentage"}, {"minimum_total", "1000"}, {"discount_value", "100.005"}}, 400,
       "El porcentaje no puede superar 100"},
      {{{"discount_type", "fixed"}, {"discount_value", 5}}, 400, "Tipo de descuento invalido"},
      {{{"discount_value", -5}, {"minimum_total", ""}}, 200, "0.00"},
  };
  // A value of 60000 above minimum_total 50000 is refused, yet accepted when the minimum is 0.
  // 100.004 rounds to 100.00 and passes, while "100.005" rounds past 100 and fails. JSON numbers
  // and strings are both read. −5 with an empty minimum is stored as 0.00.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body.dump());
    auto answer = put("/api/business/sale-discount-rule", admin_, c.body);
    EXPECT_EQ(answer.status, c.status) << answer.body;
    if (c.status == 200) {
      EXPECT_EQ(answer.body["discount_value"], c.detail_or_value);
    } else {
      EXPECT_EQ(answer.body, json({{"detail", c.detail_or_value}}));
    }
  }
  // A discount that is not a number, or a date that does not parse, is a 422.
  EXPECT_EQ(put("/api/business/sale-discount-rule", admin_, {{"discount_value", "diez"}}).status, 422);
  EXPECT_EQ(put("/api/business/sale-discount-rule", admin_, {{"starts_at", "mañana"}}).status, 422);

  auto saved = put("/api/business/sale-discount-rule", admin_,
                   {{"discount_type", "percentage"}, {"minimum_total", "50000"}, {"discount_value", "10"},
                    {"reason", "Fin de mes"}, {"starts_at", "2026-05-01"}, {"ends_at", "2026-05-31"},
                    {"allow_multiple_discounts", false}});
  ASSERT_EQ(saved.status, 200) << saved.body;
  // Amounts are echoed as two-decimal text and dates as given.
  EXPECT_EQ(saved.body, json({{"minimum_total", "50000.00"}, {"discount_type", "percentage"},
                              {"discount_value", "10.00"}, {"reason", "Fin de mes"}, {"starts_at", "2026-05-01"},
                              {"ends_at", "2026-05-31"}, {"allow_multiple_discounts", false}}));
  EXPECT_EQ(get("/api/business/sale-discount-rule", operator_).body, saved.body);

  // What the sales engine takes off a sale under the stored rule.
  auto stored = store_.db().session()->scalar_text("SELECT value FROM app_settings WHERE key = ?",
                                                   {services::sale_discount_rule_key(store_.store_id())});
  // The stored rule applied to a 60000 sale on 28 May, inside its 1–31 May dates and above its
  // 50000 minimum, takes 10%, which is 6000.
  const auto [discount, reason] =
      services::automatic_discount_of_rule(stored, money("60000"), false, *core::parse_date("2026-05-28"));
  EXPECT_EQ(discount, money("6000"));
  EXPECT_EQ(reason, "Fin de mes");
  // With true in place of false, the same sale gets 0 under this rule, whose
  // allow_multiple_discounts is false.
  EXPECT_EQ(services::automatic_discount_of_rule(stored, money("60000"), true, *core::parse_date("2026-05-28")).first,
            money("0"));
}

TEST_F(BusinessRoutesTest, TheProfileShowsTheStoresOwnAddressBeforeTheSavedOne) {
  auto empty = get("/api/business/business-profile", operator_);
  ASSERT_EQ(empty.status, 200);
  // Before anything is saved, address and hours are empty text.
  EXPECT_EQ(empty.body["address"], "");
  EXPECT_EQ(empty.body["hours"], "");

  // A null category is stored and answered as empty text.
  auto saved = put("/api/business/business-profile" + q(), admin_,
                   {{"address", "Calle 10 # 4-20"}, {"hours", "8 a 20"}, {"category", nullptr}});
  ASSERT_EQ(saved.status, 200) << saved.body;
  EXPECT_EQ(saved.body["address"], "Calle 10 # 4-20");
  EXPECT_EQ(saved.body["hours"], "8 a 20");
  EXPECT_EQ(saved.body["category"], "");
  EXPECT_FALSE(saved.body["store_name"].get<std::string>().empty());
  // One settings row per field, keyed business_<store id>_…, three in all.
  EXPECT_EQ(count("SELECT COUNT(*) FROM app_settings WHERE key LIKE ? AND description = 'Datos del negocio'",
                  {"business_" + std::to_string(store_.store_id()) + "_%"}),
            3);

  // The store's own address, once set, is shown instead of the saved one.
  store_.db().execute("UPDATE stores SET address = 'Carrera 7 # 1-1' WHERE id = ?", {store_.store_id()});
  EXPECT_EQ(get("/api/business/business-profile", operator_).body["address"], "Carrera 7 # 1-1");
}

TEST_F(BusinessRoutesTest, AVisitMustBeLaterThanNowInLocalTime) {
  const auto supplier = insert_supplier(store_.store_id(), "Distribuidora Sur");
  // Now is 15:26:40 in Bogota (20:26:40 UTC).
  const struct {
    const char* visit_at;
    int status;
    const char* stored;
  } cases[] = {
      {"2026-05-28T15:25:40", 400, nullptr},                   // one minute ago, local
      {"2026-05-28T15:27:40", 200, "2026-05-28T15:27:40"},     // one minute ahead, local
      {"2026-05-28T20:25:40Z", 400, nullptr},                  // one minute ago, in UTC
      {"2026-05-28T20:27:40+00:00", 200, "2026-05-28T15:27:40"},
      {"2026-05-28T18:00:00+00:00", 400, nullptr},             // 13:00 local: a time ahead only if read as local
      {"2026-05-29T09:00:00-03:00", 200, "2026-05-29T07:00:00"},
  };
  // A time without an offset is local. Z and +00:00 are moved to Bogota (−5 h) before comparing
  // and storing. 09:00 at −03:00 is 12:00 UTC, stored as 07:00 local. 18:00 +00:00 is 13:00 local,
  // already past.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.visit_at);
    auto answer = post("/api/business/supplier-visits", admin_,
                       {{"store_id", store_.store_id()}, {"supplier_id", supplier}, {"visit_at", c.visit_at}});
    EXPECT_EQ(answer.status, c.status) << answer.body;
    if (c.stored) {
      EXPECT_EQ(answer.body["visit_at"], c.stored);
      EXPECT_EQ(answer.body["status"], "programada");
    } else {
      EXPECT_EQ(answer.body, json({{"detail", "La visita debe programarse en una fecha y hora futuras"}}));
    }
  }
  auto listed = get("/api/business/supplier-visits", operator_);
  ASSERT_EQ(listed.status, 200);
  // Three visits were accepted, and the last in the list is the latest, 07:00 on the 29th.
  ASSERT_EQ(listed.body.size(), 3u);
  EXPECT_EQ(listed.body[0]["supplier_name"], "Distribuidora Sur");
  EXPECT_EQ(listed.body[2]["visit_at"], "2026-05-29T07:00:00");
}

TEST_F(BusinessRoutesTest, AGoalSavedTwiceForAMonthKeepsOneRowWithTheSecondTarget) {
  auto first = put("/api/business/goals", admin_,
                   {{"store_id", store_.store_id()}, {"period_month", "2025-03"}, {"target_amount", "5000000"}});
  auto second = put("/api/business/goals", admin_,
                    {{"store_id", store_.store_id()}, {"period_month", "2025-03"}, {"target_amount", "7500000.25"}});
  ASSERT_EQ(first.status, 200) << first.body;
  ASSERT_EQ(second.status, 200) << second.body;
  // A second save for the same month updates the first row and keeps its id.
  EXPECT_EQ(second.body["id"], first.body["id"]);
  EXPECT_EQ(dec(second.body["target_amount"]), money("7500000.25"));
  EXPECT_EQ(count("SELECT COUNT(*) FROM business_goals"), 1);
  // A month without its zero, month 13, or a two-digit year are all refused.
  for (const char* month : {"2025-3", "2025-13", "25-03"}) {
    EXPECT_EQ(put("/api/business/goals", admin_,
                  {{"store_id", store_.store_id()}, {"period_month", month}, {"target_amount", "1"}})
                  .status,
              422)
        << month;
  }
}

TEST_F(BusinessRoutesTest, ALossTakesStockOnlyWhenTheStoreHoldsItAndWritesNoMovement) {
  std::int64_t unit_product = 0, bulk_product = 0, lot = 0;
  {
    auto s = store_.db().session();
    // The "UND" product is created with true, and the refusals below show it accepts only whole
    // quantities. The "KG" product takes fractions.
    unit_product = testing::insert_product(*s, "PERD-UND", "UND", true);
    bulk_product = testing::insert_product(*s, "PERD-KG", "KG");
    testing::insert_stock(*s, unit_product, store_.store_id(), "1");
    testing::insert_stock(*s, bulk_product, store_.store_id(), "3");
    // A lot of 1 unit, used to show a loss leaves lot quantities alone.
    lot = testing::insert_lot(*s, unit_product, store_.store_id(), "2026-12-31", "L1", "1");
    s->commit();
  }
  // Every loss names the operator as user_id while the administrator sends it.
  auto loss = [&](std::int64_t product, const json& quantity, const char* reason = "Producto roto") {
    return post("/api/business/losses", admin_,
                {{"store_id", store_.store_id()}, {"product_id", product}, {"quantity", quantity}, {"reason", reason},
                 {"amount", "3500"}, {"loss_date", "2026-05-28"}, {"user_id", store_.operator_id()}});
  };
  auto stock = [&](std::int64_t product) {
    return testing::stock_of(*store_.db().session(), product, store_.store_id());
  };
  const struct {
    std::int64_t product;
    json quantity;
    int status;
    const char* detail;
  } refused[] = {
      {unit_product, "2", 400, "Stock insuficiente para registrar la perdida"},
      {unit_product, "1.5", 400, "unit_quantity_must_be_integer"},
      {987654, "1", 400, "product_not_found"},
  };
  // Refused: 2 against a stock of 1, 1.5 of a whole-unit product, and an unknown product.
  for (const auto& c : refused) {
    auto answer = loss(c.product, c.quantity);
    EXPECT_EQ(answer.status, c.status) << answer.body;
    EXPECT_EQ(answer.body, json({{"detail", c.detail}}));
  }
  // The lowercase reason "robo" is refused with 422, while "Robo" passes in the role test and
  // "Producto roto" passes here.
  EXPECT_EQ(loss(unit_product, "1", "robo").status, 422);
  EXPECT_EQ(stock(unit_product), money("1"));

  // 3 − 2.5 leaves 0.5 kg.
  auto bulk = loss(bulk_product, "2.5");
  ASSERT_EQ(bulk.status, 200) << bulk.body;
  EXPECT_EQ(stock(bulk_product), money("0.5"));
  // Stock is raised to 2, above the lot's 1, so the whole stock can be lost.
  store_.db().execute("UPDATE inventory SET quantity = 2 WHERE product_id = ?", {unit_product});
  auto all = loss(unit_product, "2");
  ASSERT_EQ(all.status, 200) << all.body;
  EXPECT_EQ(dec(all.body["quantity"]), money("2"));
  EXPECT_EQ(all.body["user_id"], store_.operator_id());
  EXPECT_EQ(stock(unit_product), money("0"));
  // The lot keeps 1 though stock falls to 0, and no movement or sync row is written.
  EXPECT_EQ(testing::lot_quantity(*store_.db().session(), lot), money("1"));
  EXPECT_EQ(count("SELECT COUNT(*) FROM inventory_movements"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM sync_queue"), 0);
  // The recorder is the signed-in administrator; the operator is kept as data.
  EXPECT_EQ(audits(), (std::vector<std::pair<std::string, std::int64_t>>{{"loss.create", store_.admin_id()},
                                                                         {"loss.create", store_.admin_id()}}));

  // A loss with only a value, no product or quantity.
  auto value_only = post("/api/business/losses", admin_,
                         {{"store_id", store_.store_id()}, {"reason", "Consumo interno"}, {"amount", "800"},
                          {"loss_date", "2026-05-29"}});
  ASSERT_EQ(value_only.status, 200) << value_only.body;
  auto listed = get("/api/business/losses", admin_);
  ASSERT_EQ(listed.status, 200);
  ASSERT_EQ(listed.body.size(), 3u);
  // The value-only loss, latest both by id and by date, is listed first.
  EXPECT_EQ(listed.body[0]["id"], value_only.body["id"]);
}

TEST_F(BusinessRoutesTest, AMonthlyReminderWalksOneClampedMonthPerCompletion) {
  const struct {
    const char* due_at;
    std::vector<const char*> after;  // due_at after each completion
  } cases[] = {
      {"2027-01-31T10:00:00", {"2027-02-28T10:00:00", "2027-03-28T10:00:00"}},
      {"2028-01-31T10:00:00", {"2028-02-29T10:00:00", "2028-03-29T10:00:00"}},
      {"2026-12-15T18:30:00", {"2027-01-15T18:30:00"}},
  };
  // 31 January 2027 goes to 28 February (clamped), then 28 March, not 31: each step starts from
  // the stored, clamped date. In leap 2028, February allows the 29th.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.due_at);
    auto created = post("/api/business/reminders", admin_,
                        {{"store_id", store_.store_id()}, {"title", "Pagar arriendo"}, {"reminder_type", "pago"},
                         {"due_at", c.due_at}, {"repeat_monthly", true}});
    ASSERT_EQ(created.status, 200) << created.body;
    const std::string path =
        "/api/business/reminders/" + std::to_string(created.body["id"].get<std::int64_t>()) + "/complete";
    for (const char* expected : c.after) {
      auto done = post(path, operator_);
      ASSERT_EQ(done.status, 200) << done.body;
      EXPECT_EQ(done.body["due_at"], expected);
      EXPECT_EQ(done.body["status"], "pendiente");
    }
  }
  // A reminder that does not repeat becomes cumplido and keeps its due time.
  auto once = post("/api/business/reminders", admin_,
                   {{"store_id", store_.store_id()}, {"title", "Fumigar"}, {"reminder_type", "tarea"},
                    {"due_at", "2026-05-30T08:00:00"}});
  ASSERT_EQ(once.status, 200);
  auto done = post("/api/business/reminders/" + std::to_string(once.body["id"].get<std::int64_t>()) + "/complete",
                   operator_);
  EXPECT_EQ(done.body["status"], "cumplido");
  EXPECT_EQ(done.body["due_at"], "2026-05-30T08:00:00");
  // The three repeating reminders are still pending. The cumplido one is not listed, so 3 of the 4
  // appear.
  EXPECT_EQ(get("/api/business/reminders", operator_).body.size(), 3u);
}

TEST_F(BusinessRoutesTest, AReminderSixDaysAheadIsListedButIsNoMission) {
  // Now is 2026-05-28 15:26:40 local.
  const struct {
    const char* due_at;
    bool mission;
  } cases[] = {
      {"2026-06-03T15:26:40", false},  // six days ahead
      {"2026-06-02T15:26:40", true},   // five days ahead, to the second
      {"2026-06-02T15:26:41", false},  // just past the horizon
      {"2026-05-01T08:00:00", true},   // overdue
  };
  std::vector<std::int64_t> missions;
  for (const auto& c : cases) {
    auto created = post("/api/business/reminders", admin_,
                        {{"store_id", store_.store_id()}, {"title", c.due_at}, {"reminder_type", "tarea"},
                         {"due_at", c.due_at}});
    ASSERT_EQ(created.status, 200) << created.body;
    if (c.mission) missions.push_back(created.body["id"].get<std::int64_t>());
  }
  auto listed = get("/api/business/reminders", operator_);
  auto found = get("/api/business/reminders/missions" + q(), operator_);
  ASSERT_EQ(listed.status, 200);
  ASSERT_EQ(found.status, 200);
  EXPECT_EQ(listed.body.size(), 4u);
  std::vector<std::int64_t> ids;
  for (const auto& row : found.body) ids.push_back(row["id"].get<std::int64_t>());
  // Missions run from now to exactly five days ahead, to the second. The overdue 1 May comes
  // first, then 2 June 15:26:40; 15:26:41 is out.
  EXPECT_EQ(ids, (std::vector<std::int64_t>{missions[1], missions[0]}));
}

}  // namespace
}  // namespace tikro::api
