#pragma once
// Cash register sessions ("cajas"): opening with a starting amount, manual
// cash entries and withdrawals, the register's totals and expected cash,
// closing against the counted cash, the closings list and the closing
// summary with its sales statistics.
//
// A store has at most one open register, held by one user. Every method
// acts for a CashActor: a caller who is not an administrator acts only on
// its own registers (any user_id it names is replaced by its own), and no
// caller acts on another store than its own. The methods that write
// (open, add_movement, close) take the store lock, check the register's state
// under it and commit the session; nothing is written when they refuse.
//
// Expected cash of a register = opening amount + cash received by the sales
// that name it + "ingreso" movements - "salida" movements - the cash the
// refunds of those sales gave back (backend/services/refunded_cash.hpp).
// Refunds keep lowering it after closing; the closure keeps the figures of
// its moment.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "backend/core/clock.hpp"
#include "backend/core/decimal.hpp"
#include "backend/database/session.hpp"
#include "backend/services/store_access.hpp"

namespace tikro::services {

// ---- Refusals ----------------------------------------------------------------

// A register of the store is already open (409).
inline constexpr std::string_view kCashRegisterAlreadyOpen = "cash_register_already_open";
// The register is missing, closed or of another store (400).
inline constexpr std::string_view kCashRegisterNotOpen = "cash_register_not_open";
// A caller who is not an administrator acting on another user's register (403).
inline constexpr std::string_view kCashRegisterUserRequired = "cash_register_user_required";
// A store other than the caller's (403).
inline constexpr std::string_view kCashStoreNotAuthorized = kStoreNotAuthorizedCode;
// A production card payment of the register is still open or in review (409).
inline constexpr std::string_view kCashPendingCardPayments =
    "Resuelve o cancela los cobros Bold pendientes antes de cerrar caja.";
// The base left in the drawer is above the counted cash (400).
inline constexpr std::string_view kBaseLeaveExceedsCountedTotal = "base_leave_exceeds_counted_total";
// Summary of a missing register or of another store (404).
inline constexpr std::string_view kCashRegisterNotFound = "cash_register_not_found";
// Summary of a register without a closure (409).
inline constexpr std::string_view kCashRegisterNotClosed = "cash_register_not_closed";

// ---- Fixed values --------------------------------------------------------------

inline constexpr std::string_view kCashRegisterName = "Caja principal";
inline constexpr std::string_view kRegisterOpen = "open";
inline constexpr std::string_view kRegisterClosed = "closed";
inline constexpr std::string_view kCashIn = "ingreso";
inline constexpr std::string_view kCashOut = "salida";
inline constexpr std::string_view kClosureExact = "cerrada";
inline constexpr std::string_view kClosureWithDifference = "diferencia";
inline constexpr std::string_view kNoCategory = "Sin categoria";
inline constexpr std::string_view kOtherConcepts = "Otros conceptos";
inline constexpr std::string_view kProfitNote =
    "No calculable: las ventas no conservan el costo historico de compra. Ventas no equivale a ganancia.";

// ---- Records -----------------------------------------------------------------

// Who acts.
struct CashActor {
  std::int64_t user_id = 0;
  std::optional<std::int64_t> store_id;
  bool is_admin = false;  // holds the role store_admin
};

struct CashRegister {
  std::int64_t id = 0;
  std::int64_t store_id = 0;
  std::int64_t user_id = 0;
  std::string name;
  core::Decimal opening_amount;
  std::optional<core::Decimal> closing_amount;
  std::optional<core::UtcTime> opened_at;
  std::optional<core::UtcTime> closed_at;
  std::optional<std::string> observations;
  std::string status;
  core::UtcTime created_at{};
  core::UtcTime updated_at{};
};

struct CashMovement {
  std::int64_t id = 0;
  std::int64_t store_id = 0;
  std::int64_t cash_register_id = 0;
  std::int64_t user_id = 0;
  std::string movement_type;
  std::string reason;
  core::Decimal amount;
  std::optional<std::string> observation;
  std::string sync_status;
  core::UtcTime created_at{};
  core::UtcTime updated_at{};
};

struct CashClosure {
  std::int64_t id = 0;
  std::int64_t store_id = 0;
  std::int64_t cash_register_id = 0;
  std::int64_t user_id = 0;
  core::Decimal expected_total;
  core::Decimal counted_total;
  core::Decimal difference;
  core::Decimal base_leave_amount;
  core::Decimal withdrawal_amount;
  std::optional<std::string> counted_breakdown;  // the stored JSON text
  std::string status;
  std::string sync_status;
  core::UtcTime created_at{};
  core::UtcTime updated_at{};
};

// A register's figures. Card sales are stored as transfers, so sales_card is
// always 0; the refunded cash is part of expected_total only.
struct CashTotals {
  core::Decimal sales_cash;
  core::Decimal sales_card;
  core::Decimal sales_transfer;
  core::Decimal manual_in;
  core::Decimal manual_out;
  core::Decimal expected_total;
  core::Decimal difference;  // closing amount - expected when counted, else 0
};

// The store's open register as the status screen sees it; without one,
// zeros and no movements.
struct CashStatus {
  std::optional<CashRegister> cash_register;
  CashTotals totals;
  std::vector<CashMovement> movements;  // newest first
};

struct CashOpen {
  std::int64_t store_id = 0;
  std::int64_t user_id = 0;
  core::Decimal opening_amount;
  std::optional<std::string> observations;
};

struct CashMovementCreate {
  std::int64_t store_id = 0;
  std::int64_t cash_register_id = 0;
  std::string movement_type;  // kCashIn or kCashOut
  std::string reason;
  core::Decimal amount;  // above 0
  std::optional<std::string> observation;
};

struct CashDenominationCount {
  std::string type;
  core::Decimal value;
  std::int64_t quantity = 0;
  std::string label;
};

struct CashClose {
  core::Decimal counted_total;
  core::Decimal base_leave_amount;
  std::vector<CashDenominationCount> counted_breakdown;
};

struct CashSummary {
  std::int64_t register_id = 0;
  std::optional<core::UtcTime> opened_at;
  std::optional<core::UtcTime> closed_at;
  std::string user_name;  // the holder's full name, "" when unknown
  core::Decimal expected;
  core::Decimal counted;
  core::Decimal difference;
  core::Decimal base;
  core::Decimal withdrawal;
  nlohmann::json statistics;  // null for a caller who is not an administrator
};

// ---- Helpers -------------------------------------------------------------------

// The JSON text stored for a counted breakdown: null for an empty list, else
// the entries whose quantity is above 0, in the given order, each
// {"type", "value" (decimal text), "quantity", "label"}, UTF-8 as is.
std::optional<std::string> counted_breakdown_json(const std::vector<CashDenominationCount>& entries);

// The closing statistics of the register: its store's sales that name it,
// their refunds and lines, each sale's net spread over its lines not
// returned (half to even to cents, the remainder on the last line), by
// category and by product and sale unit.
nlohmann::json build_cash_summary(db::Session& session, const CashRegister& cash_register);

// ---- The service -------------------------------------------------------------

class CashService {
 public:
  explicit CashService(db::Session& session) : session_(session) {}

