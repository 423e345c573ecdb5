// Sheet rows kept compactly must give back each row's cells as they were
// added: names, values (empty ones too) and order.
#include "backend/services/sheet_rows.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tikro::services {
namespace {

SheetRow cells_of(const SheetRows& rows, std::size_t index) {
  SheetRow out;
  for (const SheetRows::Cell cell : rows.row(index)) out.emplace_back(cell.column, cell.value);
  return out;
}

// Each row is rebuilt through cells_of and compared whole, so any lost, reordered or altered cell
// fails that row alone.
TEST(SheetRows, GiveBackEachRowAsAdded) {
  // Row 1 is empty; row 2 holds quotes, a non-ASCII letter and a three-byte value with an embedded
  // NUL, so stored text must keep exact bytes and lengths.
  const std::vector<SheetRow> added = {
      {{"sku", "A1"}, {"nombre", "Pan"}, {"precio", ""}},
      {},
      {{"nombre", "Caña \"dulce\""}, {"sku", "B-2"}, {"lote", std::string("a\0b", 3)}},
  };
  const SheetRows rows(added);
  ASSERT_EQ(rows.size(), added.size());
  for (std::size_t i = 0; i < added.size(); ++i) EXPECT_EQ(cells_of(rows, i), added[i]) << "row " << i;

  // One number per column name, whatever the row.
  EXPECT_EQ(rows.column_count(), 4u);
  std::vector<std::size_t> sku_numbers;
  // Rows 0 and 2 put "sku" at different positions, so equal numbers show the number follows the
  // name, not the position.
  for (std::size_t i : {0u, 2u}) {
    for (const SheetRows::Cell cell : rows.row(i)) {
      if (cell.column == "sku") sku_numbers.push_back(cell.column_number);
    }
  }
  ASSERT_EQ(sku_numbers.size(), 2u);
  EXPECT_EQ(sku_numbers[0], sku_numbers[1]);
}

TEST(SheetRows, AreEqualOnlyWithTheSameCellsInTheSameOrder) {
  const SheetRows rows({{{"sku", "A1"}, {"nombre", "Pan"}}});
  EXPECT_EQ(rows, SheetRows({{{"sku", "A1"}, {"nombre", "Pan"}}}));
  // The same cells in another order make unequal rows.
  EXPECT_NE(rows, SheetRows({{{"nombre", "Pan"}, {"sku", "A1"}}}));
  EXPECT_NE(rows, SheetRows({{{"sku", "A1"}, {"nombre", "Pa"}}}));
  // The same two cells split over two rows differ from one row holding both.
  EXPECT_NE(rows, SheetRows({{{"sku", "A1"}}, {{"nombre", "Pan"}}}));
  EXPECT_NE(rows, SheetRows());
}

TEST(SheetRows, ReleaseLeavesNoRows) {
  SheetRows rows({{{"sku", "A1"}}});
  rows.release();
  EXPECT_TRUE(rows.empty());
  rows.add({{"sku", "B2"}});
  // After release, add starts again at index 0.
  EXPECT_EQ(cells_of(rows, 0), (SheetRow{{"sku", "B2"}}));
}

}  // namespace
}  // namespace tikro::services
