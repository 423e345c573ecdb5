/*
 * Turns inventory spreadsheet import bodies into the service's input and writes the import and
 * export answers. A body comes in one of two ways. It can go through the checked record, read by
 * inventory_csv_import. If it is plain JSON of the expected shape, read_plain_inventory_csv_import
 * reads it straight from parser events with PlainSheetReader. Both paths give rows whose columns
 * are in name order, so the service sees the same input either way. The import result is written
 * as JSON text with RecordText into one growing buffer, while the export answer is a small JSON
 * object.
 */
#include "backend/schemas/inventory_csv.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <set>
#include <string>

#include "backend/core/ascii.hpp"
#include "backend/schemas/record_text.hpp"

namespace tikro::schemas {

// rows must be an array of objects. Whether each cell is a text is checked later by
// inventory_csv_import, so that the problem can name the column.
const RecordSchema kInventoryCsvImport{"InventoryCsvImport",
                                       {
                                           int_field("store_id"),
                                           array_field("rows", object_field("row")),
                                           string_field("filename").nullable().optional(),
                                           bool_field("dry_run").optional(false),
                                       }};

services::InventoryCsvImport inventory_csv_import(const Record& record) {
  services::InventoryCsvImport sheet;
  sheet.store_id = record.integer("store_id");
  sheet.filename = record.optional_string("filename");
  sheet.dry_run = record.boolean("dry_run");
  const nlohmann::json& rows = record.value("rows");
  std::vector<ValidationIssue> issues;
  // One row buffer is reused for every row; clearing it at the start of each pass keeps the
  // previous row's columns out.
  services::SheetRow row;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    row.clear();
    // items() of a JSON object walks its keys in name order, so columns land sorted by name, the
    // same order the plain reader produces by sorting.
    for (const auto& [column, value] : rows[i].items()) {
      if (!value.is_string()) {
        // Non-text cells are collected rather than thrown one at a time, so a single 422 lists
        // them all; for example, a number in row 2 under column qty is reported at body, rows, 2,
        // qty.
        issues.push_back({"string_type", {"body", "rows", i, column}, "Input should be a valid string", value, nullptr});
        continue;
      }
      row.emplace_back(column, value.get<std::string>());
    }
    sheet.rows.add(row);
  }
  // Rows are still added while issues are collected; the throw discards the whole sheet.
  if (!issues.empty()) throw ValidationError(std::move(issues));
  return sheet;
}

namespace {

// Builds the sheet from parser events; any event outside the plain form
// stops the parse (the caller then falls back to the record).
class PlainSheetReader final : public nlohmann::json_sax<nlohmann::json> {
 public:
  // The values are fewer bytes than the body that holds them.
  explicit PlainSheetReader(std::size_t body_bytes) { sheet_.rows.reserve_text(body_bytes); }

