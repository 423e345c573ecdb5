#pragma once
// How a priced sale is paid: the split between cash, transfer and credit,
// the cash handed over, and whether a customer may take it on credit. Pure
// functions of the request and the figures read before; the sales engine
// calls them before it writes anything.
#include <optional>
#include <string>
#include <string_view>

#include "backend/core/clock.hpp"
#include "backend/core/decimal.hpp"
#include "backend/services/sales_request.hpp"

namespace tikro::services {

inline constexpr std::string_view kPaymentMethodInvalid = "payment_method_invalid";
inline constexpr std::string_view kMixedPaymentPartsRequired = "mixed_payment_parts_required";
inline constexpr std::string_view kMixedPaymentTotalMismatch = "mixed_payment_total_mismatch";
inline constexpr std::string_view kCashNotExpected = "cash_not_expected";
inline constexpr std::string_view kInsufficientCashReceived = "insufficient_cash_received";
inline constexpr std::string_view kCashBreakdownRequiresCop = "cash_breakdown_requires_cop";
inline constexpr std::string_view kInvalidCashDenomination = "invalid_cash_denomination";
inline constexpr std::string_view kCashBreakdownMismatch = "cash_breakdown_mismatch";
inline constexpr std::string_view kCreditCustomerOverdue = "credit_customer_overdue";
inline constexpr std::string_view kCreditLimitExceeded = "credit_limit_exceeded";

struct SalePayment {
  std::string method;  // "cash", "transfer", "mixed" or "credit"
  core::Decimal cash_part;
  core::Decimal transfer_part;
  core::Decimal tendered;
  core::Decimal change;
  std::optional<std::string> breakdown;  // the notes and coins as JSON text
};

// The method a sale is stored with: a card payment is a transfer.
std::string sale_payment_method(std::string_view requested);

// Splits `total` by the request's method and checks the cash handed over
// (`currency`: the store's, for the breakdown in pesos). Refuses, in order,
// "payment_method_invalid", "mixed_payment_parts_required",
// "mixed_payment_total_mismatch", "cash_not_expected",
// "insufficient_cash_received", "cash_breakdown_requires_cop",
// "invalid_cash_denomination", "cash_breakdown_mismatch".
SalePayment check_payment(const SaleCreate& data, const core::Decimal& total, std::string_view currency);

// Whether a customer owing `balance` (due on `due_date`) may take `total`
// more on credit under the store's `credit_max_debt` text (0 or none: no
// limit). An administrator's authorisation lets both checks pass. Refuses
// "credit_customer_overdue" or "credit_limit_exceeded".
void check_credit(const core::Decimal& balance, const std::optional<core::Date>& due_date, const core::Decimal& total,
                  std::string_view credit_max_debt, bool authorized);

}  // namespace tikro::services
