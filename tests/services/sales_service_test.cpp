// Sales through SalesService: amounts, discounts, payments,
// stock, credit and the all-or-nothing rule.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include "backend/core/clock.hpp"
#include "backend/services/customer_service.hpp"
#include "backend/services/sales_service.hpp"
#include "tests/support/catalog_rows.hpp"
#include "tests/support/literals.hpp"
#include "tests/support/sale_items.hpp"
#include "tests/support/service_refusal.hpp"
#include "tests/support/user_db.hpp"

namespace tikro::services {
namespace {

using core::Decimal;
using testing::count_rows;
using testing::refusal;

using testing::d;
using testing::date;

using testing::sale_item;

// Each test has a unit product with 100 in stock and a kilo product with 5, both in the lowest-id
// store, committed before the test body runs.
class SalesServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    user_ = db_.insert(security::testing::sample_user("vendedor", {"operator"}));
    s_ = db_.session();
    store_ = *s_->scalar_int("SELECT min(id) FROM stores");
    unit_ = testing::insert_product(*s_, "GASEOSA", "UND");
    testing::insert_stock(*s_, unit_, store_, "100");
    kilo_ = testing::insert_product(*s_, "QUESO", "KG");
    testing::insert_stock(*s_, kilo_, store_, "5");
    s_->commit();
  }

  // No tax rate, payment or discount is set. The first counter case shows that a missing rate
  // means the store's IVA setting, which is zero until chosen.
  SaleCreate basket(std::vector<SaleItemCreate> items) {
    SaleCreate data;
    data.items = std::move(items);
    return data;
  }

  // The seller of every sale here: an operator, who cannot authorise credit.
  SaleActor seller() const { return SaleActor(user_, store_); }

  // A sale kept and committed the way a caller in its own transaction does.
  Sale sell(const SaleCreate& data, const SaleOptions& options = {}) {
    // The uncommitted call does not commit, so this helper commits afterwards, as a caller with
    // its own transaction would.
    Sale sale = SalesService(*s_).create_sale_uncommitted(seller(), data, options);
    s_->commit();
    return sale;
  }

  // Creates and commits an active customer with no discount. A missing due date is stored as NULL.
  std::int64_t customer(const char* balance, std::optional<const char*> due) {
    const core::UtcTime now = core::utc_now();
    auto id = *s_->scalar_int(
        "INSERT INTO customers (full_name, status, credit_balance, credit_due_date, has_discount,"
        " discount_percentage, discount_min_monthly_sales, created_at, updated_at)"
        " VALUES ('Cliente', 'activo', ?, ?, FALSE, 0, 0, ?, ?) RETURNING id",
        {d(balance), due ? std::optional<std::string>(*due) : std::nullopt, now, now});
    s_->commit();
    return id;
  }

  // Rows of every table a sale writes.
  std::vector<std::int64_t> footprint() {
    std::vector<std::int64_t> out;
    for (const char* table : {"sales", "sale_details", "inventory_movements", "sync_queue", "products"}) {
      out.push_back(count_rows(*s_, table));
    }
    out.push_back(*s_->scalar_int("SELECT COUNT(*) FROM customers WHERE credit_balance > 0"));
    s_->rollback();
    return out;
  }

  security::testing::UserDb db_;
  std::unique_ptr<db::Session> s_;
  std::int64_t store_ = 0;
  std::int64_t user_ = 0;
  std::int64_t unit_ = 0;
  std::int64_t kilo_ = 0;
};

