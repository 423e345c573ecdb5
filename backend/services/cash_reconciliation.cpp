/*
 * Computes and records per-user cash counts on a store's open register. figures sums one user's
 * sales, refunds and cash movements on that register into a preview. preview exposes it after the
 * store check. record recomputes it under the store lock, compares it with the counted cash, then
 * inserts a row, adds an audit entry and reads the row back. users and list report whom to count
 * and the past counts. A caller who is not an administrator is narrowed to themselves through
 * counted_user before any figures are read.
 */
#include "backend/services/cash_reconciliation.hpp"

#include <stdexcept>

#include "backend/core/error.hpp"
#include "backend/core/money.hpp"
#include "backend/services/audit.hpp"
#include "backend/services/refunded_cash.hpp"
#include "backend/services/unit_of_work.hpp"

namespace tikro::services {

using core::kMoneyScale;
using core::refuse;

namespace {

// record and list append their own WHERE clause. Columns carry the c. prefix because both joined
// users tables also have id columns.
constexpr std::string_view kReconciliationSelect = R"sql(
    SELECT c.id, c.store_id, c.cash_register_id, c.user_id, c.performed_by_id, c.expected_cash, c.counted_cash,
           c.difference, c.sales_cash, c.sales_transfer, c.sales_credit, c.sales_mixed, c.refunds_cash,
           c.tickets_count, c.notes, c.status, c.sync_status, c.created_at, c.updated_at,
           counted.full_name AS user_name, counter.full_name AS performed_by_name
    FROM cash_reconciliations c
    LEFT JOIN users counted ON counted.id = c.user_id
    LEFT JOIN users counter ON counter.id = c.performed_by_id)sql";

// Money columns are read at money scale; notes and both joined names may be null.
CashReconciliation reconciliation_from_row(const db::Row& row) {
  CashReconciliation r;
  r.id = row.get_int("id");
  r.store_id = row.get_int("store_id");
  r.cash_register_id = row.get_int("cash_register_id");
  r.user_id = row.get_int("user_id");
  r.performed_by_id = row.get_int("performed_by_id");
  r.expected_cash = row.get_decimal("expected_cash", kMoneyScale);
  r.counted_cash = row.get_decimal("counted_cash", kMoneyScale);
  r.difference = row.get_decimal("difference", kMoneyScale);
  r.sales_cash = row.get_decimal("sales_cash", kMoneyScale);
  r.sales_transfer = row.get_decimal("sales_transfer", kMoneyScale);
  r.sales_credit = row.get_decimal("sales_credit", kMoneyScale);
  r.sales_mixed = row.get_decimal("sales_mixed", kMoneyScale);
  r.refunds_cash = row.get_decimal("refunds_cash", kMoneyScale);
  r.tickets_count = row.get_int("tickets_count");
  r.notes = row.optional_text("notes");
  r.status = row.get_text("status");
  r.sync_status = row.get_text("sync_status");
  r.user_name = row.optional_text("user_name");
  r.performed_by_name = row.optional_text("performed_by_name");
  r.created_at = row.get_datetime("created_at");
  r.updated_at = row.get_datetime("updated_at");
  return r;
}

// No caller counts in another store than its own.
void require_counting_store(const CashActor& actor, std::int64_t store_id) {
  if (actor.store_id != store_id) refuse(kCashStoreNotAuthorized);
}

// Who is counted: the caller itself unless it is an administrator.
std::int64_t counted_user(const CashActor& actor, std::int64_t user_id) {
  return actor.is_admin ? user_id : actor.user_id;
}

}  // namespace

