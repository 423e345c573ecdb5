/*
 * Parses CSV text into sheet rows: read_records splits the text into records of fields and honours
 * quotes, read_sheet drops a UTF-8 byte-order mark and pairs each later record with the header's
 * column names, and sheet_json turns rows into a list of JSON objects.
 */
#include "tests/support/sheet_rows.hpp"

#include <stdexcept>
#include <string>

namespace tikro::testing {
namespace {

std::vector<std::vector<std::string>> read_records(std::string_view text) {
  std::vector<std::vector<std::string>> records;
  std::vector<std::string> record;
  std::string field;
  // quoted means commas and line breaks are data; any means the current record has seen a
  // character outside quotes, so a last line without a final newline is still kept.
  bool quoted = false;
  bool any = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      if (c != '"') {
        field += c;
      } else if (i + 1 < text.size() && text[i + 1] == '"') {
        field += '"';
        ++i;
      } else {
        // A closing quote only leaves quoted mode, so text after it joins the same field: "ab"c
        // reads as abc.
        quoted = false;
      }
      continue;
    }
    any = true;
    if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      record.push_back(std::move(field));
      field.clear();
    } else if (c == '\r' || c == '\n') {
      // CRLF counts as one line end, and a lone CR or LF also ends a record; an empty line gives a
      // record with one empty field.
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      record.push_back(std::move(field));
      field.clear();
      records.push_back(std::move(record));
      record.clear();
      any = false;
    } else {
      field += c;
    }
  }
  if (quoted) throw std::invalid_argument("unterminated quote");
  // Text ending in a line break adds no empty record at the end.
  if (any) {
    record.push_back(std::move(field));
    records.push_back(std::move(record));
  }
  return records;
}

}  // namespace

std::vector<services::SheetRow> read_sheet(std::string_view csv) {
  if (csv.substr(0, 3) == "\xEF\xBB\xBF") csv.remove_prefix(3);
  auto records = read_records(csv);
  std::vector<services::SheetRow> rows;
  if (records.empty()) return rows;
  const std::vector<std::string>& header = records.front();
  for (std::size_t r = 1; r < records.size(); ++r) {
    if (records[r].size() != header.size()) throw std::invalid_argument("line " + std::to_string(r + 1));
    services::SheetRow row;
    for (std::size_t c = 0; c < header.size(); ++c) row.emplace_back(header[c], records[r][c]);
    rows.push_back(std::move(row));
  }
  return rows;
}

nlohmann::json sheet_json(const std::vector<services::SheetRow>& rows) {
  nlohmann::json list = nlohmann::json::array();
  for (const services::SheetRow& row : rows) {
    nlohmann::json object = nlohmann::json::object();
    // If a column name repeats, the object keeps the last value.
    for (const auto& [column, value] : row) object[column] = value;
    list.push_back(std::move(object));
  }
  return list;
}

}  // namespace tikro::testing
