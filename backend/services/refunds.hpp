#pragma once
// Refunds of stored sales: some or all lines of a sale go back, each line at
// most once. The goods return to stock, a credit sale's debt shrinks with
// the refunded amount, and the sale becomes "partially_refunded" or
// "refunded". Every refund needs a current code of an administrator of the
// caller's store, whoever performs it.
//
// The refunded amount is what the customer paid for the lines: their share
// of the sale's total (Σ their line totals x the sale's total / Σ all line
// totals, half to even to the store's money quantum), so tax and the general
// discount are spread over the lines; the refund that completes a sale takes
// exactly what is left of its total, so a sale's refunds add up to its
// total. The register that took the sale gives back the cash share of that
// amount (backend/services/refunded_cash.hpp).
//
// refund() takes the store lock first, so refunds of one store run one after
// another and a line cannot be refunded twice; the unique line of
// sale_refund_details answers the same if anything slipped past. It commits
// once; a refusal leaves sale, stock, lots, movements and balances as they
// were.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backend/core/decimal.hpp"
#include "backend/database/session.hpp"

namespace tikro::services {

// ---- Refusals ------------------------------------------------------------------
// Besides these, the administrator's code refuses with the codes of
// verify_store_admin_code (backend/services/auth_service.hpp), and a sale
// of another store than the caller's with "admin_action_store_required" (403).

// No such sale (404).
inline constexpr std::string_view kRefundSaleNotFound = "Venta no encontrada";
// The sale has a refund kept from older data, which covers it whole (409).
inline constexpr std::string_view kSaleAlreadyRefunded = "La venta ya fue devuelta";
// No line asked for, or a line of another sale (400).
inline constexpr std::string_view kInvalidRefundLines = "Productos de devolucion invalidos";
// A line asked for was refunded before (409).
inline constexpr std::string_view kRefundLinesAlreadyRefunded = "Uno o mas productos ya fueron devueltos";
// A line that a venue round served (409); why: RefundService::refund, step 6.
inline constexpr std::string_view kRoundLineRefundUnavailable =
    "Los productos servidos en rondas de mesa todavia no se pueden devolver.";

// ---- Fixed values ----------------------------------------------------------------

inline constexpr std::string_view kSalePartiallyRefunded = "partially_refunded";
inline constexpr std::string_view kSaleRefunded = "refunded";

// ---- Records -------------------------------------------------------------------

struct RefundActor {
  std::int64_t user_id = 0;
  std::optional<std::int64_t> store_id;
};

struct SaleRefundCreate {
  std::string reason;
  // The lines to refund; none or empty: every line of the sale. A repeated
  // id counts once.
  std::optional<std::vector<std::int64_t>> detail_ids;
  std::string admin_code;
};

struct SaleRefundResult {
  std::int64_t id = 0;
  std::int64_t sale_id = 0;
  core::Decimal amount;
  std::string status;  // the sale's new state
};

// ---- The service -----------------------------------------------------------------

class RefundService {
 public:
  explicit RefundService(db::Session& session) : session_(session) {}

  // See the file comment. Commits.
  SaleRefundResult refund(const RefundActor& actor, std::int64_t sale_id, const SaleRefundCreate& request);

 private:
  db::Session& session_;
};

}  // namespace tikro::services
