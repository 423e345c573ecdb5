// The inventory spreadsheet endpoints through real HTTP on throw-away stores.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

#include "backend/api/routes/routes.hpp"
#include "backend/core/decimal.hpp"
#include "tests/support/api_store.hpp"
#include "tests/support/catalog_rows.hpp"
#include "tests/support/sheet_rows.hpp"

namespace tikro::api {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Asserts that a reply came and carries `status`, printing the body when the status differs, then
// parses the body as JSON. With no reply it returns null, so the caller's comparison fails instead
// of reading an empty result.
json answer(const httplib::Result& result, int status) {
  EXPECT_TRUE(result);
  if (!result) return nullptr;
  EXPECT_EQ(result->status, status) << result->body;
  return json::parse(result->body);
}

// Binary mode keeps the exported bytes, line endings included, so two exports can be compared
// exactly. A file that cannot be opened yields an empty string.
std::string read_file(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

class InventoryCsvRoutesTest : public ::testing::Test {
 protected:
  // Export sends `store_id` in the query string and authenticates as the operator, so an operator
  // may export. Import (next helper) needs the administrator, as the 403 below shows.
  json export_csv(testing::ApiStore& store) {
    return answer(store.post("/api/inventory/export-csv?store_id=" + std::to_string(store.store_id()),
                             testing::ApiStore::bearer(store.operator_id())),
                  200);
  }

  // Import always posts as the administrator. When no filename is given, `filename` is sent as
  // JSON null rather than left out of the body.
  json import_csv(testing::ApiStore& store, const json& rows, int status, const json& filename = nullptr) {
    const json body{{"store_id", store.store_id()}, {"rows", rows}, {"filename", filename}};
    return answer(store.post("/api/inventory/import-csv-json", testing::ApiStore::bearer(store.admin_id()),
                             body.dump()),
                  status);
  }
};

TEST_F(InventoryCsvRoutesTest, RolesRecordsAndRefusals) {
  testing::ApiStore store(register_inventory_routes);
  const std::string admin = testing::ApiStore::bearer(store.admin_id());
  const std::string op = testing::ApiStore::bearer(store.operator_id());
  const std::string sid = std::to_string(store.store_id());
  // A minimal one-row body, so that only the credentials vary between the three refusals that
  // follow.
  const std::string rows = R"({"store_id":)" + sid + R"(,"rows":[{"sku":"A","nombre":"A"}]})";

  // With no token both endpoints answer 401. With the operator's token the import answers 403,
  // even though the same operator may export.
  EXPECT_EQ(store.post("/api/inventory/export-csv?store_id=" + sid, "")->status, 401);
  EXPECT_EQ(store.post("/api/inventory/import-csv-json", "", rows)->status, 401);
  EXPECT_EQ(store.post("/api/inventory/import-csv-json", op, rows)->status, 403);
  EXPECT_EQ(store.post("/api/inventory/export-csv", op)->status, 422) << "store_id is required";

  // The second row's `precio` is a JSON number, not a string. The request fails validation with
  // exactly one detail, located at body.rows[1].precio with type string_type, so sheet cells must
  // be sent as strings.
  const json wrong_value = answer(
      store.post("/api/inventory/import-csv-json", admin,
                 R"({"store_id":)" + sid + R"(,"rows":[{"sku":"A","nombre":"A"},{"sku":"B","precio":12.5}]})"),
      422);
  ASSERT_EQ(wrong_value.at("detail").size(), 1u) << wrong_value.dump();
  EXPECT_EQ(wrong_value.at("detail")[0].at("loc"), json({"body", "rows", 1, "precio"}));
  EXPECT_EQ(wrong_value.at("detail")[0].at("type"), "string_type");
  // A body without `store_id` fails validation (422). An empty `rows` array is well formed but
  // refused by the import itself with 400.
  EXPECT_EQ(store.post("/api/inventory/import-csv-json", admin, R"({"rows":[]})")->status, 422);
  EXPECT_EQ(import_csv(store, json::array(), 400), json({{"detail", "csv_without_rows"}}));

  {
    // Products A and B are created with barcodes 111 and 222, for the conflict case below.
    auto s = store.db().session();
    testing::insert_product(*s, "A", "UND", false, "111");
    testing::insert_product(*s, "B", "UND", false, "222");
    s->commit();
  }
  // The sheet gives sku A the barcode 222 that product B already holds. The whole sheet is refused
  // with 409, and the detail names the sku and the barcode.
  const json conflict = json::array({json{{"sku", "N1"}, {"nombre", "Nuevo"}, {"stock", "4"}},
                                     json{{"sku", "A"}, {"nombre", "A"}, {"codigo_barras", "222"}}});
  EXPECT_EQ(import_csv(store, conflict, 409), json({{"detail", "sku_barcode_conflict:A:222"}}));
  const json unreadable = import_csv(store, json::array({json{{"sku", "C"}, {"nombre", "C"}, {"stock", "dos"}}}), 200);
  EXPECT_EQ(unreadable.at("refused"), json::array({json{{"line", 2}, {"reason", "Numero invalido: dos"}}}))
      << "the row alone is refused, with its line";
  EXPECT_EQ(unreadable.at("rows"), json::array());
  {
    auto s = store.db().session();
    // Neither the 409 sheet nor the refused row wrote anything: its valid N1 row was not created,
    // and there is still no stock or movement.
    EXPECT_EQ(testing::count_rows(*s, "products"), 2) << "refused sheets and rows keep no product";
    EXPECT_EQ(testing::count_rows(*s, "inventory"), 0);
    EXPECT_EQ(testing::count_rows(*s, "inventory_movements"), 0);
  }

  // Setting A's stock to 2 counts as one update and one overwritten stock, because A already
  // exists.
  const json sheet = json::array({json{{"sku", "A"}, {"nombre", "A"}, {"stock", "2"}}});
  const json expected{{"ok", true},
                      {"dry_run", true},
                      {"rows", json::array({json{{"line", 2}, {"sku", "A"}, {"name", "A"}, {"action", "update"}}})},
                      {"refused", json::array()},
                      {"created", 0},
                      {"updated", 1},
                      {"inventory_overwritten", 1},
                      {"lots_overwritten", 0},
                      {"skipped", 0},
                      {"message", "Vista previa: se crearian 0 productos, se actualizarian 1 y se sobrescribirian 1 stocks."}};
  // Posted directly because the import_csv helper has no way to send `dry_run`.
  auto preview = store.post("/api/inventory/import-csv-json", admin,
                            json({{"store_id", store.store_id()}, {"rows", sheet}, {"dry_run", true}}).dump());
  ASSERT_TRUE(preview);
  EXPECT_EQ(json::parse(preview->body), expected);
  {
    auto s = store.db().session();
    EXPECT_EQ(testing::count_rows(*s, "inventory"), 0) << "a preview keeps nothing";
  }

  // Writing the same sheet for real yields the same counts. Only `dry_run` and the message change,
  // and the padded filename is accepted without appearing in the answer.
  json written = expected;
  written["dry_run"] = false;
  written["message"] = "0 productos creados, 1 actualizados, 1 stocks sobrescritos.";
  EXPECT_EQ(import_csv(store, sheet, 200, " hoja.csv "), written);
}

// A sheet exported from one store and imported into a fresh one gives back
// the same catalogue, prices, stock and lots: the new store's export is the
// same file.
TEST_F(InventoryCsvRoutesTest, AnExportImportedIntoAFreshStoreReproducesIt) {
  // The source store lives in the inner block, so it is destroyed before the fresh store is
  // created. `products` stays 3 because only A1, L1 and P1 are active. OLD is made inactive below,
  // and the fresh store must create exactly 3 products.
  std::string exported;
  std::int64_t products = 0;
  {
    testing::ApiStore source(register_inventory_routes);
    const std::int64_t store = source.store_id();
    {
      auto s = source.db().session();
      const auto now = core::utc_now();
      // Inserts an active COP price. Passing std::nullopt as `scope` leaves store_id NULL, a price
      // not bound to this store.
      auto price = [&](std::int64_t product, std::optional<std::int64_t> scope, const char* value) {
        s->execute(
            "INSERT INTO product_prices (product_id, store_id, zone_id, currency, price, is_active, created_at, "
            "updated_at) VALUES (?, ?, NULL, 'COP', ?, TRUE, ?, ?)",
            {product, scope, core::Decimal::from_string(value), now, now});
      };
      const auto rice = testing::insert_product(*s, "A1", "KG", false, "770");
      // A name holding a comma and double quotes must survive being written to the sheet and read
      // back for the second export to match.
      s->execute("UPDATE products SET name = 'Arroz, \"blanco\" de 1 kg' WHERE id = ?", {rice});
      price(rice, store, "1500.5");
      // A fractional kilogram stock with three decimals.
      testing::insert_stock(*s, rice, store, "12.375");
      const auto milk = testing::insert_product(*s, "L1", "UND", true, "771");
      price(milk, std::nullopt, "800");
      testing::insert_stock(*s, milk, store, "3");
      // Three lots for one product: two on the same date, one with batch B and one with no batch.
      // The third has a batch containing a comma and a quantity of 0. The import later reports 3
      // overwritten lots, so the empty lot is carried too.
      testing::insert_lot(*s, milk, store, "2026-01-10", "B", "2");
      testing::insert_lot(*s, milk, store, "2026-01-10", "", "1");
      testing::insert_lot(*s, milk, store, "2025-12-01", "Z,1", "0");
      const auto loose = testing::insert_product(*s, "P1", "UND");
      s->execute("UPDATE products SET is_bulk = TRUE, name = 'Pan' WHERE id = ?", {loose});
      // A bulk product with zero stock, which gives the fresh store no movement (see the final
      // check).
      testing::insert_stock(*s, loose, store, "0");
      const auto gone = testing::insert_product(*s, "OLD");
      s->execute("UPDATE products SET is_active = FALSE WHERE id = ?", {gone});
      s->commit();
    }
    const json written = export_csv(source);
    EXPECT_EQ(written.at("ok"), true);
    EXPECT_EQ(written.at("message"), "Inventario exportado correctamente.");
    const fs::path folder = written.at("folder").get<std::string>();
    // The export folder sits under the isolated home directory that the store's secrets provide,
    // and the reported path is that folder joined with the reported filename.
    EXPECT_EQ(folder, source.db().secrets().isolated().home() / "Documents" / "Tikro" / "inventarios");
    EXPECT_EQ(fs::path(written.at("path").get<std::string>()), folder / written.at("filename").get<std::string>());
    exported = read_file(written.at("path").get<std::string>());
    products = 3;
  }
  ASSERT_FALSE(exported.empty());

  testing::ApiStore fresh(register_inventory_routes);
  // The exported text is read back into sheet rows and sent as the fresh store's import.
  const json result = import_csv(fresh, testing::sheet_json(testing::read_sheet(exported)), 200,
                                 "inventario-tikro-brio.csv");
  EXPECT_EQ(result.at("created"), products);
  EXPECT_EQ(result.at("lots_overwritten"), 3);
  const json again = export_csv(fresh);
  // The fresh store's export must equal the source's byte for byte.
  EXPECT_EQ(read_file(again.at("path").get<std::string>()), exported);
  auto s = fresh.db().session();
  // Two movements: A1 raised to 12.375 and L1 raised to 3. P1 stays at 0 and gets none.
  EXPECT_EQ(testing::count_rows(*s, "inventory_movements"), 2) << "one per stock that the sheet raised from 0";
}

// Sends a request head announcing a body and no body; the status line of
// what the server answers within two seconds ("" when nothing came).
std::string answer_without_body(int port, const std::string& head) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string answer;
  // If the connect fails or the head is not sent in full, nothing is read and the function returns
  // "". MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::send(fd, head.data(), head.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(head.size())) {
    pollfd ready{fd, POLLIN, 0};
    char buffer[512];
    // Reads until the first CRLF. Each poll waits at most 2000 ms, and the loop also stops when
    // recv reports an error or the peer closes.
    while (answer.find("\r\n") == std::string::npos && ::poll(&ready, 1, 2000) > 0) {
      ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      answer.append(buffer, static_cast<std::size_t>(n));
    }
  }
  ::close(fd);
  // "HTTP/1.1 401 Unauthorized\r\n..." gives "HTTP/1.1 401 Unauthorized". If no CRLF arrived, find
  // returns npos and whatever was received is returned whole.
  return answer.substr(0, answer.find("\r\n"));
}

