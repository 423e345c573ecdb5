#include "backend/services/inventory_csv_import.hpp"

#include <utf8proc.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <system_error>
#include <tuple>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "backend/core/ascii.hpp"
#include "backend/core/clock.hpp"
#include "backend/core/error.hpp"
#include "backend/core/money.hpp"
#include "backend/core/utf8.hpp"
#include "backend/database/batch.hpp"
#include "backend/database/database_error.hpp"
#include "backend/services/image_storage.hpp"
#include "backend/services/inventory_service.hpp"
#include "backend/services/product_service.hpp"
#include "backend/services/stock_rules.hpp"
#include "backend/services/store_reference.hpp"
#include "backend/services/system_settings_service.hpp"
#include "backend/services/unit_of_work.hpp"

namespace tikro::services {
namespace fs = std::filesystem;
namespace {

using core::refuse;

// ---- Text ------------------------------------------------------------------------

bool is_blank(std::int32_t cp, std::string_view bytes) {
  return cp >= 0 && core::strip_whitespace(bytes).empty();
}

void erase_all(std::string& text, char c) { text.erase(std::remove(text.begin(), text.end(), c), text.end()); }

// ---- Sheet columns ---------------------------------------------------------------

enum Field : std::size_t {
  kSku,
  kName,
  kBarcode,
  kUnit,
  kBulk,
  kExpires,
  kPrice,
  kStock,
  kLotDate,
  kLotBatch,
  kLotQuantity,
  kFieldCount
};

constexpr std::size_t kMaxSynonyms = 6;

// The names each field is read under, the first non-blank one winning: the
// file's own, the labels the screens show (compared without accents and
// with runs of "_" as one), and a few that spreadsheets commonly carry.
constexpr std::array<std::array<std::string_view, kMaxSynonyms>, kFieldCount> kSynonyms{{
    {"sku", "codigo", "codigo_interno", "sku_codigo_interno", "referencia"},
    {"nombre", "name", "producto", "nombre_del_producto"},
    {"codigo_barras", "barcode", "barra", "codigo_de_barras", "ean"},
    {"unidad", "unit", "unidad_de_medida"},
    {"granel", "bulk", "is_bulk", "a_granel"},
    {"vence", "vencimiento", "controls_expiration", "controla_vencimiento"},
    {"precio", "price", "precio_de_venta", "precio_venta"},
    {"stock", "cantidad", "quantity", "existencias"},
    {"fecha_vencimiento", "vencimiento_fecha", "expiration_date", "vencimiento_del_lote", "fecha_de_vencimiento"},
    {"lote", "numero_lote", "batch_number", "batch", "numero_de_lote"},
    {"sub_stock_fecha", "substock_fecha", "cantidad_del_lote"},
}};

// Runs of "_" as one: "sku__codigo_interno" (from "SKU (código interno)")
// is read as "sku_codigo_interno".
std::string single_underscores(std::string name) {
  name.erase(std::unique(name.begin(), name.end(), [](char a, char b) { return a == '_' && b == '_'; }), name.end());
  return name;
}

struct Slot {
  std::size_t field = 0;
  std::size_t rank = 0;
};

std::optional<Slot> slot_of(const std::string& normalized) {
  for (std::size_t field = 0; field < kFieldCount; ++field) {
    for (std::size_t rank = 0; rank < kMaxSynonyms; ++rank) {
      if (!kSynonyms[field][rank].empty() && kSynonyms[field][rank] == normalized) return Slot{field, rank};
    }
  }
  return std::nullopt;
}

using SheetFields = std::array<std::string, kFieldCount>;  // trimmed; "" when absent or blank

// Reads the rows' fields, normalising each distinct column name once.
class FieldReader {
 public:
  SheetFields read(const SheetRows::RowView& row, std::size_t column_count) {
    if (columns_.size() < column_count) columns_.resize(column_count);
    std::array<std::array<std::optional<std::string>, kMaxSynonyms>, kFieldCount> slots;
    for (const SheetRows::Cell cell : row) {
      std::optional<std::optional<Slot>>& known = columns_[cell.column_number];
      if (!known) known = slot_of(single_underscores(normalize_column_name(cell.column)));
      if (!*known) continue;
      const Slot slot = **known;
      // Two columns of one normalised name: the later one counts, as a
      // sheet read into a keyed record would have it.
      slots[slot.field][slot.rank] = core::strip_whitespace(cell.value);
    }
    SheetFields fields;
    for (std::size_t field = 0; field < kFieldCount; ++field) {
      for (auto& value : slots[field]) {
        if (value && !value->empty()) {
          fields[field] = std::move(*value);
          break;
        }
      }
    }
    return fields;
  }

