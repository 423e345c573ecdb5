/*
 * Prices a basket from the request and PricingFacts alone, refusing through refuse when a rule
 * fails. price_basket prices each item into a line (unit price at the quantum, quantity in stock
 * units, the larger of the typed and promotion discounts), sums the lines, then applies the
 * general discount (the automatic rule's, else the typed one), then the customer's percentage on
 * what is left, and finally tax and the total. The other functions are the per-rule steps it
 * calls, kept public so each rule can be used or tested alone.
 */
#include "backend/services/sales_basket.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "backend/core/ascii.hpp"
#include "backend/core/error.hpp"
#include "backend/core/money.hpp"
#include "backend/core/utf8.hpp"
#include "backend/services/inventory_service.hpp"
#include "backend/services/stock_rules.hpp"

namespace tikro::services {
namespace {

using core::refuse;

const core::Decimal kHundred = core::Decimal::from_int(100);

// Both bounds are inclusive and a missing bound does not limit: with only ends set to the 10th,
// the 10th is within and the 11th is not.
bool within(const std::optional<core::Date>& starts, const std::optional<core::Date>& ends, core::Date today) {
  return !(starts && today < *starts) && !(ends && today > *ends);
}

// The quotient keeps two places beyond both scales so callers do their own rounding: 12.50 × 10
// gives 1.2500.
core::Decimal percent_of(const core::Decimal& amount, const core::Decimal& percentage) {
  return (amount * percentage)
      .divide(kHundred, amount.scale() + percentage.scale() + 2, core::Rounding::HalfUp);
}

// A reason that is absent or only whitespace gives the fallback; otherwise the trimmed text.
std::string reason_or(const std::optional<std::string>& reason, std::string_view fallback) {
  std::string text = reason ? core::strip_whitespace(*reason) : std::string();
  return text.empty() ? std::string(fallback) : text;
}

}  // namespace

// Only these units are divided by 1000, with three extra places before the final rounding to
// kQuantityScale, so 250 g becomes 0.250 stock units; any other unit only gets rounded.
core::Decimal sale_quantity_to_inventory_quantity(const core::Decimal& quantity, std::string_view unit) {
  const std::string normalized = core::ascii_lower(core::strip_whitespace(unit));
  core::Decimal stock = quantity;
  if (normalized == "g" || normalized == "gr" || normalized == "ml") {
    stock = quantity.divide(core::Decimal::from_int(1000), kQuantityScale + 3, core::Rounding::HalfUp);
  }
  return core::round_half_away_from_zero(stock, kQuantityScale);
}

core::Decimal promotion_discount(const Promotion& promotion, const core::Decimal& amount, core::Date today) {
  // No type, a non-positive value or a non-positive amount gives no discount.
  if (!promotion.discount_type || promotion.discount_value.sign() <= 0 || amount.sign() <= 0) return kSaleZero;
  if (!within(promotion.starts_at, promotion.ends_at, today)) return kSaleZero;
  // Any type other than "percentage" takes the value as a fixed amount off the line; either result
  // is capped at the line amount.
  const core::Decimal discount = sale_cents(*promotion.discount_type == "percentage"
                                           ? percent_of(amount, promotion.discount_value)
                                           : promotion.discount_value);
  return std::min(discount, amount);
}

// All four must hold, so a customer with fewer monthly sales than min_monthly_sales gets nothing
// even inside the dates.
bool customer_discount_applies(const CustomerDiscount& customer, core::Date today) {
  return customer.has_discount && customer.percentage.sign() > 0 &&
         customer.monthly_sales_count >= customer.min_monthly_sales &&
         within(customer.starts_at, customer.ends_at, today);
}

std::pair<core::Decimal, std::optional<std::string>> automatic_discount_of_rule(
    const std::optional<std::string>& text, const core::Decimal& eligible, bool customer_discount_applied,
    core::Date today_date) {
  const std::pair<core::Decimal, std::optional<std::string>> none{kSaleZero, std::nullopt};
  if (!text) return none;
  // Parsing without exceptions turns bad JSON into a discarded value, which means no discount
  // rather than a failed sale.
  nlohmann::json rule = nlohmann::json::parse(*text, nullptr, false);
  if (rule.is_discarded() || !rule.is_object()) return none;
  // A missing or null key reads as 0; a value of any other non-number, non-string type yields
  // nothing and voids the rule.
  auto number = [&](const char* key) -> std::optional<core::Decimal> {
    auto it = rule.find(key);
    if (it == rule.end() || it->is_null()) return core::Decimal::from_int(0);
    if (it->is_number_integer()) return core::Decimal::from_int(it->get<std::int64_t>());
    if (it->is_number()) return core::Decimal::from_double(it->get<double>());
    if (it->is_string()) return core::Decimal::parse(core::strip_whitespace(it->get<std::string>()));
    return std::nullopt;
  };
  auto text_of = [&](const char* key) -> std::string {
    auto it = rule.find(key);
    return it != rule.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  const auto minimum = number("minimum_total");
  const auto value = number("discount_value");
  if (!minimum || !value) return none;
  // A missing minimum_total therefore reads as 0 and voids the rule, as does a basket below the
  // minimum or a non-positive value.
  if (minimum->sign() <= 0 || eligible < *minimum || value->sign() <= 0) return none;
  if (customer_discount_applied) {
    auto it = rule.find("allow_multiple_discounts");
    // Stacking with the customer's discount is refused only by an explicit boolean false; a
    // missing, null or non-boolean key allows it.
    const bool allow_multiple = it == rule.end() || it->is_null() || !it->is_boolean() || it->get<bool>();
    if (!allow_multiple) return none;
  }
  const std::string today = core::format_date(today_date);
  const std::string starts = text_of("starts_at");
  const std::string ends = text_of("ends_at");
  // The dates are compared as text with format_date's output, so they only work when written in
  // that same form.
  if (!starts.empty() && today < starts) return none;
  if (!ends.empty() && today > ends) return none;
  core::Decimal discount =
      text_of("discount_type") == "percentage"
          ? (eligible * *value)
                .divide(kHundred, eligible.scale() + value->scale() + 2, core::Rounding::HalfEven)
          : *value;
  // With eligible 100.00, value 15 and type "percentage": 1500.00 / 100 = 15.00, capped at
  // eligible and rounded half to even to the money scale.
  discount = core::round_half_even(std::min(discount, eligible), core::kMoneyScale);
  return {discount, reason_or(text_of("reason"), kDefaultDiscountReason)};
}

PricedBasket price_basket(const SaleCreate& data, const PricingFacts& facts) {
  auto money = [&](const core::Decimal& value) { return value.quantize(facts.money_quantum, core::Rounding::HalfUp); };
  if (data.items.empty()) refuse(kEmptySale);

  PricedBasket basket;
  core::Decimal subtotal_sum;
  core::Decimal line_discount_sum;
  bool discount_over_price = false;
  bool typed_discount = false;  // a discount someone typed, which needs a reason
  std::optional<std::string> promotion_reason;
  // Items are priced in order, so an unknown product or a venue violation refuses at the first
  // offending item.
  for (const SaleItemCreate& item : data.items) {
    const PricedProduct* product = nullptr;
    if (item.product_id) {
      auto it = facts.products.find(*item.product_id);
      if (it == facts.products.end()) refuse(kProductNotFoundCode);
      product = &it->second;
    }
    PricedLine line;
    // An item without a product_id has no product: its unit comes from the request or defaults to
    // kUnitProduct, and it gets no promotion.
    line.unit = item.sale_unit ? *item.sale_unit : product ? product->unit : std::string(kUnitProduct);
    if (facts.venue_mode) {
      const std::string product_unit = product ? product->unit : std::string(kUnitProduct);
      if (line.unit != kUnitProduct || product_unit != kUnitProduct || (product && product->is_bulk) ||
          !item.quantity.is_integer()) {
        refuse(kVenueWholeUnitsOnly);
      }
    }
    line.unit_price = money(item.unit_price);
    line.stock_quantity = sale_quantity_to_inventory_quantity(item.quantity, line.unit);
    // The unit price applies per stock unit, so 250 g at 20.00 gives 0.250 × 20.00 = 5.00.
    const core::Decimal amount = line.stock_quantity * line.unit_price;
    const core::Decimal typed = money(item.discount_total);
    const core::Decimal promoted = product && facts.promotions
                                       ? money(promotion_discount(product->promotion, amount, facts.today))
                                       : kSaleZero;
    // A tie goes to the promotion, so a typed discount no larger than the promotion needs no
    // reason.
    if (typed > promoted) {
      line.discount = typed;
      typed_discount = true;
    } else {
      line.discount = promoted;
      // The first product whose promotion gives a discount supplies the sale's promotion reason.
      if (promoted.sign() > 0 && !promotion_reason) {
        promotion_reason = reason_or(product->promotion.discount_reason, kPromotionReason);
      }
    }
    // Recorded but refused only after the loop, so a later unknown product is refused first.
    if (line.discount > amount) discount_over_price = true;
    line.total = sale_cents(amount - line.discount);
    subtotal_sum += amount;
    line_discount_sum += line.discount;
    basket.lines.push_back(std::move(line));
  }

  basket.subtotal = money(subtotal_sum);
  basket.line_discounts = sale_cents(line_discount_sum);
  if (discount_over_price) refuse(kDiscountExceedsPrice);
  // The general and customer discounts are measured against the subtotal after line discounts,
  // before tax.
  const core::Decimal eligible = basket.subtotal - basket.line_discounts;
  const bool customer_applies =
      facts.promotions && facts.customer && customer_discount_applies(*facts.customer, facts.today);
  const auto [automatic, rule_reason] =
      automatic_discount_of_rule(facts.discount_rule, eligible, customer_applies, facts.today);
  // An applicable rule replaces the discount typed at the counter.
  basket.general_discount = automatic.sign() > 0 ? money(automatic) : money(data.general_discount);
  // A typed general discount needs a reason just like a typed line discount.
  if (automatic.sign() <= 0 && basket.general_discount.sign() > 0) typed_discount = true;
  if (basket.general_discount > eligible) refuse(kDiscountExceedsTotal);
  // The customer's own discount goes on what the other discounts leave.
  basket.customer_discount = kSaleZero;
  if (customer_applies) {
    const core::Decimal left = eligible - basket.general_discount;
    // With eligible 100.00, general 10.00 and a 5% customer: 5% of 90.00 is 4.50, never more than
    // the 90.00 left.
    basket.customer_discount = std::min(money(sale_cents(percent_of(left, facts.customer->percentage))), left);
  }
  basket.discount_total = sale_cents(basket.line_discounts + basket.general_discount + basket.customer_discount);
  const std::string typed_reason = data.discount_reason ? core::strip_whitespace(*data.discount_reason) : "";
  // The rule's reason covers any typed discount, so no typed reason is needed when the rule
  // applied.
  if (typed_discount && !rule_reason && typed_reason.empty()) refuse(kDiscountReasonRequired);

  // When no text is typed, the reason follows the discounts: the rule's, then the customer's, then
  // the first promotion's; with no discount at all the typed value is kept, even if absent.
  if (rule_reason) {
    basket.discount_reason = rule_reason;
  } else if (!typed_reason.empty() || basket.discount_total.sign() <= 0) {
    basket.discount_reason = data.discount_reason;
  } else if (basket.customer_discount.sign() > 0) {
    basket.discount_reason = reason_or(facts.customer->reason, kCustomerDiscountReason);
  } else {
    basket.discount_reason = promotion_reason;
  }
  // Tax is taken on the subtotal before any discount: 100.00 at 0.19 gives 19.00, and with 14.50
  // of discounts the total is 104.50.
  basket.tax_total = money(basket.subtotal * facts.tax_rate);
  basket.total = money(basket.subtotal + basket.tax_total - basket.discount_total);
  return basket;
}

}  // namespace tikro::services
