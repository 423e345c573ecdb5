/*
 * Keeps customer records, optionally scoped to one store, and derives each customer's credit
 * balance, earliest due date and status from the sales that still owe (credit_balance > 0),
 * rewriting the customer row only when those figures change. Listing, creating, updating and
 * paying run inside own_unit_of_work and commit; history only reads. Refusals are raised through
 * core::refuse with the customer codes. store_condition appends a store filter and pushes its
 * parameter at the same time, so it must be called at the point where its placeholder falls in the
 * SQL being built.
 */
#include "backend/services/customer_service.hpp"

#include <algorithm>
#include <map>

#include "backend/core/error.hpp"
#include "backend/core/utf8.hpp"
#include "backend/database/database_error.hpp"
#include "backend/services/sales_service.hpp"
#include "backend/services/unit_of_work.hpp"

namespace tikro::services {
namespace {

using core::refuse;

// Zero at scale 2, the scale every money column is read at here, so sums start from a value with
// matching cents.
const core::Decimal kZeroMoney(0, 2);
// How many of the newest sales history returns; total_spent still covers all of them.
constexpr std::int64_t kHistorySales = 20;

// Shared by find and list; customer_from_row reads exactly these names, so a column added here
// also needs a read there. monthly_sales_count is not a column and is filled only by list.
constexpr const char* kCustomerColumns =
    "id, store_id, document_number, full_name, phone, email, address, notes, status, credit_balance,"
    " credit_due_date, has_discount, discount_percentage, discount_reason, discount_starts_at, discount_ends_at,"
    " discount_min_monthly_sales, created_at, updated_at";

// Nullable columns go into optionals; the get_ readers are used only for columns this code treats
// as always present.
Customer customer_from_row(const db::Row& row) {
  Customer c;
  c.id = row.get_int("id");
  c.store_id = row.optional_int("store_id");
  c.document_number = row.optional_text("document_number");
  c.full_name = row.get_text("full_name");
  c.phone = row.optional_text("phone");
  c.email = row.optional_text("email");
  c.address = row.optional_text("address");
  c.notes = row.optional_text("notes");
  c.status = row.get_text("status");
  c.credit_balance = row.get_decimal("credit_balance", 2);
  c.credit_due_date = row.optional_date("credit_due_date");
  c.has_discount = row.get_bool("has_discount");
  c.discount_percentage = row.get_decimal("discount_percentage", 2);
  c.discount_reason = row.optional_text("discount_reason");
  c.discount_starts_at = row.optional_date("discount_starts_at");
  c.discount_ends_at = row.optional_date("discount_ends_at");
  c.discount_min_monthly_sales = row.get_int("discount_min_monthly_sales");
  c.created_at = row.get_datetime("created_at");
  c.updated_at = row.get_datetime("updated_at");
  return c;
}

// A blank document number is no document number.
std::optional<std::string> document_or_null(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  // Blankness is judged on the trimmed text, but a non-blank value is returned as given,
  // surrounding spaces included.
  std::string trimmed = core::strip_whitespace(*text);
  if (trimmed.empty()) return std::nullopt;
  return *text;
}

// The customer's sales that still owe, in paying order: earliest due date
// first, undated last, then oldest first (ids break ties).
struct OwingSale {
  std::int64_t id = 0;
  core::Decimal balance;
  std::optional<core::Date> due_date;
  core::UtcTime created_at{};
};

// The customer's owing sales, of one store when `store_id` is given.
std::vector<OwingSale> owing_sales(db::Session& session, std::int64_t customer_id,
                                   std::optional<std::int64_t> store_id = std::nullopt) {
  // Without store_id the sales of every store count, which is how refresh_customer_credit_status
  // sees them.
  std::vector<OwingSale> sales;
  std::string sql = "SELECT id, credit_balance, credit_due_date, created_at FROM sales"
                    " WHERE customer_id = ? AND credit_balance > 0";
  db::Params params{customer_id};
  if (store_id) {
    sql += " AND store_id = ?";
    params.push_back(*store_id);
  }
  for (const db::Row& row : session.query(sql, params)) {
    sales.push_back({row.get_int("id"), row.get_decimal("credit_balance", 2), row.optional_date("credit_due_date"),
                     row.get_datetime("created_at")});
  }
  // Ids break the final tie, so equal due dates and creation times still give one fixed order and
  // payments always fall on the same sale first.
  std::sort(sales.begin(), sales.end(), [](const OwingSale& a, const OwingSale& b) {
    if (a.due_date.has_value() != b.due_date.has_value()) return a.due_date.has_value();
    if (a.due_date && *a.due_date != *b.due_date) return *a.due_date < *b.due_date;
    if (a.created_at != b.created_at) return a.created_at < b.created_at;
    return a.id < b.id;
  });
  return sales;
}

}  // namespace

bool customer_overdue(const core::Decimal& balance, const std::optional<core::Date>& due_date) {
  // A due date of today is not overdue; only a positive balance with a due date strictly before
  // the local date is.
  return balance.sign() > 0 && due_date && *due_date < core::local_today();
}

std::string_view customer_status(const core::Decimal& balance, const std::optional<core::Date>& due_date) {
  return customer_overdue(balance, due_date) ? kCustomerOverdue : kCustomerActive;
}

// Sums the owing balances of all stores and keeps the earliest due date; for sales owing 10.00 due
// on day 12 and 5.50 with no date, balance is 15.50 and due is day 12. An unchanged customer is
// returned without a write, and the returned copy keeps every other field of the input.
Customer refresh_customer_credit_status(const Customer& customer, db::Session& session) {
  core::Decimal balance = kZeroMoney;
  std::optional<core::Date> due;
  for (const OwingSale& sale : owing_sales(session, customer.id)) {
    balance += sale.balance;
    if (sale.due_date && (!due || *sale.due_date < *due)) due = sale.due_date;
  }
  Customer refreshed = customer;
  refreshed.credit_balance = balance;
  refreshed.credit_due_date = due;
  refreshed.status = std::string(customer_status(balance, due));
  if (refreshed.credit_balance != customer.credit_balance || refreshed.credit_due_date != customer.credit_due_date ||
      refreshed.status != customer.status) {
    refreshed.updated_at = core::utc_now();
    session.execute(
        "UPDATE customers SET credit_balance = ?, credit_due_date = ?, status = ?, updated_at = ? WHERE id = ?",
        {refreshed.credit_balance, refreshed.credit_due_date, refreshed.status, refreshed.updated_at, customer.id});
  }
  return refreshed;
}

std::string CustomerService::store_condition(std::string_view column, db::Params& params) const {
  // An unscoped service adds nothing and pushes no parameter.
  if (!store_id_) return {};
  params.push_back(*store_id_);
  return " AND " + std::string(column) + " = ?";
}

std::optional<Customer> CustomerService::find(std::int64_t customer_id) {
  std::string sql = std::string("SELECT ") + kCustomerColumns + " FROM customers WHERE id = ?";
  db::Params params{customer_id};
  if (store_id_) {
    // A scoped service also sees shared customers, those whose store_id is null.
    sql += " AND (store_id = ? OR store_id IS NULL)";
    params.push_back(*store_id_);
  }
  auto row = session_.query_one(sql, params);
  if (!row) return std::nullopt;
  return customer_from_row(*row);
}

Customer CustomerService::require(std::int64_t customer_id) {
  auto customer = find(customer_id);
  // Turns a customer that is missing or outside the service's store into a kCustomerNotFound
  // refusal.
  if (!customer) refuse(kCustomerNotFound);
  return *customer;
}

void CustomerService::refuse_taken_document(const std::optional<std::string>& document_number,
                                            std::int64_t own_id) {
  if (!document_number) return;
  // The search spans all stores, so a document number is unique across them. create passes 0 as
  // own_id, which excludes no stored customer.
  if (session_.scalar_int("SELECT id FROM customers WHERE document_number = ? AND id <> ?",
                          {*document_number, own_id})) {
    refuse(kCustomerDocumentDuplicated);
  }
}

// Filters in memory after folding text with fold_for_search; only name, document and phone are
// searched, and an empty or blank query keeps every row.
std::vector<Customer> CustomerService::list(const std::optional<std::string>& q) {
  return own_unit_of_work(session_, [&] {
    std::string sql = std::string("SELECT ") + kCustomerColumns + " FROM customers";
    db::Params params;
    if (store_id_) {
      sql += " WHERE store_id = ? OR store_id IS NULL";
      params.push_back(*store_id_);
    }
    sql += " ORDER BY full_name, id";
    const std::string needle = q ? core::fold_for_search(core::strip_whitespace(*q)) : std::string();
    auto contains = [&](const std::optional<std::string>& text) {
      return text && core::fold_for_search(*text).find(needle) != std::string::npos;
    };
    std::vector<Customer> customers;
    for (const db::Row& row : session_.query(sql, params)) {
      Customer customer = customer_from_row(row);
      if (needle.empty() || contains(customer.full_name) || contains(customer.document_number) ||
          contains(customer.phone)) {
        customers.push_back(std::move(customer));
      }
    }
    // Purchases since 00:00 of the first day of this local month.
    core::Date first_of_month = core::local_today();
    // Moves today's local date back to day 1 of the same month.
    first_of_month = core::Date{first_of_month.year(), first_of_month.month(), std::chrono::day{1}};
    std::map<std::int64_t, std::int64_t> monthly;
    // The bound is local midnight converted to UTC, matching the UTC created_at stored on sales.
    db::Params month_params{core::local_midnight_utc(first_of_month)};
    const std::string month_sql = "SELECT customer_id, COUNT(*) AS sales FROM sales WHERE customer_id IS NOT NULL"
                                  " AND created_at >= ?" +
                                  store_condition("store_id", month_params) + " GROUP BY customer_id";
    for (const db::Row& row : session_.query(month_sql, month_params)) {
      monthly[row.get_int("customer_id")] = row.get_int("sales");
    }
    for (Customer& customer : customers) {
      // A customer with no sale this month gets 0 rather than a map entry.
      const std::int64_t count = monthly.count(customer.id) ? monthly[customer.id] : 0;
      // Listing may rewrite stale credit figures, which is why the list ends with a commit.
      customer = refresh_customer_credit_status(customer, session_);
      customer.monthly_sales_count = count;
    }
    session_.commit();
    return customers;
  });
}

// New customers start as 'activo' with zero credit and no discount, whatever status their sales
// would give.
Customer CustomerService::create(const CustomerCreate& create) {
  return own_unit_of_work(session_, [&] {
    const auto document = document_or_null(create.document_number);
    refuse_taken_document(document, 0);
    const core::UtcTime now = core::utc_now();
    std::int64_t id = 0;
    try {
      id = *session_.scalar_int(R"sql(
          INSERT INTO customers (store_id, document_number, full_name, phone, email, address, notes, status,
                                 credit_balance, has_discount, discount_percentage, discount_min_monthly_sales,
                                 created_at, updated_at)
          VALUES (?, ?, ?, ?, ?, ?, ?, 'activo', 0, FALSE, 0, 0, ?, ?)
          RETURNING id)sql",
                                {create.store_id, document, create.full_name, create.phone, create.email,
                                 create.address, create.notes, now, now});
    } catch (const db::DatabaseError& error) {
      // Another writer took the document between the check and the insert.
      if (error.kind() == db::DatabaseErrorKind::kConstraint && document) refuse(kCustomerDocumentDuplicated);
      // Other database errors, and constraint errors without a document number, propagate
      // unchanged.
      throw;
    }
    Customer customer = require(id);
    session_.commit();
    return customer;
  });
}

