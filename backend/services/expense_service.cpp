/*
 * Reads and writes one store's expense rows through the database session; every statement filters
 * on the service's store id, so rows of other stores read as missing. Each write runs inside
 * own_unit_of_work and commits before it returns. Paying a repeating expense, either by creating
 * it as paid or through complete, takes the store lock and then calls ensure_next_instance. That
 * call inserts next month's pending copy unless an identical pending one already exists. create
 * and complete add audit records under actor_id_; update and remove add none.
 */
#include "backend/services/expense_service.hpp"

#include <chrono>

#include <nlohmann/json.hpp>

#include "backend/core/error.hpp"
#include "backend/core/money.hpp"
#include "backend/services/audit.hpp"
#include "backend/services/business_calendar.hpp"
#include "backend/services/supplier_service.hpp"
#include "backend/services/unit_of_work.hpp"

namespace tikro::services {
namespace {

using core::refuse;

// Shared by every SELECT here; expense_from_row reads these columns by name, so any column it
// reads must be listed here too.
constexpr const char* kExpenseColumns =
    "id, store_id, user_id, supplier_id, category, concept, amount, expense_date, attachment, status, repeat_monthly,"
    " paid_at, created_at, updated_at";

Expense expense_from_row(const db::Row& row) {
  return {row.get_int("id"),
          row.get_int("store_id"),
          row.optional_int("user_id"),
          row.optional_int("supplier_id"),
          row.get_text("category"),
          row.get_text("concept"),
          row.get_decimal("amount", core::kMoneyScale),
          row.get_date("expense_date"),
          row.optional_text("attachment"),
          row.get_text("status"),
          row.get_bool("repeat_monthly"),
          row.optional_datetime("paid_at"),
          row.get_datetime("created_at"),
          row.get_datetime("updated_at")};
}

// Audit payload of create and complete: the concept, and the amount as fixed-point text at the
// money scale.
nlohmann::json expense_audit(const Expense& expense) {
  return {{"concept", expense.concept_text}, {"amount", expense.amount.to_fixed(core::kMoneyScale)}};
}

}  // namespace

std::optional<Expense> ExpenseService::find(std::int64_t expense_id) {
  // Filtering on store_id as well as id makes another store's expense look absent, so require
  // refuses it with kExpenseNotFound.
  auto row = session_.query_one(std::string("SELECT ") + kExpenseColumns + " FROM expenses WHERE id = ? AND store_id = ?",
                                {expense_id, store_id_});
  if (!row) return std::nullopt;
  return expense_from_row(*row);
}

Expense ExpenseService::require(std::int64_t expense_id) {
  auto expense = find(expense_id);
  if (!expense) refuse(kExpenseNotFound);
  return *expense;
}

std::vector<Expense> ExpenseService::list() {
  std::vector<Expense> out;
  for (const auto& row : session_.query(std::string("SELECT ") + kExpenseColumns +
                                            " FROM expenses WHERE store_id = ? ORDER BY expense_date DESC, id DESC",
                                        {store_id_})) {
    out.push_back(expense_from_row(row));
  }
  return out;
}

void ExpenseService::ensure_next_instance(const Expense& paid) {
  const core::Date next = next_monthly_date(paid.expense_date);
  // The chain is matched by category, concept, amount, next date, pending status and the repeat
  // flag; user and supplier are not compared. Both callers hold the store lock, so a second
  // request cannot slip between this check and the insert below.
  if (session_.scalar_int(
          "SELECT id FROM expenses WHERE store_id = ? AND category = ? AND concept = ? AND amount = ?"
          " AND expense_date = ? AND status = ? AND repeat_monthly = TRUE",
          {store_id_, paid.category, paid.concept_text, paid.amount, next, kExpensePending})) {
    return;
  }
  const core::UtcTime now = core::utc_now();
  // The new instance copies user, supplier, category, concept and amount, starts pending and
  // repeating, and has no attachment or paid_at.
  session_.execute(
      "INSERT INTO expenses (store_id, user_id, supplier_id, category, concept, amount, expense_date, attachment,"
      " status, repeat_monthly, paid_at, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, NULL, ?, TRUE, NULL, ?, ?)",
      {store_id_, paid.user_id, paid.supplier_id, paid.category, paid.concept_text, paid.amount, next, kExpensePending, now,
       now});
}

Expense ExpenseService::create(const ExpenseCreate& data) {
  return own_unit_of_work(session_, [&] {
    // References are checked before any write, so a user or supplier of another store leaves
    // nothing behind.
    if (data.user_id) require_store_user(session_, store_id_, *data.user_id);
    if (data.supplier_id) require_store_supplier(session_, store_id_, *data.supplier_id);
    const bool paid = data.status == kExpensePaid;
    // The store lock keeps one pending instance per chain when two
    // requests make the same instance at once.
    if (paid && data.repeat_monthly) session_.lock_store(store_id_);
    const core::UtcTime now = core::utc_now();
    const std::optional<core::UtcTime> paid_at = paid ? std::optional(local_wall_clock_now()) : std::nullopt;
    const std::int64_t id = session_.insert_returning_id(
        "INSERT INTO expenses (store_id, user_id, supplier_id, category, concept, amount, expense_date, attachment,"
        " status, repeat_monthly, paid_at, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        {store_id_, data.user_id, data.supplier_id, data.category, data.concept_text, data.amount, data.expense_date,
         data.attachment, data.status, data.repeat_monthly, paid_at, now, now});
    // Read back so that the returned expense, and the date the next instance is computed from, are
    // what the database stored.
    Expense expense = require(id);
    if (paid && data.repeat_monthly) ensure_next_instance(expense);
    add_audit(session_, "expense.create", "expense", std::nullopt, actor_id_, store_id_, expense_audit(expense));
    session_.commit();
    return expense;
  });
}