 private:
  // By column number: empty until the column is first met, then its slot
  // (none for a column the import does not read).
  std::vector<std::optional<std::optional<Slot>>> columns_;
};

std::string product_unit(std::string_view text) {
  const std::string unit = core::ascii_upper(text);
  for (std::string_view known : kProductUnits) {
    if (unit == known) return unit;
  }
  return std::string(kUnitProduct);
}

// ---- Import state ----------------------------------------------------------------

struct ProductData {
  std::string sku;
  std::optional<std::string> barcode;
  std::string name;
  std::string unit;
  bool is_bulk = false;
  bool controls_expiration = false;
  bool is_active = true;
  bool operator==(const ProductData&) const = default;
};

struct SheetProduct {
  std::int64_t id = 0;  // 0 until a product the sheet creates is written
  bool stored = false;  // existed before the import
  ProductData before;   // as stored
  ProductData now;      // as the sheet leaves it
  bool updated = false;
  std::optional<core::Decimal> price;
  std::optional<core::Decimal> stock;
};

struct LotTarget {
  std::size_t product = 0;
  core::Date expiration_date{};
  std::string batch_number;
  core::Decimal quantity;
};

using LotKey = std::tuple<std::int64_t, core::Date, std::string>;

std::string quantity_text(const core::Decimal& value) { return value.to_fixed(kQuantityScale); }

// The engine's refusal of a product row (a code another writer took since
// the sheet was read) is the catalogue's own answer.
template <class Write>
auto write_products(Write&& write) {
  try {
    return write();
  } catch (const db::DatabaseError& error) {
    if (error.kind() != db::DatabaseErrorKind::kConstraint) throw;
    refuse(std::string(kProductCodeAlreadyExists));
  }
}

// New rows are written a slice at a time, so that a large sheet never holds
// all its statement parameters at once.
constexpr std::size_t kRowsPerSlice = 4096;

class SheetImport {
 public:
  SheetImport(db::Session& session, InventoryCsvImport& sheet)
      : session_(session),
        sheet_(sheet),
        label_(sheet.filename ? core::strip_whitespace(*sheet.filename) : std::string()),
        now_(core::utc_now()),
        currency_(core::ascii_upper(SystemSettingsService(session).store_currency())) {
    if (label_.empty()) label_ = "plantilla CSV";
    reason_ = "Importacion CSV: " + label_;
    money_kind_ = core::currency_quantum(currency_).is_integer() ? SheetNumberKind::kWholeMoney : SheetNumberKind::kMoney;
  }

  InventoryCsvImportResult run() {
    load_products();
    // At most one product per row: the products never move while the rows
    // are read (a copy of them all would double their memory).
    products_.reserve(products_.size() + sheet_.rows.size());
    actions_.reserve(sheet_.rows.size());
    for (std::size_t i = 0; i < sheet_.rows.size(); ++i) read_row(i);
    // Read: the rows' memory is given back before the writes take theirs.
    sheet_.rows.release();
    write_products_rows();
    write_prices();
    write_stock();
    write_lots();
    normalize();
    InventoryCsvImportResult result;
    result.created = created_;
    result.updated = updated_;
    result.inventory_overwritten = static_cast<std::int64_t>(stock_order_.size());
    result.lots_overwritten = static_cast<std::int64_t>(lots_.size());
    result.skipped = skipped_;
    result.rows = std::move(actions_);
    result.refused = std::move(refused_);
    result.dry_run = sheet_.dry_run;
    if (sheet_.dry_run) {
      result.message = "Vista previa: se crearian " + std::to_string(result.created) + " productos, se actualizarian " +
                       std::to_string(result.updated) + " y se sobrescribirian " +
                       std::to_string(result.inventory_overwritten) + " stocks.";
    } else {
      result.message = std::to_string(result.created) + " productos creados, " + std::to_string(result.updated) +
                       " actualizados, " + std::to_string(result.inventory_overwritten) + " stocks sobrescritos.";
    }
    if (!result.refused.empty()) {
      result.message += " " + std::to_string(result.refused.size()) + " filas rechazadas.";
    }
    return result;
  }