// No body is ever sent. A server that waited for the announced bytes would say nothing within two
// seconds, giving "", so every case checks the refusal is decided from the head alone.
TEST_F(InventoryCsvRoutesTest, ARefusedImportIsAnsweredBeforeItsBodyArrives) {
  testing::ApiStore store(register_inventory_routes);
  struct Case {
    const char* what;
    std::string path;
    std::string authorization;
    std::size_t length;
    std::string status_line;
  };
  // 30,000,000 bytes is refused only for its credentials, while the administrator's 40,000,000 is
  // refused as too large. The import's limit therefore lies between the two, and the adjust
  // endpoint's JSON limit is under 2,000,000.
  const Case cases[] = {
      {"no token", "/api/inventory/import-csv-json", "", 30'000'000, "HTTP/1.1 401 Unauthorized"},
      {"an operator", "/api/inventory/import-csv-json", store.bearer(store.operator_id()), 30'000'000,
       "HTTP/1.1 403 Forbidden"},
      {"past the import's limit", "/api/inventory/import-csv-json", store.bearer(store.admin_id()), 40'000'000,
       "HTTP/1.1 413 Payload Too Large"},
      {"past a JSON body's limit", "/api/inventory/adjust", store.bearer(store.admin_id()), 2'000'000,
       "HTTP/1.1 413 Payload Too Large"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // HTTP/1.1 requires Host. The Authorization line is left out for the no-token case, and the
    // empty line after Content-Length ends the head.
    std::string head = "POST " + c.path + " HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n";
    if (!c.authorization.empty()) head += "Authorization: " + c.authorization + "\r\n";
    head += "Content-Length: " + std::to_string(c.length) + "\r\n\r\n";
    EXPECT_EQ(answer_without_body(store.port(), head), c.status_line);
  }
}

}  // namespace
}  // namespace tikro::api
