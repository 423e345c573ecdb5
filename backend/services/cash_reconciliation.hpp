#pragma once
// Cashiers' counts ("arqueos"): while the store's register is open, the cash
// one user should hold for their own work on it, counted and kept with the
// difference. Several cashiers sell on one register; the count tells each
// one's share apart. A count changes nothing of the register, and a user can
// be counted any number of times. Closing the register is CashService's.
//
// The store's open register is the newest open one, whoever holds it. A
// user's expected cash on it = the opening amount when the user holds the
// register (else 0) + the cash received by their sales on it + their
// "ingreso" movements - their "salida" movements - the cash their refunded
// sales gave back (backend/services/refunded_cash.hpp, the rule of the
// register's own expected cash).
//
// Every method acts for a CashActor of the store it names (another store:
// "store_not_authorized"). A caller who is not an administrator is counted
// only as themselves: any user it names is replaced by its own. Whoever
// records a count is its counter (performed_by_id), always.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backend/core/clock.hpp"
#include "backend/core/decimal.hpp"
#include "backend/database/session.hpp"
#include "backend/services/cash_service.hpp"

namespace tikro::services {

// ---- Refusals ----------------------------------------------------------------
// Besides kCashStoreNotAuthorized (403) and kCashRegisterNotOpen (400) of
// the registers:

// The store's open register is not the one the count names (400).
inline constexpr std::string_view kCashRegisterChanged = "cash_register_changed";
// The user to count is not a user of the store (404).
inline constexpr std::string_view kCashUserNotFound = "user_not_found";

// ---- Fixed values --------------------------------------------------------------

inline constexpr std::string_view kReconciliationSquare = "cuadrado";
inline constexpr std::string_view kReconciliationWithDifference = "diferencia";
inline constexpr std::string_view kNoOpenRegisterNote = "No hay una caja abierta para hacer arqueo.";
inline constexpr std::string_view kMixedSalesNote =
    "Hay ventas mixtas: revisa manualmente cuanto efectivo recibio el operador en esas ventas.";
// How many counts the list returns.
inline constexpr int kReconciliationListLimit = 50;

// ---- Records -----------------------------------------------------------------

struct CashReconciliationUser {
  std::int64_t id = 0;
  std::string full_name;
  std::string username;
};

// A user's figures on the open register; zeros and a note without one.
struct CashReconciliationPreview {
  std::optional<CashRegister> cash_register;
  std::int64_t user_id = 0;
  std::optional<std::string> user_name;
  core::Decimal sales_cash;
  core::Decimal sales_transfer;
  core::Decimal sales_credit;  // totals of the credit sales
  core::Decimal sales_mixed;   // totals of the mixed sales
  core::Decimal refunds_cash;
  core::Decimal expected_cash;
  std::int64_t tickets_count = 0;
  std::optional<std::string> note;
};

struct CashReconciliationCreate {
  std::int64_t store_id = 0;
  std::int64_t cash_register_id = 0;
  std::int64_t user_id = 0;
  core::Decimal counted_cash;
  std::optional<std::string> notes;
};

struct CashReconciliation {
  std::int64_t id = 0;
  std::int64_t store_id = 0;
  std::int64_t cash_register_id = 0;
  std::int64_t user_id = 0;
  std::int64_t performed_by_id = 0;
  core::Decimal expected_cash;
  core::Decimal counted_cash;
  core::Decimal difference;  // counted - expected
  core::Decimal sales_cash;
  core::Decimal sales_transfer;
  core::Decimal sales_credit;
  core::Decimal sales_mixed;
  core::Decimal refunds_cash;
  std::int64_t tickets_count = 0;
  std::optional<std::string> notes;
  std::string status;  // kReconciliationSquare or kReconciliationWithDifference
  std::string sync_status;
  std::optional<std::string> user_name;          // full names; none for a user
  std::optional<std::string> performed_by_name;  // that no longer exists
  core::UtcTime created_at{};
  core::UtcTime updated_at{};
};

// ---- The service -------------------------------------------------------------

class CashReconciliationService {
 public:
  explicit CashReconciliationService(db::Session& session) : session_(session) {}

  // Whom to count: the caller alone for who is not an administrator; else
  // every user with a sale on the store's open register, once each, by full
  // name (none without an open register).
  std::vector<CashReconciliationUser> users(const CashActor& actor, std::int64_t store_id);
  // The user's figures on the store's open register; never refused for a
  // missing register.
  CashReconciliationPreview preview(const CashActor& actor, std::int64_t store_id, std::int64_t user_id);
  // Records the count against the preview of the named register under the
  // store lock; commits.
  CashReconciliation record(const CashActor& actor, const CashReconciliationCreate& request);
  // The store's counts (of one counted user when `user_id` applies), newest
  // first, at most kReconciliationListLimit.
  std::vector<CashReconciliation> list(const CashActor& actor, std::int64_t store_id,
                                       std::optional<std::int64_t> user_id);

 private:
  CashReconciliationPreview figures(std::int64_t store_id, std::int64_t user_id);

  db::Session& session_;
};

}  // namespace tikro::services