  // The newest open register of the store (of `user_id`'s when one applies).
  CashStatus status(const CashActor& actor, std::int64_t store_id, std::optional<std::int64_t> user_id);
  // Opens the store's register as "Caja principal"; commits.
  CashRegister open(const CashActor& actor, const CashOpen& request);
  // Records a manual movement of the caller on an open register of the
  // request's store; commits.
  CashMovement add_movement(const CashActor& actor, const CashMovementCreate& request);
  // Closes the register against the counted cash; commits.
  CashClosure close(const CashActor& actor, std::int64_t register_id, const CashClose& request);
  // The store's closures (of `user_id`'s registers when one applies), newest first.
  std::vector<CashClosure> closures(const CashActor& actor, std::int64_t store_id,
                                    std::optional<std::int64_t> user_id);
  // The closure's figures with the stored statistics (administrators only).
  CashSummary summary(const CashActor& actor, std::int64_t register_id);

  CashTotals totals(const CashRegister& cash_register);
  std::optional<CashRegister> find_register(std::int64_t register_id);
  // The store's open register: the newest by creation, whoever holds it.
  std::optional<CashRegister> open_register(std::int64_t store_id);

 private:
  std::vector<CashMovement> movements_of(std::int64_t register_id);
  std::optional<CashClosure> find_closure(std::int64_t closure_id);

  db::Session& session_;
};

}  // namespace tikro::services
