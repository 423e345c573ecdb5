#pragma once
// Reads an inventory CSV file back into sheet rows the way the POS screen
// does before it sends them: byte-order mark dropped, quoted fields with
// doubled quotes, CRLF or LF lines, the first line naming the columns.
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "backend/services/inventory_csv_import.hpp"

namespace tikro::testing {

std::vector<services::SheetRow> read_sheet(std::string_view csv);

// The rows as the import endpoint's JSON list of objects.
nlohmann::json sheet_json(const std::vector<services::SheetRow>& rows);

}  // namespace tikro::testing
