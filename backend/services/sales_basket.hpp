#pragma once
// The priced basket: what a sale costs, worked out from the basket and the
// store's records alone (no store access, no clock), so the counter's sale,
// the venue's checkout and card payments price alike and the rules can be
// tested case by case. The engine prices the lines at the sent unit prices;
// it decides the discounts: each product's promotion, the customer's own
// discount and the store's automatic rule.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "backend/core/clock.hpp"
#include "backend/core/decimal.hpp"
#include "backend/services/sales_request.hpp"

namespace tikro::services {

inline constexpr std::string_view kEmptySale = "empty_sale";
inline constexpr std::string_view kVenueWholeUnitsOnly =
    "Esta modalidad solo permite cantidades enteras y productos por unidad.";
inline constexpr std::string_view kDiscountExceedsPrice = "discount_exceeds_price";
inline constexpr std::string_view kDiscountExceedsTotal = "discount_exceeds_total";
inline constexpr std::string_view kDiscountReasonRequired = "discount_reason_required";

inline constexpr std::string_view kDefaultDiscountReason = "Promocion";
inline constexpr std::string_view kCustomerDiscountReason = "Descuento de cliente";
inline constexpr std::string_view kPromotionReason = "Promoción";

// A product's own promotion: "percentage" of the line amount, or "value" off
// the line; none outside its dates (inclusive).
struct Promotion {
  std::optional<std::string> discount_type;
  core::Decimal discount_value;
  std::optional<std::string> discount_reason;
  std::optional<core::Date> starts_at;
  std::optional<core::Date> ends_at;
};

struct PricedProduct {
  std::string unit;  // the stock unit
  bool is_bulk = false;
  Promotion promotion;
};

// A customer's own discount: a percentage of what the other discounts leave,
// while switched on, within its dates and once the customer bought at least
// `min_monthly_sales` times this month.
struct CustomerDiscount {
  bool has_discount = false;
  core::Decimal percentage;
  std::optional<std::string> reason;
  std::optional<core::Date> starts_at;
  std::optional<core::Date> ends_at;
  std::int64_t min_monthly_sales = 0;
  std::int64_t monthly_sales_count = 0;  // the customer's sales this month, in the store
};

// What the store's records say about one basket.
struct PricingFacts {
  std::map<std::int64_t, PricedProduct> products;  // the items' products; a missing one is unknown
  std::optional<CustomerDiscount> customer;        // the sale's customer, when it has one
  std::optional<std::string> discount_rule;        // the stored automatic rule (JSON text)
  core::Date today{};                              // the local date
  core::Decimal money_quantum = core::Decimal(1, 2);
  core::Decimal tax_rate;
  bool venue_mode = false;  // the store is in the "billiards" mode: whole units only
  bool promotions = true;   // products' promotions and the customer's discount apply
};

struct PricedLine {
  std::string unit;  // the unit the quantity was sold in
  core::Decimal stock_quantity;
  core::Decimal unit_price;  // at the quantum
  core::Decimal discount;    // at the quantum
  core::Decimal total;       // cents(stock quantity × unit price − discount)
};

struct PricedBasket {
  std::vector<PricedLine> lines;  // in item order
  core::Decimal subtotal;
  core::Decimal line_discounts;
  core::Decimal general_discount;   // the automatic rule's, else the typed one
  core::Decimal customer_discount;  // the customer's own
  core::Decimal discount_total;
  core::Decimal tax_total;
  core::Decimal total;
  std::optional<std::string> discount_reason;  // what the sale records
};

// Prices `data` against `facts`. Refuses, in this order, "empty_sale",
// "product_not_found" or the venue's whole-units text (item by item),
// "discount_exceeds_price", "discount_exceeds_total" and
// "discount_reason_required" (a discount typed at the counter without a
// reason; the engine's own discounts carry theirs).
PricedBasket price_basket(const SaleCreate& data, const PricingFacts& facts);

// A promotion's discount on a line amount on `today`, at cents (halves away
// from zero), never more than the amount.
core::Decimal promotion_discount(const Promotion& promotion, const core::Decimal& amount, core::Date today);

// Whether the customer's own discount applies on `today`.
bool customer_discount_applies(const CustomerDiscount& customer, core::Date today);

// The quantity in stock units: "g", "gr" and "ml" (trimmed, any case) are
// thousandths; three decimals, halves away from zero.
core::Decimal sale_quantity_to_inventory_quantity(const core::Decimal& quantity, std::string_view unit);

// What the automatic discount rule `rule_text` (the stored JSON, nothing when
// the store has none) takes off `eligible` on the local date `today`: (0,
// none) when no rule applies, else the discount at cents and its reason.
std::pair<core::Decimal, std::optional<std::string>> automatic_discount_of_rule(
    const std::optional<std::string>& rule_text, const core::Decimal& eligible, bool customer_discount_applied,
    core::Date today);

}  // namespace tikro::services