 private:
  // ---- Reading ----

  void load_products() {
    session_.query_each(
        "SELECT id, sku, barcode, name, unit, is_bulk, controls_expiration, is_active FROM products ORDER BY id", {},
        [&](const db::Row& row) {
          SheetProduct product;
          product.id = row.get_int(0);
          product.stored = true;
          product.before = {row.get_text(1), row.optional_text(2), row.get_text(3), row.get_text(4),
                            row.get_bool(5),  row.get_bool(6),      row.get_bool(7)};
          product.now = product.before;
          products_.push_back(std::move(product));
          index(products_.size() - 1);
        });
  }

  // Files the product under its current sku and barcode (trimmed, lower
  // case); what it was filed under before stays.
  void index(std::size_t product) {
    const ProductData& data = products_[product].now;
    index_[core::utf8_lower(core::strip_whitespace(data.sku))] = product;
    if (data.barcode) {
      std::string key = core::utf8_lower(core::strip_whitespace(*data.barcode));
      if (!key.empty()) index_[std::move(key)] = product;
    }
  }

  std::optional<std::size_t> find(const std::string& code) const {
    auto found = index_.find(core::utf8_lower(code));
    if (found == index_.end()) return std::nullopt;
    return found->second;
  }

  void read_row(std::size_t row_index) {
    SheetFields fields = reader_.read(sheet_.rows.row(row_index), sheet_.rows.column_count());
    // A row names its product by SKU or barcode; without either it could
    // never be found again, so it is skipped like a row without a name.
    if (fields[kName].empty() || (fields[kSku].empty() && fields[kBarcode].empty())) {
      ++skipped_;
      return;
    }
    const std::string& sku = fields[kSku];
    std::optional<std::string> barcode;
    if (!fields[kBarcode].empty()) barcode = fields[kBarcode];
    std::optional<std::size_t> by_sku;
    if (!sku.empty()) by_sku = find(sku);
    std::optional<std::size_t> by_barcode;
    if (barcode) by_barcode = find(*barcode);
    if (by_sku && by_barcode && *by_sku != *by_barcode) {
      refuse(std::string(kSkuBarcodeConflictPrefix) + sku + ":" + *barcode, {.status = kSkuBarcodeConflictStatus});
    }
    const std::optional<std::size_t> found = by_sku ? by_sku : by_barcode;
    // A blank unit keeps the found product's unit.
    const std::string unit = fields[kUnit].empty() && found ? products_[*found].now.unit : product_unit(fields[kUnit]);

    // Numbers are read by what they stand for; a row with a number or date
    // that cannot be read is left out with its reason (line 1 of the sheet
    // is its header).
    const std::int64_t line = static_cast<std::int64_t>(row_index) + 2;
    const auto quantity_kind =
        unit == kUnitProduct ? SheetNumberKind::kUnitQuantity : SheetNumberKind::kMeasuredQuantity;
    std::optional<core::Decimal> price, stock, lot_quantity;
    std::optional<core::Date> lot_date;
    try {
      price = read_sheet_number(fields[kPrice], money_kind_);
      stock = read_sheet_number(fields[kStock], quantity_kind);
      lot_date = read_sheet_date(fields[kLotDate]);
      lot_quantity = read_sheet_number(fields[kLotQuantity], quantity_kind);
    } catch (const core::ServiceError& error) {
      refused_.push_back({line, error.code()});
      return;
    }

    ProductData data;
    // A row without SKU keeps the found product's, or gives a new product
    // its automatic one once written.
    if (!sku.empty()) {
      data.sku = sku;
    } else if (by_barcode) {
      data.sku = products_[*by_barcode].now.sku;
    } else {
      data.sku = placeholder_sku();
      placeholders_.insert(data.sku);
    }
    data.barcode = barcode;
    data.name = fields[kName];
    data.unit = unit;
    data.is_bulk = read_sheet_flag(fields[kBulk]) || data.unit != kUnitProduct;
    data.controls_expiration = read_sheet_flag(fields[kExpires]);
    data.is_active = true;

    std::size_t product = 0;
    actions_.push_back({line, placeholders_.count(data.sku) ? std::string() : data.sku, data.name, !found});
    if (found) {
      product = *found;
      products_[product].now = std::move(data);
      if (!products_[product].updated) {
        products_[product].updated = true;
        ++updated_;
      }
    } else {
      SheetProduct created;
      created.now = std::move(data);
      products_.push_back(std::move(created));
      product = products_.size() - 1;
      ++created_;
    }
    index(product);
    SheetProduct& target = products_[product];

    if (price && price->sign() >= 0) target.price = *price;
    if (stock) {
      if (!target.stock) stock_order_.push_back(product);
      target.stock = std::max(*stock, core::Decimal());
    }
    if (target.now.controls_expiration && lot_date && lot_quantity) {
      const core::Decimal quantity = std::max(*lot_quantity, core::Decimal());
      auto key = std::make_tuple(static_cast<std::int64_t>(product), *lot_date, fields[kLotBatch]);
      auto [found, inserted] = lot_index_.emplace(std::move(key), lots_.size());
      if (inserted) {
        lots_.push_back({product, *lot_date, fields[kLotBatch], quantity});
      } else {
        lots_[found->second].quantity = quantity;
      }
    }
  }