// The has_ flags let a field be cleared to null; fields without a flag change only when a value is
// given.
Customer CustomerService::update(std::int64_t customer_id, const CustomerUpdate& update) {
  return own_unit_of_work(session_, [&] {
    Customer customer = require(customer_id);
    if (update.full_name) customer.full_name = *update.full_name;
    if (update.has_document_number) {
      customer.document_number = document_or_null(update.document_number);
      // Checked after blanks become null, so clearing a document never collides with another
      // customer.
      refuse_taken_document(customer.document_number, customer_id);
    }
    if (update.has_phone) customer.phone = update.phone;
    if (update.has_notes) customer.notes = update.notes;
    if (update.has_discount) customer.has_discount = *update.has_discount;
    if (update.discount_percentage) customer.discount_percentage = *update.discount_percentage;
    if (update.has_discount_reason) customer.discount_reason = update.discount_reason;
    if (update.has_discount_starts_at) customer.discount_starts_at = update.discount_starts_at;
    if (update.has_discount_ends_at) customer.discount_ends_at = update.discount_ends_at;
    if (update.discount_min_monthly_sales) customer.discount_min_monthly_sales = *update.discount_min_monthly_sales;
    try {
      session_.execute(R"sql(
          UPDATE customers SET full_name = ?, document_number = ?, phone = ?, notes = ?, has_discount = ?,
                               discount_percentage = ?, discount_reason = ?, discount_starts_at = ?,
                               discount_ends_at = ?, discount_min_monthly_sales = ?, updated_at = ?
          WHERE id = ?)sql",
                       {customer.full_name, customer.document_number, customer.phone, customer.notes,
                        customer.has_discount, customer.discount_percentage, customer.discount_reason,
                        customer.discount_starts_at, customer.discount_ends_at, customer.discount_min_monthly_sales,
                        core::utc_now(), customer_id});
    } catch (const db::DatabaseError& error) {
      if (error.kind() == db::DatabaseErrorKind::kConstraint && customer.document_number) {
        refuse(kCustomerDocumentDuplicated);
      }
      throw;
    }
    // Refreshes from the stored row so credit figures follow the sales, then reads it again to
    // return what was written.
    refresh_customer_credit_status(require(customer_id), session_);
    Customer stored = require(customer_id);
    session_.commit();
    return stored;
  });
}

