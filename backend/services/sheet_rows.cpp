/*
 * Stores sheet rows compactly. Every value is appended to one text buffer and each column name is
 * interned once. A cell keeps only a column number and its value's end offset, and row_ends_ marks
 * where each row's cells stop.
 */
#include "backend/services/sheet_rows.hpp"

#include <limits>
#include <stdexcept>

namespace tikro::services {

SheetRows::SheetRows(const std::vector<SheetRow>& rows) {
  for (const SheetRow& row : rows) add(row);
}

// The first sighting of a name gets the current column count, so numbers run 0, 1, 2 in first-seen
// order.
std::uint32_t SheetRows::column_number(const std::string& name) {
  auto [found, added] = column_numbers_.try_emplace(name, static_cast<std::uint32_t>(columns_.size()));
  if (added) columns_.push_back(name);
  return found->second;
}

void SheetRows::add(const SheetRow& row) {
  for (const auto& [column, value] : row) {
    // Written as a subtraction, so the check itself cannot overflow.
    if (value.size() > std::numeric_limits<std::uint32_t>::max() - text_.size()) {
      throw std::length_error("sheet values past 4 GiB");
    }
    text_ += value;
    cells_.push_back({column_number(column), static_cast<std::uint32_t>(text_.size())});
  }
  row_ends_.push_back(cells_.size());
}

void SheetRows::release() noexcept {
  // Swapping with empty containers frees their capacity, which clear() would keep.
  std::string().swap(text_);
  std::vector<StoredCell>().swap(cells_);
  std::vector<std::size_t>().swap(row_ends_);
  std::vector<std::string>().swap(columns_);
  std::unordered_map<std::string, std::uint32_t>().swap(column_numbers_);
}

// Compares column names as text rather than numbers, so sheets that met their columns in another
// order still compare equal.
bool SheetRows::operator==(const SheetRows& other) const {
  if (size() != other.size()) return false;
  for (std::size_t i = 0; i < size(); ++i) {
    const RowView mine = row(i);
    const RowView theirs = other.row(i);
    if (mine.size() != theirs.size()) return false;
    for (auto a = mine.begin(), b = theirs.begin(); a != mine.end(); ++a, ++b) {
      const Cell x = *a;
      const Cell y = *b;
      if (x.column != y.column || x.value != y.value) return false;
    }
  }
  return true;
}

}  // namespace tikro::services
