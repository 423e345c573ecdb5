/*
 * Builds the inventory CSV in memory and publishes it under a name nothing else holds. export_text
 * joins the store's product list, its stock rows and its expiration lots into CSV lines.
 * export_csv names the file by local time and hands the text to publish_export. publish_export
 * writes a finished temporary file and links it under the first free name.
 */
#include "backend/services/inventory_csv_export.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <system_error>
#include <tuple>
#include <unordered_map>

#include "backend/core/atomic_file.hpp"
#include "backend/core/clock.hpp"
#include "backend/core/money.hpp"
#include "backend/services/image_storage.hpp"
#include "backend/services/inventory_service.hpp"
#include "backend/services/product_service.hpp"
#include "backend/services/stock_rules.hpp"

namespace tikro::services {
namespace fs = std::filesystem;
namespace {


void append_field(std::string& out, std::string_view value) {
  // Quoting happens only when needed: `a,b` becomes `"a,b"` and `say "hi"` becomes `"say ""hi"""`,
  // with each inner quote doubled.
  if (value.find_first_of(",\"\r\n") == std::string_view::npos) {
    out += value;
    return;
  }
  out += '"';
  for (char c : value) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

template <std::size_t N>
void append_line(std::string& out, const std::array<std::string_view, N>& fields) {
  for (std::size_t i = 0; i < N; ++i) {
    if (i) out += ',';
    append_field(out, fields[i]);
  }
  out += "\r\n";
}

std::string_view yes_no(bool value) { return value ? "si" : "no"; }

// The most names tried for one export ("-02" up to "-9999").
constexpr int kMaxExportNames = 9999;

// Counter 1 gives "stem.csv", 2 gives "stem-02.csv", and 100 gives "stem-100.csv", because %02d
// pads to at least two digits.
std::string export_name(const std::string& stem, int counter) {
  if (counter == 1) return stem + ".csv";
  char suffix[16];
  std::snprintf(suffix, sizeof suffix, "-%02d", counter);
  return stem + suffix + ".csv";
}

// Gives the complete file a free name in the folder without ever replacing
// another file: a hard link of a finished temporary file refuses a taken
// name in one step. Returns the name.
std::string publish_export(const fs::path& folder, const std::string& stem, std::string_view content) {
  // The guard deletes the staged file on every exit. After a successful hard link the published
  // name keeps the data, so removing the staged name loses nothing. After a rename there is
  // nothing left to remove, and the error is ignored.
  const fs::path staged = core::temporary_sibling(folder / (stem + ".csv"));
  struct RemoveStaged {
    const fs::path& path;
    ~RemoveStaged() {
      std::error_code ignored;
      fs::remove(path, ignored);
    }
  } remove_staged{staged};
  core::write_file_atomically(staged, content,
                              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                  fs::perms::others_read);
  for (int counter = 1; counter <= kMaxExportNames; ++counter) {
    const std::string name = export_name(stem, counter);
    const fs::path target = folder / name;
    std::error_code error;
    fs::create_hard_link(staged, target, error);
    if (!error) return name;
    // A taken name only moves on to the next counter; any other link error falls through to the
    // rename path.
    if (error == std::errc::file_exists) continue;
    // A file system without hard links: a rename onto a name just seen free.
    if (fs::exists(target)) continue;
    fs::rename(staged, target);
    return name;
  }
  // Reached only when all 9999 names are taken.
  throw fs::filesystem_error("no free file name for the inventory export", folder,
                             std::make_error_code(std::errc::file_exists));
}

}  // namespace

// ---- The service ---------------------------------------------------------------------

std::string InventoryCsvExportService::export_text(std::int64_t store_id) {
  // The store's own prices (or those of no store), never another store's.
  const std::vector<Product> products =
      ProductService(session_, CatalogueEditor{.user_id = std::nullopt, .store_id = store_id}).list_products();

  // Keyed by product id. A product with no inventory row in this store gets "0" below.
  std::unordered_map<std::int64_t, core::Decimal> stock;
  for (const db::Row& row :
       session_.query("SELECT product_id, quantity FROM inventory WHERE store_id = ?", {store_id})) {
    stock.emplace(row.get_int(0), row.get_decimal(1, kQuantityScale));
  }
  std::unordered_map<std::int64_t, std::vector<ExpirationLot>> lots;
  for (const db::Row& row : session_.query(
           "SELECT id, product_id, expiration_date, batch_number, quantity FROM inventory_expirations "
           "WHERE store_id = ?",
           {store_id})) {
    ExpirationLot lot;
    lot.id = row.get_int(0);
    lot.product_id = row.get_int(1);
    lot.expiration_date = row.get_date(2);
    lot.batch_number = row.get_text(3);
    lot.quantity = row.get_decimal(4, kQuantityScale);
    lots[lot.product_id].push_back(std::move(lot));
  }
  // Date, then batch in binary order, then id: the same on every engine.
  for (auto& [product_id, list] : lots) {
    // std::tie compares date first, then batch byte by byte, then id, so two lots of one date and
    // batch still get a fixed order.
    std::sort(list.begin(), list.end(), [](const ExpirationLot& a, const ExpirationLot& b) {
      return std::tie(a.expiration_date, a.batch_number, a.id) < std::tie(b.expiration_date, b.batch_number, b.id);
    });
  }

  std::string out = "\xEF\xBB\xBF";
  // 96 bytes per product is only a first reserve; lines with lots grow the string past it.
  out.reserve(products.size() * 96);
  append_line(out, std::to_array(kInventoryCsvFields));
  for (const Product& product : products) {
    // A product with no current price leaves the column empty. A price is written at the money
    // scale.
    const std::string price = product.current_price ? product.current_price->to_fixed(kMoneyScale) : "";
    auto found_stock = stock.find(product.id);
    // Quantities without trailing zeros: "3.000" would read back as three
    // thousand units, as a spreadsheet in Spanish writes thousands.
    const std::string quantity = found_stock != stock.end() ? found_stock->second.normalized_string() : "0";
    // The fields are views, so the strings they point to must outlive append_line. Within each
    // iteration price and quantity do, and inside the lot loop date and lot_quantity do.
    std::array<std::string_view, std::size(kInventoryCsvFields)> fields{
        product.sku,  product.name, product.barcode ? std::string_view(*product.barcode) : "",
        product.unit, yes_no(product.is_bulk), yes_no(product.controls_expiration),
        price,        quantity,     "",
        "",           ""};
    auto found_lots = lots.find(product.id);
    if (found_lots == lots.end()) {
      append_line(out, fields);
      continue;
    }
    // Each lot repeats the product's columns and fills the last three; a product without lots gets
    // one line with them empty.
    for (const ExpirationLot& lot : found_lots->second) {
      const std::string date = core::format_date(lot.expiration_date);
      const std::string lot_quantity = lot.quantity.normalized_string();
      fields[8] = date;
      fields[9] = lot.batch_number;
      fields[10] = lot_quantity;
      append_line(out, fields);
    }
  }
  return out;
}

InventoryCsvExport InventoryCsvExportService::export_csv(std::int64_t store_id) {
  const std::string content = export_text(store_id);
  const fs::path folder = inventory_directory();
  // The timestamp goes down to the second, so two exports in the same second land on "-02" and
  // onwards.
  const std::string stem = "inventario-tikro-brio-" + core::local_time_text(core::utc_now(), "%Y-%m-%d--%H-%M-%S");
  std::string filename = publish_export(folder, stem, content);
  // The full path, the folder and the bare filename, the filename as publish_export chose it.
  return {folder / filename, folder, std::move(filename)};
}

}  // namespace tikro::services