Customer CustomerService::pay(std::int64_t customer_id, const core::Decimal& amount) {
  return own_unit_of_work(session_, [&] {
    // Lock the customer's row before reading the debt (see create_sale).
    session_.execute("UPDATE customers SET id = id WHERE id = ?", {customer_id});
    Customer customer = require(customer_id);
    const core::UtcTime now = core::utc_now();
    core::Decimal remaining = amount;
    // Pays the owing sales in paying order until the amount runs out. For 30.00 against sales
    // owing 20.00 and 15.00, the first drops to 0 and the second to 5.00. Any amount beyond the
    // total owed is not applied to a sale.
    for (const OwingSale& sale : owing_sales(session_, customer_id, store_id_)) {
      if (remaining.sign() <= 0) break;
      const core::Decimal paid = std::min(sale.balance, remaining);
      session_.execute("UPDATE sales SET credit_balance = ?, updated_at = ? WHERE id = ?",
                       {sale.balance - paid, now, sale.id});
      remaining -= paid;
    }
    // Clamped so an overpayment leaves 0.00 instead of a negative balance.
    const core::Decimal lowered = std::max(customer.credit_balance - amount, kZeroMoney);
    session_.execute("UPDATE customers SET credit_balance = ?, updated_at = ? WHERE id = ?",
                     {lowered, now, customer_id});
    customer.credit_balance = lowered;
    session_.execute(R"sql(
        INSERT INTO customer_payment_records (store_id, customer_id, user_id, amount, created_at, updated_at)
        VALUES (?, ?, NULL, ?, ?, ?))sql",
                     {customer.store_id ? *customer.store_id : store_id_.value_or(1), customer_id, amount, now, now});
    // Recomputes balance, due date and status from the updated sales, replacing the clamped figure
    // when they differ.
    refresh_customer_credit_status(customer, session_);
    Customer stored = require(customer_id);
    session_.commit();
    return stored;
  });
}