  // ---- Writing ----

  void write_products_rows() {
    // Products found by the sheet: only those whose data changed are written.
    std::vector<db::Param> locked_for_prices;
    write_products([&] {
      for (SheetProduct& product : products_) {
        if (!product.stored) continue;
        if (product.now == product.before) {
          // Price writers of a product take turns on its row (a row lock
          // where the engine has them).
          if (product.price) locked_for_prices.emplace_back(product.id);
          continue;
        }
        const ProductData& d = product.now;
        session_.execute(
            "UPDATE products SET sku = ?, barcode = ?, name = ?, unit = ?, is_bulk = ?, controls_expiration = ?, "
            "is_active = ?, updated_at = ? WHERE id = ?",
            {d.sku, d.barcode, d.name, d.unit, d.is_bulk, d.controls_expiration, d.is_active, now_, product.id});
      }
    });
    // A column other than the key: rewriting the key would make the engine
    // check every table that refers to products, row by row.
    db::query_in(session_, "UPDATE products SET is_active = is_active WHERE id IN (", ")", {}, locked_for_prices);

    // New products in one statement per batch, a slice of the sheet at a
    // time; their ids come back by sku.
    std::vector<db::Params> rows;
    std::vector<std::size_t> sliced;
    auto write_slice = [&] {
      if (rows.empty()) return;
      const std::vector<db::Row> ids = write_products([&] {
        return db::insert_rows(session_,
                               "INSERT INTO products (sku, barcode, name, unit, is_bulk, controls_expiration, "
                               "is_active, discount_value, created_at, updated_at) VALUES ",
                               " RETURNING id, sku", rows);
      });
      std::unordered_map<std::string, std::int64_t> by_sku;
      by_sku.reserve(ids.size());
      for (const db::Row& row : ids) by_sku.emplace(row.get_text(1), row.get_int(0));
      for (std::size_t index : sliced) {
        SheetProduct& product = products_[index];
        product.id = by_sku.at(product.now.sku);
        if (placeholders_.count(product.now.sku)) product.now.sku = give_automatic_sku(session_, product.id);
      }
      rows.clear();
      sliced.clear();
    };
    for (std::size_t i = 0; i < products_.size(); ++i) {
      if (products_[i].stored) continue;
      const ProductData& d = products_[i].now;
      rows.push_back({d.sku, d.barcode, d.name, d.unit, d.is_bulk, d.controls_expiration, d.is_active,
                      core::Decimal(), now_, now_});
      sliced.push_back(i);
      if (rows.size() == kRowsPerSlice) write_slice();
    }
    write_slice();
  }

