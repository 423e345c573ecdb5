#pragma once
// Customers and their store credit. A customer's debt is the sum of what
// their credit sales still owe; the credit refresh recomputes the balance,
// the earliest due date and the status ("activo" or "moroso") from those
// sales. Every public write commits its own unit of work (a failure rolls the
// session back); refresh_customer_credit_status joins the caller's.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backend/core/clock.hpp"
#include "backend/core/decimal.hpp"
#include "backend/database/session.hpp"

namespace tikro::services {

inline constexpr std::string_view kCustomerDocumentDuplicated = "customer_document_duplicated";
inline constexpr std::string_view kCustomerActive = "activo";
inline constexpr std::string_view kCustomerOverdue = "moroso";

// Overdue: something owed and the due date before today's local date.
bool customer_overdue(const core::Decimal& balance, const std::optional<core::Date>& due_date);
std::string_view customer_status(const core::Decimal& balance, const std::optional<core::Date>& due_date);

struct Customer {
  std::int64_t id = 0;
  std::optional<std::int64_t> store_id;
  std::optional<std::string> document_number;
  std::string full_name;
  std::optional<std::string> phone;
  std::optional<std::string> email;
  std::optional<std::string> address;
  std::optional<std::string> notes;
  std::string status;
  core::Decimal credit_balance;
  std::optional<core::Date> credit_due_date;
  bool has_discount = false;
  core::Decimal discount_percentage;
  std::optional<std::string> discount_reason;
  std::optional<core::Date> discount_starts_at;
  std::optional<core::Date> discount_ends_at;
  std::int64_t discount_min_monthly_sales = 0;
  std::int64_t monthly_sales_count = 0;  // filled by the listing only
  core::UtcTime created_at{};
  core::UtcTime updated_at{};
};

struct CustomerCreate {
  std::optional<std::int64_t> store_id;
  std::string full_name;
  std::optional<std::string> document_number;
  std::optional<std::string> phone;
  std::optional<std::string> email;
  std::optional<std::string> address;
  std::optional<std::string> notes;
};

// Only the present fields are applied.
struct CustomerUpdate {
  std::optional<std::string> full_name;
  bool has_document_number = false;
  std::optional<std::string> document_number;
  bool has_phone = false;
  std::optional<std::string> phone;
  bool has_notes = false;
  std::optional<std::string> notes;
  std::optional<bool> has_discount;
  std::optional<core::Decimal> discount_percentage;
  bool has_discount_reason = false;
  std::optional<std::string> discount_reason;
  bool has_discount_starts_at = false;
  std::optional<core::Date> discount_starts_at;
  bool has_discount_ends_at = false;
  std::optional<core::Date> discount_ends_at;
  std::optional<std::int64_t> discount_min_monthly_sales;
};

struct CustomerHistorySale {
  std::int64_t id = 0;
  core::UtcTime created_at{};
  core::Decimal total;
  std::string payment_method;
  std::string sync_status;
};

struct CustomerHistory {
  Customer customer;
  core::Decimal total_spent;
  core::Decimal pending_balance;
  std::optional<core::UtcTime> last_visit;
  std::vector<CustomerHistorySale> sales;
};

// Recomputes the customer's balance, due date and status from their sales
// and writes the row only when one of them changed. Returns the customer as
// refreshed. No commit.
Customer refresh_customer_credit_status(const Customer& customer, db::Session& session);

class CustomerService {
 public:
  // With `store_id`, the service acts for that store: it finds only that
  // store's customers and those of no store (shared), and of a shared
  // customer it lists, counts and pays only that store's sales. Without,
  // every customer and sale.
  explicit CustomerService(db::Session& session, std::optional<std::int64_t> store_id = std::nullopt)
      : session_(session), store_id_(store_id) {}

  // Ordered by full name; the service's store keeps that store's and
  // storeless customers; `q` (trimmed, case ignored) matches name, document
  // or phone. Refreshes every listed customer and commits.
  std::vector<Customer> list(const std::optional<std::string>& q);
  Customer create(const CustomerCreate& create);
  Customer update(std::int64_t customer_id, const CustomerUpdate& update);
  // Pays the owing sales, earliest due date first (undated last), then
  // oldest first; records the payment; refreshes; commits.
  Customer pay(std::int64_t customer_id, const core::Decimal& amount);
  CustomerHistory history(std::int64_t customer_id);

  std::optional<Customer> find(std::int64_t customer_id);

 private:
  Customer require(std::int64_t customer_id);
  void refuse_taken_document(const std::optional<std::string>& document_number, std::int64_t own_id);

  // " AND <column> = ?" with its parameter for a store-bound service.
  std::string store_condition(std::string_view column, db::Params& params) const;

  db::Session& session_;
  std::optional<std::int64_t> store_id_;
};

}  // namespace tikro::services