std::vector<CashReconciliationUser> CashReconciliationService::users(const CashActor& actor, std::int64_t store_id) {
  require_counting_store(actor, store_id);
  std::vector<CashReconciliationUser> users;
  // A non-administrator gets only their own row, with no check for an open register. The list is
  // empty when that user row is missing.
  if (!actor.is_admin) {
    auto row = session_.query_one("SELECT id, full_name, username FROM users WHERE id = ?", {actor.user_id});
    if (row) users.push_back({row->get_int("id"), row->get_text("full_name"), row->get_text("username")});
    return users;
  }
  // An administrator gets an empty list when the store has no open register.
  const auto open = CashService(session_).open_register(store_id);
  if (!open) return users;
  // EXISTS lists each user once, however many sales they made on the register.
  for (const db::Row& row : session_.query(R"sql(
    SELECT u.id, u.full_name, u.username FROM users u
    WHERE EXISTS (SELECT 1 FROM sales s WHERE s.user_id = u.id AND s.cash_register_id = ?)
    ORDER BY u.full_name, u.id)sql",
                                           {open->id})) {
    users.push_back({row.get_int("id"), row.get_text("full_name"), row.get_text("username")});
  }
  return users;
}

CashReconciliationPreview CashReconciliationService::figures(std::int64_t store_id, std::int64_t user_id) {
  // Filtering by store refuses a user of another store with kCashUserNotFound before any register
  // is looked at.
  const auto name = session_.query_one("SELECT full_name FROM users WHERE id = ? AND store_id = ?", {user_id, store_id});
  if (!name) refuse(kCashUserNotFound);
  const core::Decimal zero(0, kMoneyScale);
  // Every sum starts at 0 at money scale, so a user with no sales still reports 0.00 amounts.
  CashReconciliationPreview p{std::nullopt, user_id, name->get_text("full_name"), zero, zero, zero, zero, zero, zero,
                              0, std::nullopt};
  p.cash_register = CashService(session_).open_register(store_id);
  // A missing register yields zeros and a note, not a refusal. record then refuses through its
  // register comparison.
  if (!p.cash_register) {
    p.note = std::string(kNoOpenRegisterNote);
    return p;
  }
  const std::int64_t register_id = p.cash_register->id;

  for (const db::Row& row : session_.query(R"sql(
    SELECT payment_method, total, cash_received, transfer_received FROM sales
    WHERE cash_register_id = ? AND user_id = ?)sql",
                                           {register_id, user_id})) {
    // Cash and transfer come from the received columns whatever the method, while credit and mixed
    // sales add their whole total. For example, a mixed sale of 100 paid 60 in cash and 40 by
    // transfer adds 60, 40 and 100.
    p.sales_cash += row.get_decimal("cash_received", kMoneyScale);
    p.sales_transfer += row.get_decimal("transfer_received", kMoneyScale);
    const std::string method = row.get_text("payment_method");
    if (method == "credit") p.sales_credit += row.get_decimal("total", kMoneyScale);
    if (method == "mixed") p.sales_mixed += row.get_decimal("total", kMoneyScale);
    ++p.tickets_count;
  }
  // Passing the user limits the refunded cash to this user's sales on the register.
  p.refunds_cash = refunded_cash(session_, register_id, user_id);

  core::Decimal cash_in = zero, cash_out = zero;
  for (const db::Row& row : session_.query(
           "SELECT movement_type, amount FROM cash_movements WHERE cash_register_id = ? AND user_id = ?",
           {register_id, user_id})) {
    const core::Decimal amount = row.get_decimal("amount", kMoneyScale);
    const std::string type = row.get_text("movement_type");
    // Movement types other than these two are ignored.
    if (type == kCashIn) cash_in += amount;
    if (type == kCashOut) cash_out += amount;
  }
  // Only the register's holder starts from the opening amount. For example, opening 100, cash
  // sales 250, in 20, out 10 and refunds 30 give 330 for the holder; another cashier with only 80
  // in cash sales expects 80.
  const core::Decimal base = p.cash_register->user_id == user_id ? p.cash_register->opening_amount : zero;
  p.expected_cash = base + p.sales_cash + cash_in - cash_out - p.refunds_cash;
  // Sets the note only when there are mixed sales, because the cash part of those sales needs a
  // manual check.
  if (p.sales_mixed.sign() > 0) p.note = std::string(kMixedSalesNote);
  return p;
}

CashReconciliationPreview CashReconciliationService::preview(const CashActor& actor, std::int64_t store_id,
                                                             std::int64_t user_id) {
  require_counting_store(actor, store_id);
  // The user is replaced before figures runs, so a non-administrator never sees another user's
  // numbers.
  return figures(store_id, counted_user(actor, user_id));
}