Expense ExpenseService::update(std::int64_t expense_id, const ExpenseUpdate& data) {
  return own_unit_of_work(session_, [&] {
    const Expense current = require(expense_id);
    // Checked before any statement is built, so a paid expense is never touched, not even its
    // updated_at.
    if (current.status == kExpensePaid) refuse(kPaidExpenseFrozen);
    std::string sets;
    db::Params params;
    // Each present field appends "column = ?, " and pushes its value, so placeholders and params
    // stay in step. With category and amount given, the statement reads SET category = ?, amount =
    // ?, updated_at = ?, and params are category, amount, now, id, store id. With no field given,
    // only updated_at changes.
    auto set = [&](const char* column, db::Param value) {
      sets += column;
      sets += " = ?, ";
      params.push_back(std::move(value));
    };
    if (data.category) set("category", *data.category);
    if (data.concept_text) set("concept", *data.concept_text);
    if (data.amount) set("amount", *data.amount);
    if (data.expense_date) set("expense_date", *data.expense_date);
    if (data.status) set("status", *data.status);
    if (data.repeat_monthly) set("repeat_monthly", *data.repeat_monthly);
    // These three must follow the SET values in this order, matching updated_at, id and store_id
    // in the statement.
    params.push_back(core::utc_now());
    params.push_back(expense_id);
    params.push_back(store_id_);
    session_.execute("UPDATE expenses SET " + sets + "updated_at = ? WHERE id = ? AND store_id = ?", params);
    Expense updated = require(expense_id);
    session_.commit();
    return updated;
  });
}

std::vector<Expense> ExpenseService::missions() {
  // If today is day 10 of a month, the horizon is day 15; every pending expense dated on or before
  // it, overdue ones included, is listed.
  const core::Date horizon{std::chrono::sys_days(core::local_today()) + std::chrono::days(kMissionDaysAhead)};
  std::vector<Expense> out;
  for (const auto& row : session_.query(std::string("SELECT ") + kExpenseColumns +
                                            " FROM expenses WHERE store_id = ? AND status = ? AND expense_date <= ?"
                                            " ORDER BY expense_date, id",
                                        {store_id_, kExpensePending, horizon})) {
    out.push_back(expense_from_row(row));
  }
  return out;
}

Expense ExpenseService::complete(std::int64_t expense_id, std::optional<std::int64_t> user_id) {
  return own_unit_of_work(session_, [&] {
    if (user_id) require_store_user(session_, store_id_, *user_id);
    // Taken before the update, so the payment and ensure_next_instance's check-then-insert run as
    // one step against other writers of this store.
    session_.lock_store(store_id_);
    const core::UtcTime now = core::utc_now();
    const core::UtcTime paid_at = local_wall_clock_now();
    // Only a pending expense changes: of two completions at once, one pays it
    // and the other finds it paid.
    const std::int64_t changed =
        user_id ? session_.execute(
                      "UPDATE expenses SET status = ?, paid_at = ?, user_id = ?, updated_at = ?"
                      " WHERE id = ? AND store_id = ? AND status <> ?",
                      {kExpensePaid, paid_at, *user_id, now, expense_id, store_id_, kExpensePaid})
                : session_.execute(
                      "UPDATE expenses SET status = ?, paid_at = ?, updated_at = ?"
                      " WHERE id = ? AND store_id = ? AND status <> ?",
                      {kExpensePaid, paid_at, now, expense_id, store_id_, kExpensePaid});
    // An unknown or foreign id also changes 0 rows; require then refuses kExpenseNotFound instead
    // of the id being treated as already paid.
    Expense expense = require(expense_id);
    if (changed == 0) {  // already paid: unchanged, and no audit
      session_.commit();
      return expense;
    }
    // Built from the updated row, so the next instance inherits the user set by this payment.
    if (expense.repeat_monthly) ensure_next_instance(expense);
    add_audit(session_, "expense.pay", "expense", expense.id, actor_id_, store_id_, expense_audit(expense));
    session_.commit();
    return expense;
  });
}

Expense ExpenseService::remove(std::int64_t expense_id) {
  return own_unit_of_work(session_, [&] {
    Expense expense = require(expense_id);
    // Only this row is deleted: a next instance already made for a repeating expense stays, and no
    // audit is written.
    session_.execute("DELETE FROM expenses WHERE id = ? AND store_id = ?", {expense_id, store_id_});
    session_.commit();
    return expense;
  });
}

}  // namespace tikro::services