  void write_prices() {
    struct StoredPrice {
      std::int64_t id = 0;
      core::Decimal price;
      std::string currency;
      bool is_active = false;
    };
    std::unordered_map<std::int64_t, StoredPrice> stored;
    for (const db::Row& row : session_.query(
             "SELECT id, product_id, price, currency, is_active FROM product_prices "
             "WHERE store_id = ? AND zone_id IS NULL ORDER BY id",
             {sheet_.store_id})) {
      stored.emplace(row.get_int(1),
                     StoredPrice{row.get_int(0), row.get_decimal(2, kMoneyScale), row.get_text(3), row.get_bool(4)});
    }
    std::vector<db::Params> rows;
    auto write_slice = [&] {
      db::insert_rows(session_,
                      "INSERT INTO product_prices (product_id, store_id, zone_id, currency, price, is_active, "
                      "created_at, updated_at) VALUES ",
                      "", rows);
      rows.clear();
    };
    for (const SheetProduct& product : products_) {
      if (!product.price) continue;
      const core::Decimal price = core::decimal_money(*product.price);
      auto found = stored.find(product.id);
      if (found == stored.end()) {
        rows.push_back({product.id, sheet_.store_id, db::Param(), currency_, price, true, now_, now_});
        if (rows.size() == kRowsPerSlice) write_slice();
        continue;
      }
      const StoredPrice& row = found->second;
      if (row.price == price && row.currency == currency_ && row.is_active) continue;
      session_.execute(
          "UPDATE product_prices SET price = ?, currency = ?, is_active = TRUE, updated_at = ? WHERE id = ?",
          {price, currency_, now_, row.id});
    }
    write_slice();
  }

  struct StockRow {
    std::int64_t id = 0;
    core::Decimal quantity;
  };

  // Locks the store's stock rows of these products against other writers
  // until the commit and reads them.
  std::unordered_map<std::int64_t, StockRow> lock_stock_rows(const std::vector<db::Param>& product_ids) {
    std::unordered_map<std::int64_t, StockRow> rows;
    for (const db::Row& row :
         db::query_in(session_, "UPDATE inventory SET quantity = quantity WHERE store_id = ? AND product_id IN (",
                      ") RETURNING id, product_id, quantity", {sheet_.store_id}, product_ids)) {
      rows.emplace(row.get_int(1), StockRow{row.get_int(0), row.get_decimal(2, kQuantityScale)});
    }
    return rows;
  }

  void write_stock() {
    if (stock_order_.empty()) return;
    // Every target is checked before anything is written.
    std::vector<core::Decimal> targets;
    targets.reserve(stock_order_.size());
    for (std::size_t product : stock_order_) {
      const SheetProduct& p = products_[product];
      core::Decimal quantity = stock_quantity(*p.stock, p.now.unit);
      validate_stock_quantity(quantity, p.now.unit);
      targets.push_back(std::move(quantity));
    }
    const std::string stamp = core::format_utc_storage(now_);
    for (std::size_t first = 0; first < stock_order_.size(); first += kRowsPerSlice) {
      write_stock_slice(first, std::min(first + kRowsPerSlice, stock_order_.size()), targets, stamp);
    }
  }