  // Each callback returns false for anything the plain form does not allow, which makes sax_parse
  // stop and return false; null is accepted only as the value of filename.
  bool null() override {
    if (state_ != State::kTopValue || key_ != "filename") return false;
    return top_value_done();
  }
  bool boolean(bool value) override {
    if (state_ != State::kTopValue || key_ != "dry_run") return false;
    sheet_.dry_run = value;
    return top_value_done();
  }
  bool number_integer(number_integer_t value) override { return store_id(value); }
  bool number_unsigned(number_unsigned_t value) override {
    // A whole number above the int64 range is refused here, so the record path answers it instead.
    if (value > static_cast<number_unsigned_t>(std::numeric_limits<std::int64_t>::max())) return false;
    return store_id(static_cast<std::int64_t>(value));
  }
  // Floating-point and binary values never belong to the plain form.
  bool number_float(number_float_t, const string_t&) override { return false; }
  bool binary(binary_t&) override { return false; }
  // Inside a row, a text completes the pending column; at top level, a text is accepted only as
  // filename. A number, null, object or array as a row value reaches a callback that returns
  // false.
  bool string(string_t& value) override {
    if (state_ == State::kRowValue) {
      row_.emplace_back(std::move(key_), std::move(value));
      state_ = State::kRow;
      return true;
    }
    if (state_ != State::kTopValue || key_ != "filename") return false;
    sheet_.filename = std::move(value);
    return top_value_done();
  }
  bool start_object(std::size_t) override {
    if (state_ == State::kStart) {
      state_ = State::kTop;
      return true;
    }
    if (state_ != State::kRows) return false;
    row_.clear();
    state_ = State::kRow;
    return true;
  }
  // A column seen twice in one row stops the parse. Top-level keys must be one of the four known
  // names and may appear only once, which seen_ tracks.
  bool key(string_t& name) override {
    if (state_ == State::kRow) {
      for (const auto& [column, value] : row_) {
        if (column == name) return false;
      }
      key_ = std::move(name);
      state_ = State::kRowValue;
      return true;
    }
    if (state_ != State::kTop) return false;
    if (name != "store_id" && name != "rows" && name != "filename" && name != "dry_run") return false;
    if (!seen_.insert(name).second) return false;
    key_ = std::move(name);
    state_ = State::kTopValue;
    return true;
  }
  // Closing the top object succeeds only when both store_id and rows were seen; filename and
  // dry_run may be missing.
  bool end_object() override {
    if (state_ == State::kRow) {
      // In the order of the record's object: by column name.
      std::sort(row_.begin(), row_.end());
      sheet_.rows.add(row_);
      row_.clear();
      state_ = State::kRows;
      return true;
    }
    if (state_ != State::kTop || !seen_.count("store_id") || !seen_.count("rows")) return false;
    state_ = State::kDone;
    return true;
  }
  // The only array allowed is the value of rows, and its elements must open as objects while in
  // kRows.
  bool start_array(std::size_t) override {
    if (state_ != State::kTopValue || key_ != "rows") return false;
    state_ = State::kRows;
    return true;
  }
  bool end_array() override {
    if (state_ != State::kRows) return false;
    return top_value_done();
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

  // Nothing is returned unless the top object closed properly; the sheet is moved out, so take
  // gives it only once.
  std::optional<services::InventoryCsvImport> take() {
    if (state_ != State::kDone) return std::nullopt;
    return std::move(sheet_);
  }

 private:
  // kTop waits for a top key and kTopValue for its value. kRows waits for a row object or the end
  // of rows, kRow for a column key or the row's end, and kRowValue for the column's text.
  enum class State { kStart, kTop, kTopValue, kRows, kRow, kRowValue, kDone };

  bool store_id(std::int64_t value) {
    if (state_ != State::kTopValue || key_ != "store_id") return false;
    sheet_.store_id = value;
    return top_value_done();
  }
  bool top_value_done() {
    state_ = State::kTop;
    return true;
  }

  State state_ = State::kStart;
  // Holds the pending top-level or column key until its value arrives.
  std::string key_;
  std::set<std::string> seen_;
  services::SheetRow row_;
  services::InventoryCsvImport sheet_;
};

}  // namespace

std::optional<services::InventoryCsvImport> read_plain_inventory_csv_import(std::string_view body,
                                                                            std::string_view content_type) {
  // Parameters after ';' are dropped, spaces and tabs are trimmed, and the type is compared
  // case-insensitively, so "Application/JSON; charset=utf-8" counts as JSON.
  const std::string_view type = core::trim_ascii(content_type.substr(0, content_type.find(';')), " \t");
  if (!core::ascii_iequals(type, "application/json")) return std::nullopt;
  PlainSheetReader reader(body.size());
  // sax_parse returns false on a refused event, malformed JSON or trailing content, and the result
  // is then nullopt.
  if (!nlohmann::json::sax_parse(body.begin(), body.end(), &reader)) return std::nullopt;
  return reader.take();
}

std::string inventory_csv_import_result_text(const services::InventoryCsvImportResult& result) {
  // Written straight as text: a tree of one object per row took six times
  // the answer it became.
  std::string out;
  // The capacity is only an estimate: 256 bytes of frame, 96 per row action, 64 per refusal, plus
  // the message. 1000 rows and 10 refusals reserve 96896 bytes plus the message.
  out.reserve(256 + result.rows.size() * 96 + result.refused.size() * 64 + result.message.size());
  RecordText answer(out);
  // Members are written in name order, the same order nlohmann::json uses when it dumps an
  // object's keys.
  answer.begin();
  answer.integer("created", result.created);
  answer.boolean("dry_run", result.dry_run);
  answer.integer("inventory_overwritten", result.inventory_overwritten);
  answer.integer("lots_overwritten", result.lots_overwritten);
  answer.text("message", std::string_view(result.message));
  answer.boolean("ok", true);
  // The array is written by hand into the same buffer right after its key, with commas between
  // elements, before the next member is added.
  answer.value("refused") += '[';
  for (std::size_t i = 0; i < result.refused.size(); ++i) {
    if (i > 0) out += ',';
    RecordText row(out);
    row.begin();
    row.integer("line", result.refused[i].line);
    row.text("reason", std::string_view(result.refused[i].reason));
    row.end();
  }
  out += ']';
  answer.value("rows") += '[';
  for (std::size_t i = 0; i < result.rows.size(); ++i) {
    const services::SheetRowAction& action = result.rows[i];
    if (i > 0) out += ',';
    RecordText row(out);
    row.begin();
    row.text("action", std::string_view(action.creates ? "create" : "update"));
    row.integer("line", action.line);
    row.text("name", std::string_view(action.name));
    // An empty sku is answered as null rather than as an empty text.
    if (action.sku.empty()) {
      row.null("sku");
    } else {
      row.text("sku", std::string_view(action.sku));
    }
    row.end();
  }
  out += ']';
  answer.integer("skipped", result.skipped);
  answer.integer("updated", result.updated);
  answer.end();
  return out;
}

// path and folder are sent as their string() form.
nlohmann::json inventory_csv_export_read(const services::InventoryCsvExport& exported) {
  return {{"ok", true},
          {"message", services::kInventoryExportedMessage},
          {"path", exported.path.string()},
          {"folder", exported.folder.string()},
          {"filename", exported.filename}};
}

}  // namespace tikro::schemas