// Each case builds its data, names the expected refusal code (empty means success) and may check
// the stored sale. The last case passes a whole-unit quantum.
TEST_F(SalesServiceTest, CasesOfTheCounter) {
  struct Case {
    const char* name;
    std::function<SaleCreate()> make;
    std::string code;
    std::function<void(const Sale&)> check;
    Decimal quantum = Decimal(1, 2);
  };
  // A zero rate makes the total equal the subtotal less discounts.
  const auto no_tax = [&](SaleCreate data) {
    data.tax_rate = Decimal();
    return data;
  };
  // "debtor" owes nothing and has no due date. "overdue" owes 1000 with a due date long past.
  const std::int64_t debtor = customer("0", std::nullopt);
  const std::int64_t overdue = customer("1000", "2001-01-01");
  const Case cases[] = {
      {"no rate: the store's IVA setting, none until chosen", [&] { return basket({sale_item(unit_, "3", "1000")}); }, "",
       [](const Sale& s) {
         EXPECT_EQ(s.subtotal, d("3000.00"));
         EXPECT_EQ(s.tax_total, d("0.00"));
         EXPECT_EQ(s.total, d("3000.00"));
         EXPECT_EQ(s.cash_received, d("3000.00"));
         EXPECT_EQ(s.cash_change, d("0.00"));
       }},
      {"a rate of 0.19", [&] {
         auto data = basket({sale_item(unit_, "3", "1000")});
         data.tax_rate = d("0.19");
         return data;
       }, "",
       [](const Sale& s) {
         // 3000 × 0.19 = 570 of tax, giving a total of 3570.
         EXPECT_EQ(s.tax_total, d("570.00"));
         EXPECT_EQ(s.total, d("3570.00"));
         EXPECT_EQ(s.cash_received, d("3570.00"));
       }},
      {"grams of a kilo product",
       [&] { return no_tax(basket({sale_item(kilo_, "1005", "10000", "GR")})); }, "",
       [](const Sale& s) {
         // 1005 GR of a kilo product is 1.005 kg at 10000 a kilo, or 10050. The detail stores the
         // inventory quantity in kg and keeps the sold quantity and unit as typed.
         EXPECT_EQ(s.subtotal, d("10050.00"));
         ASSERT_EQ(s.details.size(), 1u);
         EXPECT_EQ(s.details[0].quantity, d("1.005"));
         EXPECT_EQ(s.details[0].sold_quantity, d("1005"));
         EXPECT_EQ(s.details[0].sale_unit, "GR");
       }},
      {"G is not a kilo unit", [&] { return no_tax(basket({sale_item(kilo_, "500", "10000", "G")})); },
       "sale_unit_incompatible", nullptr},
      {"half a unit", [&] { return no_tax(basket({sale_item(unit_, "0.5", "1000")})); }, "unit_quantity_must_be_integer",
       nullptr},
      {"line discount equal to the line",
       [&] {
         // A discount may equal the line exactly, 2 × 1500 = 3000, leaving a total of 0.
         auto data = no_tax(basket({sale_item(unit_, "2", "1500", std::nullopt, "3000")}));
         data.discount_reason = "cortesia";
         return data;
       },
       "", [](const Sale& s) { EXPECT_EQ(s.total, d("0.00")); }},
      {"line discount one cent over",
       [&] {
         auto data = no_tax(basket({sale_item(unit_, "2", "1500", std::nullopt, "3000.01")}));
         data.discount_reason = "cortesia";
         return data;
       },
       "discount_exceeds_price", nullptr},
      {"discount without reason",
       [&] {
         auto data = no_tax(basket({sale_item(unit_, "1", "1500")}));
         // A reason of only spaces counts as none.
         data.discount_reason = "   ";
         data.general_discount = d("100");
         return data;
       },
       "discount_reason_required", nullptr},
      {"general discount over the rest",
       [&] {
         // The line leaves 1500 − 500 = 1000, so a general discount of 1000.01 exceeds what
         // remains.
         auto data = no_tax(basket({sale_item(unit_, "1", "1500", std::nullopt, "500")}));
         data.discount_reason = "x";
         data.general_discount = d("1000.01");
         return data;
       },
       "discount_exceeds_total", nullptr},
      {"mixed without cash",
       [&] {
         // A mixed payment needs both parts; a transfer alone is refused.
         auto data = no_tax(basket({sale_item(unit_, "1", "15000")}));
         data.payment_method = "mixed";
         data.transfer_received = d("15000");
         return data;
       },
       "mixed_payment_parts_required", nullptr},
      {"mixed adding up",
       [&] {
         auto data = no_tax(basket({sale_item(unit_, "1", "15000")}));
         data.payment_method = "mixed";
         data.cash_received = d("10000");
         data.transfer_received = d("5000");
         return data;
       },
       "",
       [](const Sale& s) {
         EXPECT_EQ(s.cash_received, d("10000.00"));
         EXPECT_EQ(s.transfer_received, d("5000.00"));
       }},
      {"mixed not adding up",
       [&] {
         auto data = no_tax(basket({sale_item(unit_, "1", "15000")}));
         data.payment_method = "mixed";
         data.cash_received = d("10000");
         data.transfer_received = d("4999.99");
         return data;
       },
       "mixed_payment_total_mismatch", nullptr},
      {"change",
       [&] {
         // Change is 20000 tendered − 12500 total = 7500.
         auto data = no_tax(basket({sale_item(unit_, "1", "12500")}));
         data.cash_tendered = d("20000");
         return data;
       },
       "", [](const Sale& s) { EXPECT_EQ(s.cash_change, d("7500.00")); }},
      {"breakdown of one bill",
       [&] {
         auto data = no_tax(basket({sale_item(unit_, "1", "12500")}));
         data.cash_tendered = d("20000");
         data.cash_breakdown = {{"bill", 20000, 1}};
         return data;
       },
       "",
       [](const Sale& s) {
         // The breakdown is stored as JSON with its keys in alphabetical order.
         EXPECT_EQ(s.cash_breakdown, R"([{"quantity":1,"type":"bill","value":20000}])");
       }},
      {"repeated denomination",
       [&] {
         auto data = no_tax(basket({sale_item(unit_, "1", "12500")}));
         data.cash_tendered = d("20000");
         // The same type and value twice is refused, even though the two add up to the 20000
         // tendered.
         data.cash_breakdown = {{"bill", 10000, 1}, {"bill", 10000, 1}};
         return data;
       },
       "invalid_cash_denomination", nullptr},
      {"breakdown not adding up",
       [&] {
         auto data = no_tax(basket({sale_item(unit_, "1", "12500")}));
         data.cash_tendered = d("20000");
         // 10000 + 3 × 500 = 11500, which does not match the 20000 tendered.
         data.cash_breakdown = {{"bill", 10000, 1}, {"coin", 500, 3}};
         return data;
       },
       "cash_breakdown_mismatch", nullptr},
      {"short cash",
       [&] {
         auto data = no_tax(basket({sale_item(unit_, "1", "12500")}));
         // One cent short of the total is refused.
         data.cash_tendered = d("12499.99");
         return data;
       },
       "insufficient_cash_received", nullptr},
      {"transfer with 0 tendered",
       [&] {
         auto data = no_tax(basket({sale_item(unit_, "1", "12500")}));
         // "card" is stored as "transfer", and the transfer received is the whole total.
         data.payment_method = "card";
         data.cash_tendered = d("0");
         return data;
       },
       "",
       [](const Sale& s) {
         EXPECT_EQ(s.payment_method, "transfer");
         EXPECT_EQ(s.transfer_received, d("12500.00"));
         EXPECT_EQ(s.cash_tendered, d("0.00"));
       }},
      {"transfer with 100 tendered",
       [&] {
         auto data = no_tax(basket({sale_item(unit_, "1", "12500")}));
         data.payment_method = "transfer";
         // Any cash tendered on a transfer is refused.
         data.cash_tendered = d("100");
         return data;
       },
       "cash_not_expected", nullptr},
      {"unknown method", [&] {
         auto data = basket({sale_item(unit_, "1", "1")});
         data.payment_method = "cheque";
         return data;
       }, "payment_method_invalid", nullptr},
      // The order of checks: the earlier rule answers.
      {"empty before all", [&] { return basket({}); }, "empty_sale", nullptr},
      {"unknown product before a bad discount",
       [&] { return basket({sale_item(unit_, "1", "10", std::nullopt, "50"), sale_item(987654, "1", "1")}); },
       "product_not_found", nullptr},
      {"discount before method",
       [&] {
         // The discount of 50 on a price of 10 is refused before the bad method is looked at.
         auto data = basket({sale_item(unit_, "1", "10", std::nullopt, "50")});
         data.payment_method = "cheque";
         return data;
       },
       "discount_exceeds_price", nullptr},
      {"method before cash", [&] {
         // The bad method is reported before the cash tendered is checked.
         auto data = basket({sale_item(unit_, "1", "10")});
         data.payment_method = "cheque";
         data.cash_tendered = d("1");
         return data;
       }, "payment_method_invalid", nullptr},
      {"stock shortage after every check", [&] { return basket({sale_item(unit_, "101", "10")}); },
       "insufficient_stock", nullptr},
      {"credit without customer", [&] {
         auto data = basket({sale_item(unit_, "1", "10")});
         data.payment_method = "credit";
         return data;
       }, "credit_customer_required", nullptr},
      {"credit without date", [&] {
         auto data = basket({sale_item(unit_, "1", "10")});
         data.payment_method = "credit";
         // A credit sale needs a due date even when the customer is known.
         data.customer_id = debtor;
         return data;
       }, "credit_due_date_required", nullptr},
      {"credit to nobody", [&] {
         auto data = basket({sale_item(unit_, "1", "10")});
         data.payment_method = "credit";
         data.customer_id = 987654;
         data.credit_due_date = date("2099-01-01");
         return data;
       }, "customer_not_found", nullptr},
      {"unknown customer on a cash sale", [&] {
         auto data = basket({sale_item(unit_, "1", "10")});
         // The customer is looked up on a cash sale too.
         data.customer_id = 987654;
         return data;
       }, "customer_not_found", nullptr},
      {"credit to an overdue customer", [&] {
         auto data = basket({sale_item(unit_, "1", "10")});
         data.payment_method = "credit";
         // A customer whose due date is past is refused more credit.
         data.customer_id = overdue;
         data.credit_due_date = date("2099-01-01");
         return data;
       }, "credit_customer_overdue", nullptr},
      {"credit in good standing", [&] {
         auto data = basket({sale_item(unit_, "1", "10")});
         data.payment_method = "credit";
         data.customer_id = debtor;
         data.credit_due_date = date("2099-01-01");
         return data;
       }, "", [](const Sale& s) {
         // The whole total goes on credit and no cash is tendered.
         EXPECT_EQ(s.credit_balance, s.total);
         EXPECT_EQ(s.cash_tendered, d("0.00"));
       }},
      {"register of no store", [&] {
         auto data = basket({sale_item(unit_, "1", "10")});
         // A register id that is not found is reported as not open.
         data.cash_register_id = 987654;
         return data;
       }, "cash_register_not_open", nullptr},
      {"quantum 1",
       [&] {
         // 333.33 becomes 333 and 3 × 333 = 999. The tax of 189.81 rounds to 190, for a total of
         // 1189.
         auto data = basket({sale_item(unit_, "3", "333.33")});
         data.tax_rate = d("0.19");
         return data;
       }, "",
       [](const Sale& s) {
         EXPECT_EQ(s.details[0].unit_price, d("333"));
         EXPECT_EQ(s.subtotal, d("999"));
         EXPECT_EQ(s.tax_total, d("190"));  // 189.81
         EXPECT_EQ(s.total, d("1189"));
       },
       Decimal(1, 0)},
  };
  // A success must be readable back from the store as committed. A refusal must leave the
  // footprint exactly as it was before the attempt.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto before = footprint();
    SaleCreate data = c.make();
    std::optional<Sale> sale;
    EXPECT_EQ(refusal([&] { sale = sell(data, {.money_quantum = c.quantum}); }), c.code);
    if (c.code.empty()) {
      ASSERT_TRUE(sale);
      EXPECT_EQ(SalesService(*s_).find_sale(sale->id)->total, sale->total) << "committed";
      if (c.check) c.check(*sale);
    } else {
      // Closes whatever the refused call left open before the rows are counted.
      s_->rollback();
      EXPECT_EQ(footprint(), before) << "a refused sale leaves nothing";
    }
  }
}