  // The stock targets of stock_order_[first, last), in that order.
  void write_stock_slice(std::size_t first, std::size_t last, const std::vector<core::Decimal>& targets,
                         const std::string& stamp) {
    std::vector<db::Param> stored_ids;
    for (std::size_t i = first; i < last; ++i) {
      const SheetProduct& p = products_[stock_order_[i]];
      if (p.stored) stored_ids.emplace_back(p.id);
    }
    // Stock rows that exist, locked; the others are inserted at their target
    // quantity (a row another writer inserted meanwhile is locked and read
    // like the first ones).
    std::unordered_map<std::int64_t, StockRow> existing = lock_stock_rows(stored_ids);
    std::vector<db::Params> missing;
    for (std::size_t i = first; i < last; ++i) {
      const SheetProduct& p = products_[stock_order_[i]];
      if (!existing.count(p.id)) {
        missing.push_back({p.id, sheet_.store_id, targets[i], core::Decimal(), now_, now_});
      }
    }
    std::unordered_map<std::int64_t, bool> inserted;
    for (const db::Row& row : db::insert_rows(
             session_,
             "INSERT INTO inventory (product_id, store_id, quantity, reserved_quantity, created_at, updated_at) "
             "VALUES ",
             " ON CONFLICT (product_id, store_id) DO NOTHING RETURNING product_id", missing)) {
      inserted.emplace(row.get_int(0), true);
    }
    if (inserted.size() != missing.size()) {
      std::vector<db::Param> raced;
      for (const db::Params& row : missing) {
        const auto id = std::get<std::int64_t>(row.front().value());
        if (!inserted.count(id)) raced.emplace_back(id);
      }
      existing.merge(lock_stock_rows(raced));
    }

    std::vector<db::Params> movements;
    std::vector<db::Params> audits;
    for (std::size_t i = first; i < last; ++i) {
      const SheetProduct& p = products_[stock_order_[i]];
      const core::Decimal& quantity = targets[i];
      core::Decimal previous;
      if (!inserted.count(p.id)) {
        const StockRow& row = existing.at(p.id);
        previous = row.quantity;
        if (quantity != previous && !change_stock(session_, row.id, quantity - previous, p.now.unit)) {
          refuse(std::string(kInsufficientStock));
        }
      }
      if (quantity == previous) continue;
      const core::Decimal difference = quantity - previous;
      movements.push_back({p.id, sheet_.store_id, db::Param(), kImportOverwriteMovement,
                           quantize_quantity(difference), db::Param(), db::Param(), reason_, "pending", now_, now_});
      const nlohmann::json metadata{{"previous", quantity_text(previous)},
                                    {"quantity", quantity_text(quantity)},
                                    {"difference", quantity_text(difference)}};
      audits.push_back({db::Param(), sheet_.store_id, "inventory.import_overwrite", "product", std::to_string(p.id),
                        metadata.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), stamp, stamp});
    }
    db::insert_rows(session_,
                    "INSERT INTO inventory_movements (product_id, store_id, sale_id, movement_type, quantity, "
                    "expiration_date, batch_number, reason, sync_status, created_at, updated_at) VALUES ",
                    "", movements);
    db::insert_rows(session_,
                    "INSERT INTO audit_logs (user_id, store_id, action, entity_type, entity_id, metadata_json, "
                    "created_at, updated_at) VALUES ",
                    "", audits);
  }

  void write_lots() {
    if (lots_.empty()) return;
    std::map<LotKey, core::Decimal> stored;
    for (const db::Row& row : session_.query(
             "SELECT product_id, expiration_date, batch_number, quantity FROM inventory_expirations "
             "WHERE store_id = ?",
             {sheet_.store_id})) {
      stored.emplace(LotKey{row.get_int(0), row.get_date(1), row.get_text(2)}, row.get_decimal(3, kQuantityScale));
    }
    // One statement per batch overwrites a lot or creates it: lots keep no
    // movement, so their former quantity is not needed.
    std::vector<db::Params> rows;
    for (const LotTarget& lot : lots_) {
      const SheetProduct& p = products_[lot.product];
      const core::Decimal quantity = stock_quantity(lot.quantity, p.now.unit);
      validate_stock_quantity(quantity, p.now.unit);
      auto found = stored.find(LotKey{p.id, lot.expiration_date, lot.batch_number});
      if (found != stored.end() && found->second == quantity) continue;
      rows.push_back({p.id, sheet_.store_id, lot.expiration_date, lot.batch_number, quantity, now_, now_});
    }
    db::insert_rows(session_,
                    "INSERT INTO inventory_expirations (product_id, store_id, expiration_date, batch_number, "
                    "quantity, created_at, updated_at) VALUES ",
                    " ON CONFLICT (product_id, store_id, expiration_date, batch_number) "
                    "DO UPDATE SET quantity = excluded.quantity, updated_at = excluded.updated_at",
                    rows);
  }

