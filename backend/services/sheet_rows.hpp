#pragma once
// The rows of an inventory sheet as the POS screen read them: each row a
// list of (column name, value) cells, in the order given.
//
// A sheet of 150,000 rows holds about its own text in memory: every value
// in one buffer, each column name once, and eight bytes per cell, rather
// than two strings per cell and a vector per row (which took five times the
// body they came from).
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tikro::services {

// One sheet row, as built by hand or by a reader before it is kept.
using SheetRow = std::vector<std::pair<std::string, std::string>>;

class SheetRows {
 public:
  struct Cell {
    std::size_t column_number;  // the same for every cell of one column name (see column_count)
    std::string_view column;
    std::string_view value;
  };

  // The cells of one kept row; valid until the rows change.
  class RowView {
   public:
    class Iterator {
     public:
      Cell operator*() const { return rows_->cell(index_); }
      Iterator& operator++() {
        ++index_;
        return *this;
      }
      bool operator==(const Iterator&) const = default;

     private:
      friend class RowView;
      Iterator(const SheetRows* rows, std::size_t index) : rows_(rows), index_(index) {}
      const SheetRows* rows_;
      std::size_t index_;
    };

    Iterator begin() const { return {rows_, first_}; }
    Iterator end() const { return {rows_, last_}; }
    std::size_t size() const { return last_ - first_; }

   private:
    friend class SheetRows;
    RowView(const SheetRows* rows, std::size_t first, std::size_t last) : rows_(rows), first_(first), last_(last) {}
    const SheetRows* rows_;
    std::size_t first_;
    std::size_t last_;
  };

  SheetRows() = default;
  // Rows built by hand (tests, small sheets).
  SheetRows(const std::vector<SheetRow>& rows);  // NOLINT: implicit on purpose
  SheetRows(std::initializer_list<SheetRow> rows) : SheetRows(std::vector<SheetRow>(rows)) {}

  // Room for values of about `bytes` in all: a reader that knows the size of
  // the text it reads from avoids copying the buffer as it grows. Memory
  // reserved but never written is not resident.
  void reserve_text(std::size_t bytes) { text_.reserve(bytes); }

  // Appends a row. Throws std::length_error past 4 GiB of values.
  void add(const SheetRow& row);

  std::size_t size() const noexcept { return row_ends_.size(); }
  bool empty() const noexcept { return row_ends_.empty(); }
  RowView row(std::size_t index) const {
    return {this, index == 0 ? 0 : row_ends_[index - 1], row_ends_[index]};
  }
  // The number of distinct column names: cells' column numbers are below it.
  std::size_t column_count() const noexcept { return columns_.size(); }

  // Gives the memory back; the rows are gone.
  void release() noexcept;

  // The same rows with the same cells in the same order.
  bool operator==(const SheetRows& other) const;

 private:
  struct StoredCell {
    std::uint32_t column;  // index into columns_
    std::uint32_t end;     // end of the value in text_; it starts where the cell before ends
  };

  Cell cell(std::size_t index) const {
    const std::uint32_t begin = index == 0 ? 0 : cells_[index - 1].end;
    const StoredCell& stored = cells_[index];
    return {stored.column, columns_[stored.column], std::string_view(text_).substr(begin, stored.end - begin)};
  }
  std::uint32_t column_number(const std::string& name);

  std::string text_;
  std::vector<StoredCell> cells_;
  std::vector<std::size_t> row_ends_;  // one past each row's last cell
  std::vector<std::string> columns_;
  std::unordered_map<std::string, std::uint32_t> column_numbers_;
};

}  // namespace tikro::services
