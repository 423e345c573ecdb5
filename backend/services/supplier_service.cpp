/*
 * Reads and writes a store's suppliers, supplier visits and supplier payables, filtering or
 * stamping each row with the store id the service holds. Each listing selects a shared column list
 * and turns rows into structs with a per-table mapper. Each write runs inside own_unit_of_work: it
 * inserts, re-reads the new row through the same columns and mapper, and commits only after that.
 * The free require_ functions check that a supplier or user belongs to a store before anything is
 * written. Paying locks the payable's row, checks the amount against what is left, records the
 * payment and updates the paid total and status.
 */
#include "backend/services/supplier_service.hpp"

#include "backend/core/error.hpp"
#include "backend/core/money.hpp"
#include "backend/services/business_calendar.hpp"
#include "backend/services/unit_of_work.hpp"

namespace tikro::services {
namespace {

using core::refuse;

// Shared by each listing and by the re-read after an insert, so a created row comes back exactly
// as the listing shows it. The visit and payable lists join suppliers for the name.
constexpr const char* kSupplierColumns =
    "id, store_id, name, contact_name, phone, email, notes, is_active, created_at, updated_at";
constexpr const char* kVisitColumns =
    "v.id, v.store_id, v.supplier_id, v.visit_at, v.notes, v.status, v.created_at, v.updated_at, s.name AS supplier_name";
constexpr const char* kPayableColumns =
    "p.id, p.store_id, p.supplier_id, p.concept, p.original_amount, p.paid_amount, p.due_date, p.status, p.created_at,"
    " p.updated_at, s.name AS supplier_name";

// Brace initialisation fills Supplier in declaration order, so these reads must follow the
// struct's field order.
Supplier supplier_from_row(const db::Row& row) {
  return {row.get_int("id"),
          row.get_int("store_id"),
          row.get_text("name"),
          row.optional_text("contact_name"),
          row.optional_text("phone"),
          row.optional_text("email"),
          row.optional_text("notes"),
          row.get_bool("is_active"),
          row.get_datetime("created_at"),
          row.get_datetime("updated_at")};
}

SupplierVisit visit_from_row(const db::Row& row) {
  return {row.get_int("id"),          row.get_int("store_id"),           row.get_int("supplier_id"),
          row.get_datetime("visit_at"), row.optional_text("notes"),        row.get_text("status"),
          row.get_text("supplier_name"), row.get_datetime("created_at"), row.get_datetime("updated_at")};
}

// Money columns are read at the money scale; a missing due date stays empty.
Payable payable_from_row(const db::Row& row) {
  return {row.get_int("id"),
          row.get_int("store_id"),
          row.get_int("supplier_id"),
          row.get_text("concept"),
          row.get_decimal("original_amount", core::kMoneyScale),
          row.get_decimal("paid_amount", core::kMoneyScale),
          row.optional_date("due_date"),
          row.get_text("status"),
          row.get_text("supplier_name"),
          row.get_datetime("created_at"),
          row.get_datetime("updated_at")};
}

}  // namespace

// Matching on both id and store_id makes another store's supplier indistinguishable from a missing
// one.
void require_store_supplier(db::Session& session, std::int64_t store_id, std::int64_t supplier_id) {
  if (!session.scalar_int("SELECT id FROM suppliers WHERE id = ? AND store_id = ?", {supplier_id, store_id})) {
    refuse(kSupplierNotFound);
  }
}

void require_store_user(db::Session& session, std::int64_t store_id, std::int64_t user_id) {
  if (!session.scalar_int("SELECT id FROM users WHERE id = ? AND store_id = ?", {user_id, store_id})) {
    refuse(kStoreUserNotFound);
  }
}

// Each side is rounded before subtracting: 100.005 and 40.004 become 100.01 and 40.00, leaving
// 60.01.
core::Decimal Payable::pending_amount() const {
  return core::round_half_away_from_zero(original_amount, core::kMoneyScale) -
         core::round_half_away_from_zero(paid_amount, core::kMoneyScale);
}

std::vector<Supplier> SupplierService::list_suppliers() {
  std::vector<Supplier> out;
  // Only active suppliers, by name with id breaking ties.
  for (const auto& row : session_.query(std::string("SELECT ") + kSupplierColumns +
                                            " FROM suppliers WHERE store_id = ? AND is_active = TRUE ORDER BY name, id",
                                        {store_id_})) {
    out.push_back(supplier_from_row(row));
  }
  return out;
}

Supplier SupplierService::create_supplier(const SupplierCreate& data) {
  // A refusal or failure inside the lambda leaves before commit, and the unit of work rolls the
  // session back.
  return own_unit_of_work(session_, [&] {
    const core::UtcTime now = core::utc_now();
    const std::int64_t id = session_.insert_returning_id(
        "INSERT INTO suppliers (store_id, name, contact_name, phone, email, notes, is_active, created_at, updated_at)"
        " VALUES (?, ?, ?, ?, ?, ?, TRUE, ?, ?)",
        {store_id_, data.name, data.contact_name, data.phone, data.email, data.notes, now, now});
    auto row = session_.query_one(std::string("SELECT ") + kSupplierColumns + " FROM suppliers WHERE id = ?", {id});
    Supplier supplier = supplier_from_row(*row);
    session_.commit();
    return supplier;
  });
}

std::vector<SupplierVisit> SupplierService::list_visits() {
  std::vector<SupplierVisit> out;
  // Every visit of the store, past or future, oldest first.
  for (const auto& row : session_.query(std::string("SELECT ") + kVisitColumns +
                                            " FROM supplier_visits v JOIN suppliers s ON s.id = v.supplier_id"
                                            " WHERE v.store_id = ? ORDER BY v.visit_at, v.id",
                                        {store_id_})) {
    out.push_back(visit_from_row(row));
  }
  return out;
}

SupplierVisit SupplierService::schedule_visit(const SupplierVisitCreate& data) {
  return own_unit_of_work(session_, [&] {
    // The supplier is checked before the time is parsed, so an unknown supplier is reported first.
    require_store_supplier(session_, store_id_, data.supplier_id);
    const auto visit_at = wall_clock_of_iso(data.visit_at);
    // A visit_at that does not parse also gives kVisitNotInFuture, and a time equal to now is
    // refused too.
    if (!visit_at || *visit_at <= local_wall_clock_now()) refuse(kVisitNotInFuture);
    const core::UtcTime now = core::utc_now();
    const std::int64_t id = session_.insert_returning_id(
        "INSERT INTO supplier_visits (store_id, supplier_id, visit_at, notes, status, created_at, updated_at)"
        " VALUES (?, ?, ?, ?, ?, ?, ?)",
        {store_id_, data.supplier_id, *visit_at, data.notes, kVisitScheduled, now, now});
    auto row = session_.query_one(std::string("SELECT ") + kVisitColumns +
                                      " FROM supplier_visits v JOIN suppliers s ON s.id = v.supplier_id WHERE v.id = ?",
                                  {id});
    SupplierVisit visit = visit_from_row(*row);
    session_.commit();
    return visit;
  });
}

std::vector<Payable> SupplierService::list_payables() {
  std::vector<Payable> out;
  // Rows without a due date sort first (0 before 1), then by due date, and within equal dates the
  // newest id first.
  for (const auto& row :
       session_.query(std::string("SELECT ") + kPayableColumns +
                          " FROM supplier_payables p JOIN suppliers s ON s.id = p.supplier_id WHERE p.store_id = ?"
                          " ORDER BY CASE WHEN p.due_date IS NULL THEN 0 ELSE 1 END, p.due_date, p.id DESC",
                      {store_id_})) {
    out.push_back(payable_from_row(row));
  }
  return out;
}

Payable SupplierService::create_payable(const PayableCreate& data) {
  return own_unit_of_work(session_, [&] {
    require_store_supplier(session_, store_id_, data.supplier_id);
    const core::UtcTime now = core::utc_now();
    const std::int64_t id = session_.insert_returning_id(
        "INSERT INTO supplier_payables (store_id, supplier_id, concept, original_amount, paid_amount, due_date, status,"
        " created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
        {store_id_, data.supplier_id, data.concept_text, data.original_amount, core::Decimal(0, core::kMoneyScale),
         data.due_date, kPayablePending, now, now});
    auto row = session_.query_one(std::string("SELECT ") + kPayableColumns +
                                      " FROM supplier_payables p JOIN suppliers s ON s.id = p.supplier_id WHERE p.id = ?",
                                  {id});
    Payable payable = payable_from_row(*row);
    session_.commit();
    return payable;
  });
}

PaymentResult SupplierService::pay(std::int64_t payable_id, const PaymentCreate& data) {
  return own_unit_of_work(session_, [&] {
    // The no-op update locks the row: two payments at once add up instead of
    // both passing the check against the same remainder.
    if (session_.execute("UPDATE supplier_payables SET id = id WHERE id = ? AND store_id = ?",
                         {payable_id, store_id_}) == 0) {
      // Zero changed rows covers both a missing payable and one of another store.
      refuse(kPayableNotFound);
    }
    // Read after the lock, so paid_amount includes any payment committed before this one got the
    // row.
    auto row = session_.query_one(std::string("SELECT ") + kPayableColumns +
                                      " FROM supplier_payables p JOIN suppliers s ON s.id = p.supplier_id WHERE p.id = ?",
                                  {payable_id});
    if (!row) refuse(kPayableNotFound);
    const Payable payable = payable_from_row(*row);
    // Compared unrounded: with 100.00 owed and 60.00 paid, 40.00 is accepted and 40.01 refused.
    if (data.amount > payable.original_amount - payable.paid_amount) refuse(kPaymentOverPending);

    const core::UtcTime now = core::utc_now();
    const std::int64_t payment_id = session_.insert_returning_id(
        "INSERT INTO supplier_payments (payable_id, amount, payment_date, notes, created_at, updated_at)"
        " VALUES (?, ?, ?, ?, ?, ?)",
        {payable_id, data.amount, data.payment_date, data.notes, now, now});
    const core::Decimal paid = payable.paid_amount + data.amount;
    // Reaching or passing the original amount marks it paid, anything less partial. On 100.00 with
    // 60.00 paid, adding 40.00 gives paid and adding 20.00 gives partial.
    const std::string_view status = paid >= payable.original_amount ? kPayablePaid : kPayablePartial;
    session_.execute("UPDATE supplier_payables SET paid_amount = ?, status = ?, updated_at = ? WHERE id = ?",
                     {paid, status, now, payable_id});
    // The pending amount returned is rounded to cents, half away from zero, as pending_amount
    // does.
    PaymentResult result{payment_id, std::string(status),
                         core::round_half_away_from_zero(payable.original_amount - paid, core::kMoneyScale)};
    session_.commit();
    return result;
  });
}

}  // namespace tikro::services