CashReconciliation CashReconciliationService::record(const CashActor& actor,
                                                     const CashReconciliationCreate& request) {
  require_counting_store(actor, request.store_id);
  return own_unit_of_work(session_, [&] {
    // Closing takes the same lock: no count lands on a register just closed.
    session_.lock_store(request.store_id);
    const auto named = CashService(session_).find_register(request.cash_register_id);
    // The named register must exist, belong to the request's store and still be open.
    if (!named || named->store_id != request.store_id || named->status != kRegisterOpen) {
      refuse(kCashRegisterNotOpen);
    }
    const std::int64_t user_id = counted_user(actor, request.user_id);
    const CashReconciliationPreview p = figures(request.store_id, user_id);
    // figures always uses the store's newest open register. If that is not the named one, the
    // count is refused rather than recorded against a different register.
    if (!p.cash_register || p.cash_register->id != named->id) refuse(kCashRegisterChanged);

    // Rounds half-even at money scale: 10.125 becomes 10.12 and 10.135 becomes 10.14.
    const core::Decimal counted = request.counted_cash.round_to_scale(kMoneyScale, core::Rounding::HalfEven);
    // A positive difference means more cash was counted than expected.
    const core::Decimal difference = counted - p.expected_cash;
    const core::UtcTime now = core::utc_now();
    // The status depends only on whether the difference is exactly zero; the sync status is always
    // written as 'pending'.
    const std::int64_t id = session_.insert_returning_id(R"sql(
      INSERT INTO cash_reconciliations (store_id, cash_register_id, user_id, performed_by_id, expected_cash,
                                        counted_cash, difference, sales_cash, sales_transfer, sales_credit,
                                        sales_mixed, refunds_cash, tickets_count, notes, status, sync_status,
                                        created_at, updated_at)
      VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 'pending', ?, ?))sql",
                                                         {request.store_id, named->id, user_id, actor.user_id,
                                                          p.expected_cash, counted, difference, p.sales_cash,
                                                          p.sales_transfer, p.sales_credit, p.sales_mixed,
                                                          p.refunds_cash, p.tickets_count, request.notes,
                                                          difference.is_zero() ? kReconciliationSquare
                                                                               : kReconciliationWithDifference,
                                                          now, now});
    // The audit entry has no entity id and holds only the counted user and the difference.
    add_audit(session_, "cash.reconciliation", "cash_reconciliation", std::nullopt, actor.user_id, request.store_id,
              {{"user_id", user_id}, {"difference", difference.to_string()}});
    // Reading back through the shared select also fills in both full names.
    auto row = session_.query_one(std::string(kReconciliationSelect) + " WHERE c.id = ?", {id});
    if (!row) throw std::logic_error("a cash count just written could not be read back");
    CashReconciliation stored = reconciliation_from_row(*row);
    // Commits only after the read-back, so a failed read throws before anything is committed.
    session_.commit();
    return stored;
  });
}

std::vector<CashReconciliation> CashReconciliationService::list(const CashActor& actor, std::int64_t store_id,
                                                                std::optional<std::int64_t> user_id) {
  require_counting_store(actor, store_id);
  // An administrator who names no user lists every count of the store; anyone else always gets
  // only their own counts.
  const std::optional<std::int64_t> counted = actor.is_admin ? user_id : std::optional<std::int64_t>(actor.user_id);
  db::Params params{store_id};
  std::string sql = std::string(kReconciliationSelect) + " WHERE c.store_id = ?";
  if (counted) {
    sql += " AND c.user_id = ?";
    params.push_back(*counted);
  }
  // The limit is appended as a literal number, not bound as a parameter.
  sql += " ORDER BY c.created_at DESC, c.id DESC LIMIT " + std::to_string(kReconciliationListLimit);
  std::vector<CashReconciliation> list;
  for (const db::Row& row : session_.query(sql, params)) list.push_back(reconciliation_from_row(row));
  return list;
}

}  // namespace tikro::services
