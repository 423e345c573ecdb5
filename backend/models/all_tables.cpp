#include <stdexcept>
#include <string>

#include "backend/models/tables.hpp"

namespace tikro::models {

const std::vector<Table>& all_tables() {
  static const std::vector<Table> tables = [] {
    std::vector<Table> out;
    // Subjects in dependency order; within a subject, parents come first.
    for (auto subject : {store_tables, audit_tables, settings_tables, sync_tables, catalog_tables,
                         customer_tables, cash_tables, sales_tables, sales_summary_tables, inventory_tables,
                         refund_tables, venue_tables, entertainment_tables, account_split_tables,
                         business_tables, goal_tables, personnel_tables, bold_tables,
                         idempotency_tables}) {
      for (Table& table : subject()) out.push_back(std::move(table));
    }
    return out;
  }();
  return tables;
}

const Table& table_named(std::string_view name) {
  for (const Table& table : all_tables()) {
    if (table.name == name) return table;
  }
  throw std::out_of_range("unknown table " + std::string(name));
}

}  // namespace tikro::models