  // Every product the sheet touched is brought within the stock rules. The
  // rows just written already are; the others (other stores, lots the sheet
  // did not name, a unit that became "UND") are read in bulk first, and only
  // products with a quantity the rules would change, or any reservation, go
  // through the normalisation itself.
  void normalize() {
    std::unordered_map<std::int64_t, std::size_t> touched;
    for (std::size_t i = 0; i < products_.size(); ++i) {
      if (products_[i].updated || products_[i].stock) touched.emplace(products_[i].id, i);
    }
    for (const LotTarget& lot : lots_) touched.emplace(products_[lot.product].id, lot.product);
    if (touched.empty()) return;

    std::vector<bool> uneven(products_.size(), false);
    auto check = [&](std::int64_t product_id, const core::Decimal& quantity) {
      auto found = touched.find(product_id);
      if (found == touched.end()) return;
      if (stock_quantity(quantity, products_[found->second].now.unit) != quantity) uneven[found->second] = true;
    };
    session_.query_each("SELECT product_id, quantity, reserved_quantity FROM inventory", {}, [&](const db::Row& row) {
      check(row.get_int(0), row.get_decimal(1, kQuantityScale));
      const core::Decimal reserved = row.get_decimal(2, kQuantityScale);
      auto found = touched.find(row.get_int(0));
      if (found != touched.end() && !reserved.is_zero()) uneven[found->second] = true;
    });
    session_.query_each("SELECT product_id, quantity FROM inventory_expirations", {},
                        [&](const db::Row& row) { check(row.get_int(0), row.get_decimal(1, kQuantityScale)); });
    for (std::size_t i = 0; i < products_.size(); ++i) {
      if (!uneven[i]) continue;
      const SheetProduct& p = products_[i];
      normalize_product_stock(session_, {p.id, p.now.unit, p.now.controls_expiration}, reason_);
    }
  }

  db::Session& session_;
  InventoryCsvImport& sheet_;
  std::string label_;
  std::string reason_;
  core::UtcTime now_;
  std::string currency_;  // the store's: prices are read and written in it
  SheetNumberKind money_kind_ = SheetNumberKind::kWholeMoney;
  FieldReader reader_;

  std::vector<SheetProduct> products_;
  std::unordered_map<std::string, std::size_t> index_;
  std::vector<std::size_t> stock_order_;  // products with a stock target, in the order first met
  std::vector<LotTarget> lots_;           // in the order first met
  std::map<LotKey, std::size_t> lot_index_;
  std::set<std::string> placeholders_;  // stand-in SKUs of new products sheet rows gave none
  std::vector<SheetRowAction> actions_;
  std::vector<SheetRowRefusal> refused_;
  std::int64_t created_ = 0;
  std::int64_t updated_ = 0;
  std::int64_t skipped_ = 0;
};

}  // namespace

// ---- Readers -----------------------------------------------------------------------

std::string normalize_column_name(std::string_view name) {
  const std::string text = core::utf8_decompose_compatibility(core::utf8_lower(core::strip_whitespace(name)));
  std::string out;
  out.reserve(text.size());
  core::for_each_code_point(text, [&](std::int32_t cp, std::string_view bytes) {
    if (cp < 0) {
      out += '_';
      return;
    }
    switch (utf8proc_category(cp)) {
      case UTF8PROC_CATEGORY_MN:
      case UTF8PROC_CATEGORY_MC:
      case UTF8PROC_CATEGORY_ME:
        return;  // the accents of decomposed letters
      case UTF8PROC_CATEGORY_LU:
      case UTF8PROC_CATEGORY_LL:
      case UTF8PROC_CATEGORY_LT:
      case UTF8PROC_CATEGORY_LM:
      case UTF8PROC_CATEGORY_LO:
      case UTF8PROC_CATEGORY_ND:
      case UTF8PROC_CATEGORY_NL:
      case UTF8PROC_CATEGORY_NO:
        out.append(bytes);
        return;
      default:
        out += '_';
    }
  });
  const auto first = out.find_first_not_of('_');
  if (first == std::string::npos) return {};
  return out.substr(first, out.find_last_not_of('_') - first + 1);
}