// Reads only and does not commit.
CustomerHistory CustomerService::history(std::int64_t customer_id) {
  CustomerHistory history;
  history.customer = require(customer_id);
  history.pending_balance = history.customer.credit_balance;
  // Only a shared customer seen from a scoped service is limited to this store's sales; a
  // store-owned customer keeps its stored balance.
  if (store_id_ && !history.customer.store_id) {
    // A shared customer owes this store only what its own sales still owe.
    history.pending_balance = kZeroMoney;
    for (const OwingSale& sale : owing_sales(session_, customer_id, store_id_)) history.pending_balance += sale.balance;
  }
  history.total_spent = kZeroMoney;
  db::Params params{customer_id};
  const std::string own_sales = "FROM sales WHERE customer_id = ?" + store_condition("store_id", params);
  // Sums every matching sale, not just the listed ones.
  for (const db::Row& row : session_.query("SELECT total " + own_sales, params)) {
    history.total_spent += row.get_decimal("total", 2);
  }
  for (const db::Row& row :
       session_.query("SELECT id, created_at, total, payment_method, sync_status " + own_sales +
                          " ORDER BY created_at DESC, id DESC LIMIT " + std::to_string(kHistorySales),
                      params)) {
    history.sales.push_back({row.get_int("id"), row.get_datetime("created_at"), row.get_decimal("total", 2),
                             row.get_text("payment_method"), row.get_text("sync_status")});
  }
  // Stays unset when the customer has no sales.
  if (!history.sales.empty()) history.last_visit = history.sales.front().created_at;
  return history;
}

}  // namespace tikro::services
