#pragma once
// A store's suppliers, the visits scheduled with them, what the store owes
// them (payables) and the instalments paid on those. Every method acts for
// the one store the service was built for: a row of another store addressed
// by its id is, here, a row that does not exist. Writes commit their own
// unit of work (a failure rolls the session back).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backend/core/clock.hpp"
#include "backend/core/decimal.hpp"
#include "backend/database/session.hpp"

namespace tikro::services {

inline constexpr std::string_view kSupplierNotFound = "Proveedor no encontrado";
inline constexpr std::string_view kVisitNotInFuture = "La visita debe programarse en una fecha y hora futuras";
inline constexpr std::string_view kPayableNotFound = "Cuenta por pagar no encontrada";
inline constexpr std::string_view kPaymentOverPending = "El abono supera el saldo pendiente";
// A person named in a request (the one responsible for an expense, the one
// who recorded a loss) who is not one of the store's users.
inline constexpr std::string_view kStoreUserNotFound = "Usuario no encontrado";

inline constexpr std::string_view kVisitScheduled = "programada";
inline constexpr std::string_view kPayablePending = "pendiente";
inline constexpr std::string_view kPayablePartial = "parcial";
inline constexpr std::string_view kPayablePaid = "pagada";

// Refuses kSupplierNotFound unless the supplier is one of the store's.
void require_store_supplier(db::Session& session, std::int64_t store_id, std::int64_t supplier_id);
// Refuses kStoreUserNotFound unless the user belongs to the store.
void require_store_user(db::Session& session, std::int64_t store_id, std::int64_t user_id);

struct Supplier {
  std::int64_t id = 0;
  std::int64_t store_id = 0;
  std::string name;
  std::optional<std::string> contact_name;
  std::optional<std::string> phone;
  std::optional<std::string> email;
  std::optional<std::string> notes;
  bool is_active = true;
  core::UtcTime created_at{};
  core::UtcTime updated_at{};
};

struct SupplierCreate {
  std::string name;
  std::optional<std::string> contact_name;
  std::optional<std::string> phone;
  std::optional<std::string> email;
  std::optional<std::string> notes;
};

struct SupplierVisit {
  std::int64_t id = 0;
  std::int64_t store_id = 0;
  std::int64_t supplier_id = 0;
  core::UtcTime visit_at{};  // local wall-clock time
  std::optional<std::string> notes;
  std::string status;
  std::string supplier_name;  // filled by the listing only
  core::UtcTime created_at{};
  core::UtcTime updated_at{};
};

struct SupplierVisitCreate {
  std::int64_t supplier_id = 0;
  std::string visit_at;  // checked ISO date-time, with or without zone
  std::optional<std::string> notes;
};

struct Payable {
  std::int64_t id = 0;
  std::int64_t store_id = 0;
  std::int64_t supplier_id = 0;
  std::string concept_text;  // the `concept` column
  core::Decimal original_amount;
  core::Decimal paid_amount;
  std::optional<core::Date> due_date;
  std::string status;
  std::string supplier_name;  // filled by the listing only
  core::UtcTime created_at{};
  core::UtcTime updated_at{};

  // original_amount - paid_amount, each at cents (halves away from zero).
  core::Decimal pending_amount() const;
};

struct PayableCreate {
  std::int64_t supplier_id = 0;
  std::string concept_text;  // the `concept` column
  core::Decimal original_amount;
  std::optional<core::Date> due_date;
};

struct PaymentCreate {
  core::Decimal amount;
  core::Date payment_date{};
  std::optional<std::string> notes;
};

struct PaymentResult {
  std::int64_t id = 0;  // the payment's
  std::string status;   // the payable's, after the payment
  core::Decimal pending_amount;
};

class SupplierService {
 public:
  SupplierService(db::Session& session, std::int64_t store_id) : session_(session), store_id_(store_id) {}

  // Active suppliers by name.
  std::vector<Supplier> list_suppliers();
  Supplier create_supplier(const SupplierCreate& data);

  // All visits by visit_at, oldest first, with the supplier's name.
  std::vector<SupplierVisit> list_visits();
  // Refuses kSupplierNotFound and kVisitNotInFuture (the time, as local
  // wall-clock time, must be later than now).
  SupplierVisit schedule_visit(const SupplierVisitCreate& data);

  // By due date (none first), then newest first, with the supplier's name.
  std::vector<Payable> list_payables();
  // Refuses kSupplierNotFound.
  Payable create_payable(const PayableCreate& data);
  // Refuses kPayableNotFound and kPaymentOverPending. The payable's row is
  // locked before it is read, so payments at once add up.
  PaymentResult pay(std::int64_t payable_id, const PaymentCreate& data);

 private:
  db::Session& session_;
  std::int64_t store_id_;
};

}  // namespace tikro::services
