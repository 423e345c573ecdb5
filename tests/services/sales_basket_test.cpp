// The priced basket: which discounts the engine gives, from the products'
// promotions, the customer's own discount and the store's automatic rule,
// and how the amounts are rounded. Pure: no store, a fixed date.
#include <gtest/gtest.h>

#include <functional>

#include "backend/services/sales_basket.hpp"
#include "tests/support/literals.hpp"
#include "tests/support/sale_items.hpp"
#include "tests/support/service_refusal.hpp"

namespace tikro::services {
namespace {

using testing::d;
using testing::date;
using testing::refusal;
using testing::sale_item;

// These ids are only keys into the in-memory facts; no database rows stand behind them.
constexpr std::int64_t kPlain = 1;     // 5,000 a unit, no promotion
constexpr std::int64_t kPromoted = 2;  // 10 % off from 2026-06-01 to 2026-06-30
constexpr std::int64_t kKilo = 3;      // sold by weight

// Today (2026-06-15) falls inside the promotion's window. Only the kilo product has its boolean
// flag set, and that is the product refused when venue_mode is on.
PricingFacts store_facts() {
  PricingFacts facts;
  facts.today = date("2026-06-15");
  facts.products[kPlain] = {"UND", false, {}};
  facts.products[kPromoted] = {"UND", false,
                               {"percentage", d("10"), "Semana de bebidas", date("2026-06-01"), date("2026-06-30")}};
  facts.products[kKilo] = {"KG", true, {}};
  return facts;
}

// The count equals the minimum of 2, so this customer just qualifies; one purchase fewer does not.
CustomerDiscount regular_customer() {
  return {.has_discount = true, .percentage = d("10"), .reason = "Cliente frecuente", .min_monthly_sales = 2,
          .monthly_sales_count = 2};
}

// A null reason leaves discount_reason unset, which makes a typed discount without a reason a
// refusal.
SaleCreate basket(std::vector<SaleItemCreate> items, const char* general = "0", const char* reason = nullptr) {
  SaleCreate data;
  data.items = std::move(items);
  data.general_discount = d(general);
  if (reason) data.discount_reason = reason;
  return data;
}

// Each case either expects a refusal code or, when the code is empty, the figures after it: first
// line's discount, general, customer and total, plus an optional reason.
TEST(PricedBasket, TheEngineDecidesEveryDiscount) {
  struct Case {
    const char* name;
    SaleCreate data;
    std::function<void(PricingFacts&)> facts;
    std::string code;  // the refusal, else the figures below
    const char* line_discount = "0";  // of the first line
    const char* general = "0";
    const char* customer = "0";
    const char* total = "0";
    std::optional<std::string> reason = std::nullopt;
  };
  // The facts tweaks: none, a JSON discount rule, or the regular customer altered by a further
  // change.
  const auto none = [](PricingFacts&) {};
  const auto rule = [](const char* json) { return [json](PricingFacts& f) { f.discount_rule = json; }; };
  const auto with_customer = [](std::function<void(CustomerDiscount&)> change) {
    return [change](PricingFacts& f) {
      f.customer = regular_customer();
      change(*f.customer);
    };
  };
  // Worked figures. The promotion takes 10% of 2 × 5000 = 1000, leaving 9000. 3 × 333.35 =
  // 1000.05, and 10% is 100.005, which rounds to 100.01, leaving 900.04. A typed 1000 leaves 9000,
  // and the customer's 10% takes 900, leaving 8100. The rule takes 10% of 60000 = 6000 instead of
  // the typed 1000, leaving 54000.
  const Case cases[] = {
      {"a promotion within its dates, with its own reason", basket({sale_item(kPromoted, "2", "5000")}), none, "",
       "1000.00", "0.00", "0.00", "9000.00", "Semana de bebidas"},
      {"a promotion on its last day", basket({sale_item(kPromoted, "1", "5000")}),
       [](PricingFacts& f) { f.today = date("2026-06-30"); }, "", "500.00", "0.00", "0.00", "4500.00"},
      {"a promotion the day after it ends", basket({sale_item(kPromoted, "1", "5000")}),
       [](PricingFacts& f) { f.today = date("2026-07-01"); }, "", "0.00", "0.00", "0.00", "5000.00"},
      {"a promotion before it starts", basket({sale_item(kPromoted, "1", "5000")}),
       [](PricingFacts& f) { f.today = date("2026-05-31"); }, "", "0.00", "0.00", "0.00", "5000.00"},
      {"a promotion of a value larger than the line takes the line",
       basket({sale_item(kPromoted, "1", "5000")}),
       [](PricingFacts& f) { f.products[kPromoted].promotion = {"value", d("8000"), std::nullopt, {}, {}}; }, "",
       "5000.00", "0.00", "0.00", "0.00", "Promoción"},
      {"a promotion's halves go away from zero at cents",
       basket({sale_item(kPromoted, "3", "333.35")}), none, "", "100.01", "0.00", "0.00", "900.04"},
      {"a typed line discount above the promotion wins and needs a reason",
       basket({sale_item(kPromoted, "1", "5000", std::nullopt, "800")}), none, "discount_reason_required"},
      {"a typed line discount above the promotion, with a reason",
       basket({sale_item(kPromoted, "1", "5000", std::nullopt, "800")}, "0", "cortesia"), none, "", "800.00", "0.00",
       "0.00", "4200.00", "cortesia"},
      {"a typed line discount below the promotion: the promotion, no reason needed",
       basket({sale_item(kPromoted, "1", "5000", std::nullopt, "100")}), none, "", "500.00", "0.00", "0.00",
       "4500.00"},
      {"the customer's discount goes on what the typed one leaves",
       basket({sale_item(kPlain, "2", "5000")}, "1000", "redondeo"), with_customer([](CustomerDiscount&) {}), "",
       "0.00", "1000.00", "900.00", "8100.00", "redondeo"},
      {"the customer's discount brings its own reason", basket({sale_item(kPlain, "2", "5000")}),
       with_customer([](CustomerDiscount&) {}), "", "0.00", "0.00", "1000.00", "9000.00", "Cliente frecuente"},
      {"a customer one purchase short of the monthly minimum", basket({sale_item(kPlain, "2", "5000")}),
       with_customer([](CustomerDiscount& c) { c.monthly_sales_count = 1; }), "", "0.00", "0.00", "0.00", "10000.00"},
      {"a customer whose discount ended yesterday", basket({sale_item(kPlain, "2", "5000")}),
       with_customer([](CustomerDiscount& c) { c.ends_at = date("2026-06-14"); }), "", "0.00", "0.00", "0.00",
       "10000.00"},
      {"a customer whose discount starts tomorrow", basket({sale_item(kPlain, "2", "5000")}),
       with_customer([](CustomerDiscount& c) { c.starts_at = date("2026-06-16"); }), "", "0.00", "0.00", "0.00",
       "10000.00"},
      {"a customer whose discount is switched off", basket({sale_item(kPlain, "2", "5000")}),
       with_customer([](CustomerDiscount& c) { c.has_discount = false; }), "", "0.00", "0.00", "0.00", "10000.00"},
      {"the rule replaces the typed discount", basket({sale_item(kPlain, "12", "5000")}, "1000"),
       rule(R"({"minimum_total": "50000", "discount_type": "percentage", "discount_value": "10"})"), "", "0.00",
       "6000.00", "0.00", "54000.00", "Promocion"},
      {"a rule allowing no second discount gives way to the customer's",
       basket({sale_item(kPlain, "12", "5000")}, "1000", "cliente"),
       [](PricingFacts& f) {
         // This rule allows no second discount and a customer is present, so the typed 1000 stays.
         // The customer's 10% of 59000 = 5900, leaving 53100.
         f.discount_rule =
             R"({"minimum_total": 50000, "discount_type": "percentage", "discount_value": 10,
                 "allow_multiple_discounts": false})";
         f.customer = regular_customer();
       },
       "", "0.00", "1000.00", "5900.00", "53100.00", "cliente"},
      {"a rule allowing both: the customer's goes on what the rule leaves", basket({sale_item(kPlain, "12", "5000")}),
       [](PricingFacts& f) {
         // With both allowed, the rule takes 6000, then the customer takes 10% of 54000 = 5400,
         // leaving 48600.
         f.discount_rule = R"({"minimum_total": 50000, "discount_type": "percentage", "discount_value": 10})";
         f.customer = regular_customer();
       },
       "", "0.00", "6000.00", "5400.00", "48600.00", "Promocion"},
      {"without promotions (the venue): neither the product's nor the customer's",
       basket({sale_item(kPromoted, "2", "5000")}),
       [](PricingFacts& f) {
         // With promotions off, neither the product's 10% nor the customer's discount applies, so
         // the total stays at 2 × 5000.
         f.promotions = false;
         f.customer = regular_customer();
       },
       "", "0.00", "0.00", "0.00", "10000.00"},
      {"quantum 1: prices, the customer's discount and the tax in whole pesos",
       basket({sale_item(kPlain, "3", "333.33")}),
       [](PricingFacts& f) {
         // With a quantum of 1, the price 333.33 becomes 333 and 3 × 333 = 999. Tax of 189.81
         // rounds to 190, and the customer's 99.9 rounds to 100, for a total of 1089.
         f.money_quantum = d("1");
         f.tax_rate = d("0.19");
         f.customer = regular_customer();
       },
       "", "0", "0", "100", "1089"},  // 999 + 190 (189.81) − 100 (99.9)
      {"a discount over the line", basket({sale_item(kPlain, "1", "5000", std::nullopt, "5000.01")}, "0", "x"), none,
       "discount_exceeds_price"},
      {"a typed discount over the rest", basket({sale_item(kPlain, "1", "5000")}, "5000.01", "x"), none,
       "discount_exceeds_total"},
      {"an unknown product", basket({sale_item(99, "1", "5000")}), none, "product_not_found"},
      {"the venue sells whole units only", basket({sale_item(kKilo, "1", "5000")}),
       [](PricingFacts& f) { f.venue_mode = true; }, std::string(kVenueWholeUnitsOnly)},
      {"nothing to sell", basket({}), none, "empty_sale"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PricingFacts facts = store_facts();
    c.facts(facts);
    std::optional<PricedBasket> priced;
    // The refusal helper gives an empty string when pricing succeeds. ASSERT ends the whole test
    // at the first case whose outcome differs.
    ASSERT_EQ(refusal([&] { priced = price_basket(c.data, facts); }), c.code);
    if (!c.code.empty()) continue;
    EXPECT_EQ(priced->lines.at(0).discount, d(c.line_discount));
    EXPECT_EQ(priced->general_discount, d(c.general));
    EXPECT_EQ(priced->customer_discount, d(c.customer));
    EXPECT_EQ(priced->total, d(c.total));
    // Invariant: discount_total is the three discount parts added, then put to sale cents.
    EXPECT_EQ(priced->discount_total,
              sale_cents(priced->line_discounts + priced->general_discount + priced->customer_discount));
    // The reason is checked only where a case names one.
    if (c.reason) EXPECT_EQ(priced->discount_reason, c.reason);
  }
}

}  // namespace
}  // namespace tikro::services
