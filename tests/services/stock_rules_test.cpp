// The rules every stock row and lot obeys: never negative, whole for unit
// products, with the normalisation that brings stored rows back within them.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "backend/core/error.hpp"
#include "backend/database/database_error.hpp"
#include "backend/startup/startup.hpp"
#include "backend/services/stock_rules.hpp"
#include "tests/support/catalog_rows.hpp"
#include "tests/support/literals.hpp"
#include "tests/support/test_database.hpp"
#include "tests/support/service_refusal.hpp"
#include "tests/support/user_db.hpp"

namespace tikro::services {
namespace {

using core::Decimal;

using testing::d;

using testing::refusal;

// stock_quantity clamps negatives to zero and, for UND only, cuts toward zero rather than
// rounding. So 2.999 UND gives 2 and -1 UND gives 0. KG and ML keep their decimals: 2.5 KG stays
// 2.5 and 0.001 ML stays 0.001. A negative KG value is still floored, so -0.5 KG becomes 0.
TEST(StockRules, StockQuantityFloorsAtZeroAndCutsUnitProductsToWholes) {
  struct Case {
    const char* quantity;
    const char* unit;
    const char* expected;
  };
  const Case cases[] = {
      {"2.5", "UND", "2"},  {"2.999", "UND", "2"}, {"-1", "UND", "0"}, {"-0.5", "KG", "0"},
      {"2.5", "KG", "2.5"}, {"0.001", "ML", "0.001"}, {"7", "UND", "7"},
  };
  for (const Case& c : cases) {
    // Streaming the quantity and unit names the failing case, since one loop runs every row.
    EXPECT_EQ(stock_quantity(d(c.quantity), c.unit), d(c.expected)) << c.quantity << " " << c.unit;
  }
}

TEST(StockRules, ValidationRefusesNegativesAndFractionalUnits) {
  struct Case {
    const char* quantity;
    const char* unit;
    std::string code;
  };
  const Case cases[] = {
      {"-0.001", "KG", "invalid_stock_quantity"}, {"-1", "UND", "invalid_stock_quantity"},
      {"1.5", "UND", "unit_quantity_must_be_integer"}, {"1.5", "KG", ""}, {"0", "UND", ""}, {"3.000", "UND", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(refusal([&] { validate_stock_quantity(d(c.quantity), c.unit); }), c.code) << c.quantity << " " << c.unit;
  }
}

// Each test gets one session on a freshly started database. store_ is the lowest store id, used as
// the store for every row the tests insert.
class StockNormalization : public ::testing::Test {
 protected:
  void SetUp() override {
    s_ = db_.session();
    // The optional is dereferenced directly, so this relies on the start-up routine having created
    // at least one store.
    store_ = *s_->scalar_int("SELECT min(id) FROM stores");
  }

  security::testing::UserDb db_;
  std::unique_ptr<db::Session> s_;
  std::int64_t store_ = 0;
};

// In each case the stock is 5 and the lots hold 2.5 and the second quantity. With 2.5 and 2.5,
// flooring both gives 2 + 2 = 4, one short of the stock, so one unit goes back to a lot. Both
// fractions are 0.5, so the earlier date wins, or the lower id on equal dates. With 2.4 the lots
// sum to 4.9, not 5, so both are only floored to 2 and nothing is handed back.
TEST_F(StockNormalization, LotsThatHeldTheStockGetTheLostUnitsBackByLargestFraction) {
  struct Case {
    const char* name;
    const char* first_date;
    const char* second_date;
    const char* second_quantity;
    const char* first_expected;
    const char* second_expected;
  };
  // Stock 5; the lots hold 2.5 and `second_quantity`.
  const Case cases[] = {
      {"earlier date wins the tie", "2026-03-01", "2026-02-01", "2.5", "2", "3"},
      {"equal dates: lower id wins", "2026-02-01", "2026-02-01", "2.5", "3", "2"},
      {"lots not adding up are only floored", "2026-02-01", "2026-03-01", "2.4", "2", "2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The name differs per case so every iteration creates a distinct product in the shared
    // session.
    auto product = testing::insert_product(*s_, std::string("P-") + c.name, "KG");
    testing::insert_stock(*s_, product, store_, "5");
    auto first = testing::insert_lot(*s_, product, store_, c.first_date, "A", "2.5");
    auto second = testing::insert_lot(*s_, product, store_, c.second_date, "B", c.second_quantity);
    // The unit is switched to UND with plain SQL, so the fractional lots already exist before
    // normalisation runs.
    s_->execute("UPDATE products SET unit = 'UND' WHERE id = ?", {product});

    // The return value counts changed rows: two lots here, matching the two lot audit entries
    // checked below. The stock row itself is already whole at 5.
    EXPECT_EQ(normalize_product_stock(*s_, {product, "UND", true}, "Edicion producto: KG a UND"), 2);
    EXPECT_EQ(testing::lot_quantity(*s_, first), d(c.first_expected));
    EXPECT_EQ(testing::lot_quantity(*s_, second), d(c.second_expected));
    EXPECT_EQ(testing::stock_of(*s_, product, store_), d("5"));
    EXPECT_EQ(*s_->scalar_int("SELECT count(*) FROM audit_logs WHERE action = 'inventory.lot.normalize' "
                              "AND entity_id = ?",
                              {std::to_string(product)}),
              2);
  }
}

// Stock and reserved are both 2.5 on a product now treated as UND, and both are cut to 2. One
// normalization movement of -0.5 records the cut under the given reason. The audit metadata keeps
// the old and new values as three-decimal strings.
TEST_F(StockNormalization, FractionalStockOfAUnitProductIsCutWithAMovementAndReservedFollows) {
  auto product = testing::insert_product(*s_, "KG-UND", "KG");
  testing::insert_stock(*s_, product, store_, "2.5", "2.5");
  EXPECT_EQ(normalize_product_stock(*s_, {product, "UND", false}, "Edicion producto: KG a UND"), 1);
  auto row = s_->query_one("SELECT quantity, reserved_quantity FROM inventory WHERE product_id = ?", {product});
  EXPECT_EQ(row->get_decimal(0, 3), d("2"));
  EXPECT_EQ(row->get_decimal(1, 3), d("2"));
  auto movement = s_->query_one("SELECT movement_type, quantity, reason FROM inventory_movements WHERE product_id = ?",
                                {product});
  ASSERT_TRUE(movement);
  EXPECT_EQ(movement->get_text(0), "normalization");
  EXPECT_EQ(movement->get_decimal(1, 3), d("-0.5"));
  EXPECT_EQ(movement->get_text(2), "Edicion producto: KG a UND");
  auto audit = s_->query_one("SELECT metadata_json FROM audit_logs WHERE action = 'inventory.normalize'");
  ASSERT_TRUE(audit);
  EXPECT_EQ(nlohmann::json::parse(audit->get_text(0)),
            nlohmann::json({{"reason", "Edicion producto: KG a UND"},
                            {"previous", "2.500"},
                            {"quantity", "2.000"},
                            {"reserved_previous", "2.500"},
                            {"reserved_quantity", "2.000"}}));
  // A second pass returns 0: once the rows are whole there is nothing left to write.
  EXPECT_EQ(normalize_product_stock(*s_, {product, "UND", false}, "again"), 0) << "a second pass changes nothing";
}

// The refusal comes from the database itself, not the service layer. A raw INSERT or UPDATE of a
// negative quantity on inventory, and an UPDATE on a lot row, each raise DatabaseError whose
// message carries invalid_stock_quantity.
TEST_F(StockNormalization, TheDatabaseRefusesANegativeQuantityWrittenAsPlainSql) {
  auto product = testing::insert_product(*s_, "RAW");
  auto lot_product = testing::insert_product(*s_, "RAW-LOT", "UND", true);
  auto row = testing::insert_stock(*s_, product, store_, "1");
  auto lot = testing::insert_lot(*s_, lot_product, store_, "2026-01-01", "", "1");
  // Committing the set-up rows first means each rollback below discards only the refused
  // statement, not the rows the statements target.
  s_->commit();
  const std::pair<const char*, db::Params> statements[] = {
      {"INSERT INTO inventory (product_id, store_id, quantity, reserved_quantity, created_at, updated_at) "
       "VALUES (?, ?, -1, 0, '2026-01-01 00:00:00.000000', '2026-01-01 00:00:00.000000')",
       {lot_product, store_}},
      {"UPDATE inventory SET quantity = -1 WHERE id = ?", {row}},
      {"UPDATE inventory_expirations SET quantity = -0.5 WHERE id = ?", {lot}},
  };
  for (const auto& [sql, params] : statements) {
    SCOPED_TRACE(sql);
    try {
      s_->execute(sql, params);
      ADD_FAILURE() << "the negative quantity was written";
    } catch (const db::DatabaseError& error) {
      EXPECT_NE(std::string(error.what()).find("invalid_stock_quantity"), std::string::npos) << error.what();
    }
    // The rollback after every attempt leaves the session usable for the next statement.
    s_->rollback();
  }
  // The refused UPDATE left the row at its committed quantity of 1.
  EXPECT_EQ(testing::stock_of(*s_, product, store_), d("1"));
}

// The start-up triggers are dropped to plant rows from an older version.
TEST_F(StockNormalization, StartUpRepairsNegativeStockAndUnitFractionsOnce) {
  // Three products are planted: a KG one with negative stock, a UND one with a fraction, and a UND
  // one that is already whole.
  auto kg = testing::insert_product(*s_, "KG-NEG", "KG");
  auto und = testing::insert_product(*s_, "UND-FRAC", "UND");
  auto fine = testing::insert_product(*s_, "FINE", "UND");
  s_->commit();
  // Rows from before the triggers existed.
  const std::string on_table = testing::central_database() ? " ON inventory" : "";
  s_->execute("DROP TRIGGER inventory_nonnegative_insert" + on_table);
  s_->execute("DROP TRIGGER inventory_nonnegative_update" + on_table);
  testing::insert_stock(*s_, kg, store_, "-1");
  testing::insert_stock(*s_, und, store_, "3.7");
  testing::insert_stock(*s_, fine, store_, "4");
  s_->commit();
  s_->close();

  // Start-up recreates the schema and repairs the rows. -1 KG becomes 0 with a movement of +1. 3.7
  // UND becomes 3 with a movement of -0.7. The whole 4 is left alone, so there are exactly two
  // movements, ordered by product id in insertion order.
  startup::create_db_and_tables(db_.engine());
  auto s = db_.session();
  EXPECT_EQ(testing::stock_of(*s, kg, store_), d("0"));
  EXPECT_EQ(testing::stock_of(*s, und, store_), d("3"));
  EXPECT_EQ(testing::stock_of(*s, fine, store_), d("4"));
  auto movements = s->query("SELECT product_id, quantity, reason FROM inventory_movements ORDER BY product_id");
  ASSERT_EQ(movements.size(), 2u);
  EXPECT_EQ(movements[0].get_decimal(1, 3), d("1"));
  EXPECT_EQ(movements[0].get_text(2), "Stock no negativo y unidades enteras");
  EXPECT_EQ(movements[1].get_decimal(1, 3), d("-0.7"));
  s->close();

  // A second start-up must add no movement, so the repair only acts on rows still out of rule.
  startup::create_db_and_tables(db_.engine());
  auto again = db_.session();
  EXPECT_EQ(testing::count_rows(*again, "inventory_movements"), 2) << "the second start finds nothing to mend";
}

}  // namespace
}  // namespace tikro::services