std::optional<core::Decimal> read_sheet_number(std::string_view text, SheetNumberKind kind) {
  std::string compact;
  compact.reserve(text.size());
  core::for_each_code_point(text, [&](std::int32_t cp, std::string_view bytes) {
    if (!is_blank(cp, bytes)) compact.append(bytes);
  });
  if (compact.empty()) return std::nullopt;
  const std::string shown = core::strip_whitespace(text);
  auto invalid = [&]() -> std::optional<core::Decimal> { refuse("Numero invalido: " + shown); };
  const auto comma = compact.rfind(',');
  const auto point = compact.rfind('.');
  // Drops the thousands separator `group`, checking that every group after
  // the first has three digits, and reads `mark` (if any) as the point.
  auto read = [&](char group, std::optional<char> mark) -> std::optional<core::Decimal> {
    std::string whole = compact;
    std::string fraction;
    if (mark) {
      const auto at = whole.rfind(*mark);
      fraction = whole.substr(at + 1);
      whole.resize(at);
    }
    std::string digits;
    const auto first_group = whole.find(group);
    if (first_group != std::string::npos) {
      const std::size_t sign = (!whole.empty() && (whole[0] == '-' || whole[0] == '+')) ? 1 : 0;
      if (first_group == sign || first_group - sign > 3) return invalid();
      for (std::size_t at = first_group; at != std::string::npos;) {
        const auto next = whole.find(group, at + 1);
        const std::size_t length = (next == std::string::npos ? whole.size() : next) - at - 1;
        if (length != 3) return invalid();
        at = next;
      }
      erase_all(whole, group);
    }
    digits = mark ? whole + "." + fraction : whole;
    auto value = core::Decimal::parse(digits);
    if (!value || digits.find_first_of("eE") != std::string::npos) return invalid();
    return value;
  };
  if (comma != std::string::npos && point != std::string::npos) {
    return comma > point ? read('.', ',') : read(',', '.');
  }
  if (comma == std::string::npos && point == std::string::npos) return read(',', std::nullopt);
  const char mark = comma != std::string::npos ? ',' : '.';
  const bool repeated = compact.find(mark) != compact.rfind(mark);
  if (repeated) return read(mark, std::nullopt);
  const bool three_after = compact.size() - compact.rfind(mark) - 1 == 3;
  if (!three_after) return read(mark == ',' ? '.' : ',', mark);
  switch (kind) {
    case SheetNumberKind::kWholeMoney:
    case SheetNumberKind::kUnitQuantity:
      return read(mark, std::nullopt);
    case SheetNumberKind::kMeasuredQuantity:
      return read(mark == ',' ? '.' : ',', mark);
    case SheetNumberKind::kMoney:
      break;
  }
  refuse("Numero ambiguo: " + shown + " (escribelo sin separador de miles, o con dos decimales)");
}

std::optional<core::Date> read_sheet_date(std::string_view text) {
  const std::string trimmed = core::strip_whitespace(text);
  if (trimmed.empty()) return std::nullopt;
  auto date = core::parse_date(trimmed);
  if (!date) refuse("Fecha invalida: " + trimmed);
  return date;
}

bool read_sheet_flag(std::string_view text) {
  static constexpr std::string_view kTrue[] = {"1", "s", "x", "si", "yes", "true"};
  const std::string value = core::utf8_lower(core::strip_whitespace(text));
  return std::find(std::begin(kTrue), std::end(kTrue), value) != std::end(kTrue);
}

InventoryCsvImportResult InventoryCsvImportService::import_rows(InventoryCsvImport sheet) {
  return own_unit_of_work(session_, [&] {
    if (sheet.rows.empty()) refuse(std::string(kCsvWithoutRows));
    require_store(session_, sheet.store_id);
    InventoryCsvImportResult result = SheetImport(session_, sheet).run();
    if (sheet.dry_run) {
      session_.rollback();
    } else {
      session_.commit();
    }
    return result;
  });
}

}  // namespace tikro::services