TEST_F(SalesServiceTest, AStockShortageOnALaterLineUndoesTheEarlierLines) {
  s_->rollback();
  const auto before = footprint();
  // The first line alone would fit: 500 gr is 0.5 of the 5 kg. The second asks 101 of 100, so the
  // whole sale is refused and the kilo stock stays at 5. The unit is matched in lower case as
  // well.
  SaleCreate data = basket({sale_item(kilo_, "500", "10", "gr"), sale_item(unit_, "101", "10")});
  EXPECT_EQ(refusal([&] { sell(data); }), "insufficient_stock");
  s_->rollback();
  EXPECT_EQ(footprint(), before);
  EXPECT_EQ(testing::stock_of(*s_, kilo_, store_), d("5"));

  data = basket({sale_item(kilo_, "500", "10", "gr")});
  sell(data);
  // 5 − 0.5 = 4.5 once the kilo line is sold on its own.
  EXPECT_EQ(testing::stock_of(*s_, kilo_, store_), d("4.5"));
  // The one accepted sale wrote exactly one sync entry; the refused one wrote none.
  EXPECT_EQ(*s_->scalar_int("SELECT COUNT(*) FROM sync_queue WHERE entity_type = 'sale'"), 1);
}

// Lines without a product go to one shared inactive product with sku VENTA-LIBRE, and each detail
// keeps its own trimmed name.
TEST_F(SalesServiceTest, FreeLinesKeepTheirOwnNames) {
  SaleCreate data = basket({sale_item(std::nullopt, "1", "2000"), sale_item(std::nullopt, "2", "500")});
  data.items[0].manual_name = "  Agua ";
  data.items[1].manual_name = "Hielo";
  const auto movements = count_rows(*s_, "inventory_movements");
  Sale sale = sell(data);
  ASSERT_EQ(sale.details.size(), 2u);
  EXPECT_EQ(sale.details[0].product_id, sale.details[1].product_id);
  EXPECT_EQ(sale.details[0].product_name, "Agua");
  EXPECT_EQ(sale.details[1].product_name, "Hielo");
  // The shared product's name ends up as the last free line's name, "Hielo".
  EXPECT_EQ(*s_->scalar_text("SELECT name FROM products WHERE sku = 'VENTA-LIBRE'"), "Hielo");
  EXPECT_EQ(*s_->scalar_int("SELECT COUNT(*) FROM products WHERE sku = 'VENTA-LIBRE' AND is_active = FALSE"), 1);
  // Free lines move no inventory.
  EXPECT_EQ(count_rows(*s_, "inventory_movements"), movements);
}

