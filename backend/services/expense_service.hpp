#pragma once
// A store's expenses: paid or pending, optionally repeating every month. A
// repeating expense, once paid, has the next month's pending instance ahead
// of it (one per chain: an instance with the same category, concept, amount
// and date is not made twice). Pending expenses due within five days are the
// staff's expense missions. Writes commit their own unit of work; the audit
// records name the signed-in caller as their actor, while a `user_id` of a
// request is kept on the row (the person responsible) once it is found
// among the store's users.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backend/core/clock.hpp"
#include "backend/core/decimal.hpp"
#include "backend/database/session.hpp"

namespace tikro::services {

inline constexpr std::string_view kExpenseNotFound = "Gasto no encontrado";
inline constexpr std::string_view kPaidExpenseFrozen = "No se puede modificar un gasto pagado";

inline constexpr std::string_view kExpensePaid = "pagado";
inline constexpr std::string_view kExpensePending = "pendiente";
// Days ahead of today (local) that a pending expense or reminder is a mission.
inline constexpr int kMissionDaysAhead = 5;

struct Expense {
  std::int64_t id = 0;
  std::int64_t store_id = 0;
  std::optional<std::int64_t> user_id;
  std::optional<std::int64_t> supplier_id;
  std::string category;
  std::string concept_text;  // the `concept` column
  core::Decimal amount;
  core::Date expense_date{};
  std::optional<std::string> attachment;
  std::string status;
  bool repeat_monthly = false;
  std::optional<core::UtcTime> paid_at;  // local wall-clock time
  core::UtcTime created_at{};
  core::UtcTime updated_at{};
};

struct ExpenseCreate {
  std::optional<std::int64_t> user_id;
  std::optional<std::int64_t> supplier_id;
  std::string category;
  std::string concept_text;  // the `concept` column
  core::Decimal amount;
  core::Date expense_date{};
  std::optional<std::string> attachment;
  std::string status = std::string(kExpensePaid);
  bool repeat_monthly = false;
};

// Only the present fields are written.
struct ExpenseUpdate {
  std::optional<std::string> category;
  std::optional<std::string> concept_text;
  std::optional<core::Decimal> amount;
  std::optional<core::Date> expense_date;
  std::optional<std::string> status;
  std::optional<bool> repeat_monthly;
};

class ExpenseService {
 public:
  // `actor_id`: the signed-in caller, the actor of every audit record.
  ExpenseService(db::Session& session, std::int64_t store_id, std::int64_t actor_id)
      : session_(session), store_id_(store_id), actor_id_(actor_id) {}

  // Newest expense_date first, then highest id.
  std::vector<Expense> list();
  // Refuses kStoreUserNotFound and kSupplierNotFound. A paid expense gets
  // paid_at = now (local); a paid repeating one also its next instance.
  // Returns the created expense (not the instance). Audits expense.create.
  Expense create(const ExpenseCreate& data);
  // Refuses kExpenseNotFound and kPaidExpenseFrozen. Setting "pagado" this
  // way neither stamps paid_at nor makes a next instance.
  Expense update(std::int64_t expense_id, const ExpenseUpdate& data);
  // Pending expenses due on or before today + kMissionDaysAhead (overdue
  // included), by expense_date then id.
  std::vector<Expense> missions();
  // Pays a pending expense (paid_at now, `user_id` when given becomes its
  // user) and makes the next instance of a repeating one; audits
  // expense.pay. An expense already paid is returned unchanged, with no
  // audit. Refuses kExpenseNotFound and kStoreUserNotFound.
  Expense complete(std::int64_t expense_id, std::optional<std::int64_t> user_id);
  // The row as it was; refuses kExpenseNotFound.
  Expense remove(std::int64_t expense_id);

 private:
  std::optional<Expense> find(std::int64_t expense_id);
  Expense require(std::int64_t expense_id);
  // The pending repeating instance that follows `paid` a month later,
  // unless the chain already has it.
  void ensure_next_instance(const Expense& paid);

  db::Session& session_;
  std::int64_t store_id_;
  std::int64_t actor_id_;
};

}  // namespace tikro::services
