/*
 * Checks how a priced sale is paid, writing nothing. check_payment maps the requested method to
 * the stored one, splits the total into cash and transfer parts, then checks the cash handed over
 * and its note-and-coin breakdown, and works out the change. check_credit decides separately
 * whether a customer may owe the total more, under the store's limit and their due date.
 */
#include "backend/services/sales_payment.hpp"

#include <set>
#include <utility>

#include <nlohmann/json.hpp>

#include "backend/core/ascii.hpp"
#include "backend/core/error.hpp"
#include "backend/core/money.hpp"
#include "backend/core/utf8.hpp"
#include "backend/services/customer_service.hpp"

namespace tikro::services {
namespace {

using core::refuse;


// Only the listed note and coin values count, and only for the types "bill" and "coin"; any other
// type is refused.
bool is_denomination(std::string_view type, std::int64_t value) {
  static const std::set<std::int64_t> kBills{2000, 5000, 10000, 20000, 50000, 100000};
  static const std::set<std::int64_t> kCoins{50, 100, 200, 500, 1000};
  if (type == "bill") return kBills.count(value) > 0;
  if (type == "coin") return kCoins.count(value) > 0;
  return false;
}

}  // namespace

// Other methods pass through unchanged; check_payment refuses the unknown ones.
std::string sale_payment_method(std::string_view requested) {
  return requested == "card" ? std::string("transfer") : std::string(requested);
}

SalePayment check_payment(const SaleCreate& data, const core::Decimal& total, std::string_view currency) {
  SalePayment payment;
  payment.method = sale_payment_method(data.payment_method);
  const std::string& method = payment.method;
  payment.cash_part = kSaleZero;
  payment.transfer_part = kSaleZero;
  // Cash and transfer take the whole total, mixed needs two positive parts that add up to the
  // total at cents, and credit leaves both parts at zero.
  if (method == "cash") {
    payment.cash_part = total;
  } else if (method == "transfer") {
    payment.transfer_part = total;
  } else if (method == "mixed") {
    payment.cash_part = sale_cents(data.cash_received);
    payment.transfer_part = sale_cents(data.transfer_received);
    if (payment.cash_part.sign() <= 0 || payment.transfer_part.sign() <= 0) refuse(kMixedPaymentPartsRequired);
    if (sale_cents(payment.cash_part + payment.transfer_part) != total) refuse(kMixedPaymentTotalMismatch);
  } else if (method != "credit") {
    refuse(kPaymentMethodInvalid);
  }

  // Without a tendered amount the cash part is taken as handed over exactly, giving no change.
  payment.tendered = data.cash_tendered ? sale_cents(*data.cash_tendered) : payment.cash_part;
  // For transfer and credit the defaulted tendered amount is zero, so only an explicit nonzero
  // amount or a breakdown is refused.
  if (method != "cash" && method != "mixed" && (!payment.tendered.is_zero() || !data.cash_breakdown.empty())) {
    refuse(kCashNotExpected);
  }
  if (payment.tendered < payment.cash_part) refuse(kInsufficientCashReceived);
  if (!data.cash_breakdown.empty()) {
    if (core::ascii_upper(currency) != "COP") refuse(kCashBreakdownRequiresCop);
    std::set<std::pair<std::string, std::int64_t>> seen;
    core::Decimal handed;
    nlohmann::json list = nlohmann::json::array();
    for (const auto& entry : data.cash_breakdown) {
      // A type and value pair may appear once, so two entries of the same note are refused rather
      // than merged.
      if (!is_denomination(entry.type, entry.value) || !seen.insert({entry.type, entry.value}).second) {
        refuse(kInvalidCashDenomination);
      }
      handed += core::Decimal::from_int(entry.value) * core::Decimal::from_int(entry.quantity);
      list.push_back({{"type", entry.type}, {"value", entry.value}, {"quantity", entry.quantity}});
    }
    // The breakdown must add up to the tendered amount: 1 × 50000 bill and 2 × 5000 bill equal
    // 60000.
    if (handed != payment.tendered) refuse(kCashBreakdownMismatch);
    payment.breakdown = list.dump();
  }
  // With a cash part of 45000 and 50000 tendered, the change is 5000.
  payment.change = sale_cents(payment.tendered - payment.cash_part);
  return payment;
}

void check_credit(const core::Decimal& balance, const std::optional<core::Date>& due_date, const core::Decimal& total,
                  std::string_view credit_max_debt, bool authorized) {
  // An administrator's authorisation skips both the overdue check and the limit.
  if (authorized) return;
  if (customer_overdue(balance, due_date)) refuse(kCreditCustomerOverdue);
  const auto limit = core::Decimal::parse(core::strip_whitespace(credit_max_debt));
  // A limit text that does not parse, or is zero or negative, means no limit; with balance 80,
  // total 30 and limit 100, 110 exceeds it and is refused.
  if (limit && limit->sign() > 0 && balance + total > *limit) refuse(kCreditLimitExceeded);
}

}  // namespace tikro::services