TEST_F(SalesServiceTest, TheAutomaticRuleReplacesTheTypedDiscount) {
  // The rule is stored per store, under a key that ends in the store id.
  db_.set_setting("sale_discount_rule_" + std::to_string(store_),
                  R"({"minimum_total": 50000, "discount_type": "percentage", "discount_value": 10,
                      "allow_multiple_discounts": false})");
  SaleCreate data = basket({sale_item(unit_, "1", "60000")});
  data.tax_rate = Decimal();
  data.general_discount = d("1000");
  // 60000 ≥ 50000, so the rule takes 10% = 6000 in place of the typed 1000, leaving 54000.
  Sale sale = sell(data);
  EXPECT_EQ(sale.discount_total, d("6000.00"));
  EXPECT_EQ(sale.discount_reason, "Promocion");
  EXPECT_EQ(sale.total, d("54000.00"));

  // A customer with their own discount: the rule allows no second one, so
  // the typed discount stands and the customer's goes on what it leaves.
  data.customer_id = customer("0", std::nullopt);
  s_->execute("UPDATE customers SET has_discount = TRUE, discount_percentage = 10 WHERE id = ?", {*data.customer_id});
  s_->commit();
  data.discount_reason = "cliente frecuente";
  sale = sell(data);
  // The typed 1000 plus 10% of 59000 = 5900 gives 6900, and the typed reason is kept.
  EXPECT_EQ(sale.discount_total, d("6900.00"));
  EXPECT_EQ(sale.discount_reason, "cliente frecuente");

  // Halves to even at cents: 10 % of 50000.05 is 5000.005.
  EXPECT_EQ(SalesService(*s_).automatic_sale_discount(store_, d("50000.05")).first, d("5000.00"));
  // One cent under the minimum total gives no automatic discount.
  EXPECT_EQ(SalesService(*s_).automatic_sale_discount(store_, d("49999.99")).first, d("0.00"));
}

