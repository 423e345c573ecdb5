// The inventory import's body read without a JSON tree must give the service
// exactly what the record gives, and leave every other body to the record.
#include "backend/schemas/inventory_csv.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace tikro::services {

// Failures show the rows as text.
void PrintTo(const SheetRows& rows, std::ostream* out) {
  for (std::size_t i = 0; i < rows.size(); ++i) {
    *out << "\n  row " << i << ":";
    for (const SheetRows::Cell cell : rows.row(i)) *out << " " << cell.column << "=" << cell.value;
  }
}

}  // namespace tikro::services

namespace tikro::api {
namespace {

services::InventoryCsvImport through_the_record(const std::string& body) {
  std::vector<ValidationIssue> issues;
  auto record = check_body(kInventoryCsvImport, body, "application/json", true, issues);
  EXPECT_TRUE(issues.empty());
  return inventory_csv_import(*record);
}

TEST(PlainInventoryCsvImport, GivesWhatTheRecordGives) {
  const std::string bodies[] = {
      R"({"store_id": 3, "rows": [{"sku": "A1", "nombre": "Pan", "precio": "1500"}, {}, {"stock": "2", "lote": ""}],
          "filename": "inventario.csv"})",
      R"({"filename": null, "rows": [], "store_id": 12})",
      R"({"rows": [{"nombre": "Ca\u00f1a \"dulce\"", "sku": "B-2"}], "store_id": 1})",
  };
  for (const auto& body : bodies) {
    SCOPED_TRACE(body);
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

}  // namespace
}  // namespace tikro::api
