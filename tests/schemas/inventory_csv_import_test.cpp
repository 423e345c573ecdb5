// The inventory import's body read without a JSON tree must give the service
// exactly what the record gives, and leave every other body to the record.
#include "backend/schemas/inventory_csv.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "backend/core/decimal_json.hpp"

namespace tikro::services {

// Failures show the rows as text.
void PrintTo(const SheetRows& rows, std::ostream* out) {
  // gtest finds this PrintTo through the argument's namespace, so it has to stay in
  // tikro::services beside SheetRows.
  for (std::size_t i = 0; i < rows.size(); ++i) {
    *out << "\n  row " << i << ":";
    // Cells print as column=value, one row per line, so a differing row is easy to spot.
    for (const SheetRows::Cell cell : rows.row(i)) *out << " " << cell.column << "=" << cell.value;
  }
}

}  // namespace tikro::services

namespace tikro::schemas {
namespace {

// Takes the full path: the schema check builds a record, and inventory_csv_import turns it into
// the service's input. Any validation issue fails the test.
services::InventoryCsvImport through_the_record(const std::string& body) {
  std::vector<ValidationIssue> issues;
  auto record = check_body(kInventoryCsvImport, body, "application/json", true, issues);
  EXPECT_TRUE(issues.empty());
  // The dereference relies on the body having passed; every body given here is valid.
  return inventory_csv_import(*record);
}

TEST(PlainInventoryCsvImport, GivesWhatTheRecordGives) {
  // The bodies vary member order, empty row objects, empty values, a null filename and JSON
  // escapes. The fast reader must treat each one the way the record does.
  const std::string bodies[] = {
      R"({"store_id": 3, "rows": [{"sku": "A1", "nombre": "Pan", "precio": "1500"}, {}, {"stock": "2", "lote": ""}],
          "filename": "inventario.csv"})",
      R"({"filename": null, "rows": [], "store_id": 12})",
      R"({"rows": [{"nombre": "Ca\u00f1a \"dulce\"", "sku": "B-2"}], "store_id": 1})",
  };
  for (const auto& body : bodies) {
    SCOPED_TRACE(body);
    // The content type carries a charset parameter, so the fast reader must accept
    // application/json with parameters.
    auto plain = read_plain_inventory_csv_import(body, "application/json; charset=utf-8");
    ASSERT_TRUE(plain);
    auto expected = through_the_record(body);
    EXPECT_EQ(plain->store_id, expected.store_id);
    EXPECT_EQ(plain->filename, expected.filename);
    EXPECT_EQ(plain->rows, expected.rows);
  }
}

TEST(PlainInventoryCsvImport, LeavesEveryOtherBodyToTheRecord) {
  struct Case {
    const char* what;
    std::string body;
    std::string content_type = "application/json";
  };
  // For each body here the fast reader must return nothing and leave the full check to accept,
  // convert or refuse it. The cases are non-string cells, non-object rows, duplicate keys, unknown
  // members, a text or over-64-bit store_id, missing rows, broken or non-object JSON, and a
  // non-JSON type.
  const Case cases[] = {
      {"a number in a row", R"({"store_id": 1, "rows": [{"stock": 5}]})"},
      {"a row that is no object", R"({"store_id": 1, "rows": ["sku"]})"},
      {"a column twice", R"({"store_id": 1, "rows": [{"sku": "a", "sku": "b"}]})"},
      {"a member twice", R"({"store_id": 1, "store_id": 2, "rows": []})"},
      {"another member", R"({"store_id": 1, "rows": [], "extra": true})"},
      {"store_id as text", R"({"store_id": "1", "rows": []})"},
      {"store_id past 64 bits", R"({"store_id": 18446744073709551615, "rows": []})"},
      {"no rows", R"({"store_id": 1})"},
      {"not JSON", R"({"store_id": 1, "rows": [)"},
      {"not an object", R"([1, 2])"},
      {"another type", R"({"store_id": 1, "rows": []})", "text/plain"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(read_plain_inventory_csv_import(c.body, c.content_type));
  }
}

// The answer is written without a JSON tree; it must be exactly the text the
// tree of the same result gives (keys in order, escapes, invalid UTF-8).
TEST(InventoryCsvImportAnswer, IsTheTextOfItsJsonTree) {
  services::InventoryCsvImportResult result;
  result.created = 2;
  result.updated = 1;
  result.inventory_overwritten = 3;
  result.lots_overwritten = 1;
  result.skipped = 4;
  result.dry_run = true;
  result.message = "Vista previa: se crearian 2 productos";
  // The names carry quotes, a backslash, a tab, a control byte, a newline and bytes that are not
  // valid UTF-8, so escaping and the replace handling are compared byte for byte. Adjacent
  // literals split the strings so that a hex escape does not swallow the following a as another
  // hex digit.
  result.rows = {{2, "A1", "Pan \"tajado\"\\grande", true},
                 {3, "", "Ca\xc3\xb1" "a\tdulce\x01", true},
                 {5, "B-2", "Az\xfa" "car", false}};
  result.refused = {{4, "Numero invalido: 1,5,0"}, {6, "Fecha invalida: ma\xc3\xb1" "ana\n"}};

  // The expected tree mirrors the answer's shape: an empty sku becomes null, and the creates flag
  // becomes the word create or update.
  nlohmann::json rows = nlohmann::json::array();
  for (const auto& row : result.rows) {
    rows.push_back({{"line", row.line},
                    {"sku", row.sku.empty() ? nlohmann::json(nullptr) : nlohmann::json(row.sku)},
                    {"name", row.name},
                    {"action", row.creates ? "create" : "update"}});
  }
  nlohmann::json refused = nlohmann::json::array();
  for (const auto& row : result.refused) refused.push_back({{"line", row.line}, {"reason", row.reason}});
  // The order written here does not fix the text's order, because nlohmann::json keeps object keys
  // sorted; the direct writer must therefore emit them in that sorted order.
  const nlohmann::json tree{{"ok", true},
                            {"dry_run", result.dry_run},
                            {"rows", rows},
                            {"refused", refused},
                            {"created", result.created},
                            {"updated", result.updated},
                            {"inventory_overwritten", result.inventory_overwritten},
                            {"lots_overwritten", result.lots_overwritten},
                            {"skipped", result.skipped},
                            {"message", result.message}};
  EXPECT_EQ(inventory_csv_import_result_text(result), core::dump_json(tree, core::JsonUtf8Handling::replace));

  result.rows.clear();
  result.refused.clear();
  // With no rows the answer must still hold an empty array, not null and not a missing member.
  EXPECT_EQ(nlohmann::json::parse(inventory_csv_import_result_text(result)).at("rows"), nlohmann::json::array());
}

}  // namespace
}  // namespace tikro::schemas