// The screen previews; the discounts come from the store's rows: the
// product's promotion, and the customer's discount once they bought often
// enough this month.
TEST_F(SalesServiceTest, PromotionsAndTheCustomersDiscountComeFromTheStoresRecords) {
  // A fixed 300 off the unit product, valid for today only.
  s_->execute("UPDATE products SET discount_type = 'value', discount_value = 300, discount_reason = 'Oferta',"
              " discount_starts_at = ?, discount_ends_at = ? WHERE id = ?",
              {core::local_today(), core::local_today(), unit_});
  const std::int64_t buyer = customer("0", std::nullopt);
  // A 5% discount that needs at least one purchase already made this month.
  s_->execute("UPDATE customers SET has_discount = TRUE, discount_percentage = 5, discount_reason = 'Vecino',"
              " discount_min_monthly_sales = 1 WHERE id = ?",
              {buyer});
  s_->commit();
  SaleCreate data = basket({sale_item(unit_, "2", "1000")});  // sent without any discount
  data.tax_rate = Decimal();
  data.customer_id = buyer;
  // The data carries no discount, so the 300 off comes from the product's record: 2000 − 300 =
  // 1700.
  Sale first = sell(data);
  EXPECT_EQ(first.details.at(0).discount_total, d("300.00"));
  EXPECT_EQ(first.discount_total, d("300.00")) << "no purchase this month yet";
  EXPECT_EQ(first.discount_reason, "Oferta");
  EXPECT_EQ(first.total, d("1700.00"));

  // The first sale now counts as this month's purchase, so the customer's discount applies, and
  // its reason replaces the promotion's.
  Sale second = sell(data);
  EXPECT_EQ(second.discount_total, d("385.00"));  // 300 + 5 % of 1700
  EXPECT_EQ(second.discount_reason, "Vecino");
  EXPECT_EQ(second.total, d("1615.00"));
  EXPECT_EQ(SalesService(*s_).find_sale(second.id)->total, d("1615.00"));
}

TEST_F(SalesServiceTest, ACreditSaleRaisesTheDebtAndKeepsTheEarliestDate) {
  // The customer already owes 5000, due 2099-03-01.
  const std::int64_t buyer = customer("5000", "2099-03-01");
  SaleCreate data = basket({sale_item(unit_, "1", "10000")});
  data.tax_rate = Decimal();
  data.payment_method = "credit";
  data.customer_id = buyer;
  data.credit_due_date = date("2099-04-01");
  sell(data);
  auto customer = *CustomerService(*s_).find(buyer);
  EXPECT_EQ(customer.credit_balance, d("15000.00"));
  // The new due date is later, so the earlier one is kept, and the balance becomes 5000 + 10000.
  EXPECT_EQ(customer.credit_due_date, date("2099-03-01"));
  EXPECT_EQ(customer.status, "activo");

  s_->rollback();
  // With a limit of 20000, another 10000 on top of 15000 would owe 25000 and is refused.
  db_.set_setting("credit_max_debt", "20000");
  data.credit_due_date = date("2099-02-01");
  EXPECT_EQ(refusal([&] { sell(data); }), "credit_limit_exceeded");
  s_->rollback();
  // 15000 + 5000 reaches the limit exactly and is accepted. The earlier due date of 2099-02-01
  // replaces 2099-03-01.
  data.items = {sale_item(unit_, "1", "5000")};
  sell(data);
  customer = *CustomerService(*s_).find(buyer);
  EXPECT_EQ(customer.credit_balance, d("20000.00"));
  EXPECT_EQ(customer.credit_due_date, date("2099-02-01"));
}

TEST_F(SalesServiceTest, AnUncommittedSaleIsUndoneWithTheCallersSavepoint) {
  // An uncommitted change of the caller's own, which must survive both a rolled-back sale and a
  // refused one.
  s_->execute("UPDATE stores SET name = 'cambiado' WHERE id = ?", {store_});
  {
    db::Savepoint outer = s_->savepoint();
    SaleCreate data = basket({sale_item(unit_, "2", "10")});
    Sale sale = SalesService(*s_).create_sale_uncommitted(seller(), data);
    EXPECT_GT(sale.id, 0);
    EXPECT_EQ(testing::stock_of(*s_, unit_, store_), d("98"));
    // Rolling back the caller's savepoint undoes the sale and its stock movement, but not the
    // rename made before it.
    outer.rollback();
  }
  EXPECT_EQ(testing::stock_of(*s_, unit_, store_), d("100"));
  EXPECT_EQ(count_rows(*s_, "sales"), 0);
  // A refused uncommitted sale leaves the caller's own change in place.
  SaleCreate bad = basket({sale_item(unit_, "101", "10")});
  EXPECT_EQ(refusal([&] { SalesService(*s_).create_sale_uncommitted(seller(), bad); }), "insufficient_stock");
  // The refusal leaves the caller's transaction open, with its rename still in place.
  EXPECT_TRUE(s_->in_transaction());
  EXPECT_EQ(*s_->scalar_text("SELECT name FROM stores WHERE id = ?", {store_}), "cambiado");
  EXPECT_EQ(count_rows(*s_, "sales"), 0);
}

// Each sale on credit adds its total to the customer's debt, even when
// several are written at once on their own connections (on PostgreSQL they
// run side by side; the customer's row lock makes them add up).
TEST_F(SalesServiceTest, CreditSalesWrittenAtOnceAllAddToTheDebt) {
  const std::int64_t debtor = customer("0", std::nullopt);
  // 4 writers × 5 sales × 1000 each should come to a debt of 20000 and 20 sales.
  constexpr int kWriters = 4, kSalesEach = 5;
  std::vector<std::thread> writers;
  std::atomic<int> failures{0};
  for (int w = 0; w < kWriters; ++w) {
    // Each thread uses a session of its own; any exception is only counted, and the totals below
    // detect lost additions.
    writers.emplace_back([&] {
      auto session = db_.session();
      for (int i = 0; i < kSalesEach; ++i) {
        SaleCreate data = basket({sale_item(unit_, "1", "1000")});
        data.tax_rate = Decimal();
        data.payment_method = "credit";
        data.customer_id = debtor;
        data.credit_due_date = date("2099-01-01");
        try {
          SalesService(*session).create_sale_uncommitted(seller(), data);
          session->commit();
        } catch (const std::exception&) {
          ++failures;
        }
      }
    });
  }
  for (auto& writer : writers) writer.join();
  EXPECT_EQ(failures.load(), 0);
  // Read through the fixture's session after every writer has joined.
  EXPECT_EQ(s_->query_one("SELECT credit_balance FROM customers WHERE id = ?", {debtor})->get_decimal(0, 2),
            d("20000.00"));
  EXPECT_EQ(count_rows(*s_, "sales"), kWriters * kSalesEach);
}

TEST(SaleQuantity, ThousandthsUnitsDivide) {
  // Grams and millilitres are divided by 1000. The unit is matched ignoring case and surrounding
  // spaces, and kilograms pass through unchanged.
  EXPECT_EQ(sale_quantity_to_inventory_quantity(d("1005"), " Gr "), d("1.005"));
  EXPECT_EQ(sale_quantity_to_inventory_quantity(d("500"), "ml"), d("0.5"));
  EXPECT_EQ(sale_quantity_to_inventory_quantity(d("0.5"), "g"), d("0.001"));  // 0.0005 rounds away from zero
  EXPECT_EQ(sale_quantity_to_inventory_quantity(d("2"), "KG"), d("2"));
}

}  // namespace
}  // namespace tikro::services
