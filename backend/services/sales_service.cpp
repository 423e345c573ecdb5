#include "backend/services/sales_service.hpp"

#include <algorithm>
#include <map>

#include <nlohmann/json.hpp>

#include "backend/core/ascii.hpp"
#include "backend/core/encoding.hpp"
#include "backend/core/error.hpp"
#include "backend/core/money.hpp"
#include "backend/core/utf8.hpp"
#include "backend/database/batch.hpp"
#include "backend/services/customer_service.hpp"
#include "backend/services/inventory_service.hpp"
#include "backend/services/stock_rules.hpp"
#include "backend/services/sync_service.hpp"
#include "backend/services/system_settings_service.hpp"

namespace tikro::services {
namespace {

using core::refuse;

const core::Decimal kZeroMoney(0, 2);
constexpr std::size_t kFreeSaleNameLength = 180;

core::Decimal cents(const core::Decimal& value) { return core::round_half_away_from_zero(value, core::kMoneyScale); }

std::string upper(std::string_view text) { return core::ascii_upper(text); }

// A version 4 UUID in its canonical text form.
std::string new_uuid4() {
  std::string bytes = core::random_bytes(16);
  bytes[6] = static_cast<char>((static_cast<unsigned char>(bytes[6]) & 0x0F) | 0x40);
  bytes[8] = static_cast<char>((static_cast<unsigned char>(bytes[8]) & 0x3F) | 0x80);
  const std::string hex = core::hex_encode(bytes);
  return hex.substr(0, 8) + '-' + hex.substr(8, 4) + '-' + hex.substr(12, 4) + '-' + hex.substr(16, 4) + '-' +
         hex.substr(20);
}

std::string free_line_name(const std::optional<std::string>& manual_name) {
  std::string name = manual_name ? core::strip_whitespace(*manual_name) : std::string();
  if (name.empty()) return std::string(kFreeSaleName);
  return core::utf8_prefix(name, kFreeSaleNameLength);
}

bool unit_allows(std::string_view product_unit, std::string_view sale_unit) {
  const std::string product = upper(product_unit);
  const std::string sold = upper(sale_unit);
  if (product == "UND") return sold == "UND";
  if (product == "KG" || product == "GR") return sold == "KG" || sold == "GR";
  if (product == "LT" || product == "ML") return sold == "LT" || sold == "ML";
  return false;
}

bool is_denomination(std::string_view type, std::int64_t value) {
  static const std::set<std::int64_t> kBills{2000, 5000, 10000, 20000, 50000, 100000};
  static const std::set<std::int64_t> kCoins{50, 100, 200, 500, 1000};
  if (type == "bill") return kBills.count(value) > 0;
  if (type == "coin") return kCoins.count(value) > 0;
  return false;
}

struct ProductFacts {
  std::string name;
  bool is_bulk = false;
  StockProduct stock;  // id, unit and lot control, for taking stock
};

// The products the items name, in one query.
std::map<std::int64_t, ProductFacts> load_products(db::Session& session, const std::vector<SaleItemCreate>& items) {
  std::set<std::int64_t> ids;
  for (const auto& item : items) {
    if (item.product_id) ids.insert(*item.product_id);
  }
  std::map<std::int64_t, ProductFacts> out;
  if (ids.empty()) return out;
  const std::vector<db::Param> keys(ids.begin(), ids.end());
  for (const db::Row& row :
       db::query_in(session, "SELECT id, name, unit, is_bulk, controls_expiration FROM products WHERE id IN (", ")",
                    {}, keys)) {
    const std::int64_t id = row.get_int("id");
    out[id] = {row.get_text("name"), row.get_bool("is_bulk"),
               {id, row.get_text("unit"), row.get_bool("controls_expiration")}};
  }
  return out;
}

// The shared product of free lines, created on first use. Two first free
// sales at once may both try to create it: the loser reads the winner's.
std::int64_t free_sale_product(db::Session& session) {
  if (auto id = session.scalar_int("SELECT id FROM products WHERE sku = ?", {kFreeSaleSku})) return *id;
  const core::UtcTime now = core::utc_now();
  const auto created = session.scalar_int(R"sql(
      INSERT INTO products (sku, barcode, name, description, unit, is_bulk, controls_expiration, is_active,
                            discount_value, created_at, updated_at)
      VALUES (?, NULL, ?, ?, 'UND', FALSE, FALSE, FALSE, 0, ?, ?)
      ON CONFLICT (sku) DO NOTHING
      RETURNING id)sql",
                                          {kFreeSaleSku, kFreeSaleName,
                                           "Producto interno para ventas anotadas sin inventario.", now, now});
  if (!created) return *session.scalar_int("SELECT id FROM products WHERE sku = ?", {kFreeSaleSku});
  session.execute(R"sql(
      INSERT INTO product_prices (product_id, store_id, zone_id, currency, price, is_active, created_at, updated_at)
      VALUES (?, NULL, NULL, ?, 0, TRUE, ?, ?))sql",
                  {*created, SystemSettingsService(session).store_currency(), now, now});
  return *created;
}

struct CustomerCredit {
  core::Decimal balance;
  std::optional<core::Date> due_date;
};

// Reads the customer's debt for a change of it: the no-op update locks the
// row first, so two sales on credit for one customer at once (PostgreSQL
// lets them run side by side) add up instead of one overwriting the other.
// A customer of another store than the sale's is, to the sale, no customer.
std::optional<CustomerCredit> load_customer_credit(db::Session& session, std::int64_t customer_id,
                                                   std::int64_t store_id) {
  session.execute("UPDATE customers SET id = id WHERE id = ? AND (store_id = ? OR store_id IS NULL)",
                  {customer_id, store_id});
  auto row = session.query_one(
      "SELECT credit_balance, credit_due_date FROM customers WHERE id = ? AND (store_id = ? OR store_id IS NULL)",
      {customer_id, store_id});
  if (!row) return std::nullopt;
  return CustomerCredit{row->get_decimal("credit_balance", 2), row->optional_date("credit_due_date")};
}

constexpr const char* kSaleColumns =
    "s.id, s.local_uuid, s.store_id, s.user_id, s.customer_id, s.cash_register_id, s.subtotal, s.discount_total,"
    " s.discount_reason, s.tax_total, s.total, s.credit_due_date, s.credit_balance, s.payment_method,"
    " s.cash_received, s.transfer_received, s.cash_tendered, s.cash_change, s.cash_breakdown,"
    " s.electronic_invoice_status, s.sync_status, s.created_at, s.updated_at, u.full_name AS user_full_name";

Sale sale_from_row(const db::Row& row) {
  Sale sale;
  sale.id = row.get_int("id");
  sale.local_uuid = row.get_text("local_uuid");
  sale.store_id = row.get_int("store_id");
  sale.user_id = row.get_int("user_id");
  sale.customer_id = row.optional_int("customer_id");
  sale.cash_register_id = row.optional_int("cash_register_id");
  sale.subtotal = row.get_decimal("subtotal", 2);
  sale.discount_total = row.get_decimal("discount_total", 2);
  sale.discount_reason = row.optional_text("discount_reason");
  sale.tax_total = row.get_decimal("tax_total", 2);
  sale.total = row.get_decimal("total", 2);
  sale.credit_due_date = row.optional_date("credit_due_date");
  sale.credit_balance = row.get_decimal("credit_balance", 2);
  sale.payment_method = row.get_text("payment_method");
  sale.cash_received = row.get_decimal("cash_received", 2);
  sale.transfer_received = row.get_decimal("transfer_received", 2);
  sale.cash_tendered = row.optional_decimal("cash_tendered", 2);
  sale.cash_change = row.optional_decimal("cash_change", 2);
  sale.cash_breakdown = row.optional_text("cash_breakdown");
  sale.electronic_invoice_status = row.get_text("electronic_invoice_status");
  sale.sync_status = row.get_text("sync_status");
  sale.created_at = row.get_datetime("created_at");
  sale.updated_at = row.get_datetime("updated_at");
  auto name = row.optional_text("user_full_name");
  sale.user_name = name ? *name : "Usuario " + std::to_string(sale.user_id);
  return sale;
}

// " WHERE ..." of a sale filter over the alias s, with its parameters.
std::string filter_clause(const SaleFilter& filter, db::Params& params) {
  std::string where;
  auto add = [&](const char* condition, std::int64_t value) {
    where += where.empty() ? " WHERE " : " AND ";
    where += condition;
    params.push_back(value);
  };
  if (filter.sale_id) add("s.id = ?", *filter.sale_id);
  if (filter.store_id) add("s.store_id = ?", *filter.store_id);
  if (filter.user_id) add("s.user_id = ?", *filter.user_id);
  return where;
}

}  // namespace

core::Decimal sale_quantity_to_inventory_quantity(const core::Decimal& quantity, std::string_view unit) {
  const std::string normalized = core::ascii_lower(core::strip_whitespace(unit));
  core::Decimal stock = quantity;
  if (normalized == "g" || normalized == "gr" || normalized == "ml") {
    stock = quantity.divide(core::Decimal::from_int(1000), kQuantityScale + 3, core::Rounding::HalfUp);
  }
  return core::round_half_away_from_zero(stock, kQuantityScale);
}

std::string sale_discount_rule_key(std::int64_t store_id) { return "sale_discount_rule_" + std::to_string(store_id); }

std::pair<core::Decimal, std::optional<std::string>> SalesService::automatic_sale_discount(
    std::int64_t store_id, const core::Decimal& eligible, bool customer_discount_applied) {
  return automatic_discount_of_rule(SystemSettingsService(session_).get(sale_discount_rule_key(store_id)), eligible,
                                    customer_discount_applied, core::local_today());
}

std::pair<core::Decimal, std::optional<std::string>> automatic_discount_of_rule(
    const std::optional<std::string>& text, const core::Decimal& eligible, bool customer_discount_applied,
    core::Date today_date) {
  const std::pair<core::Decimal, std::optional<std::string>> none{kZeroMoney, std::nullopt};
  if (!text) return none;
  nlohmann::json rule = nlohmann::json::parse(*text, nullptr, false);
  if (rule.is_discarded() || !rule.is_object()) return none;
  auto number = [&](const char* key) -> std::optional<core::Decimal> {
    auto it = rule.find(key);
    if (it == rule.end() || it->is_null()) return core::Decimal::from_int(0);
    if (it->is_number_integer()) return core::Decimal::from_int(it->get<std::int64_t>());
    if (it->is_number()) return core::Decimal::from_double(it->get<double>());
    if (it->is_string()) return core::Decimal::parse(core::strip_whitespace(it->get<std::string>()));
    return std::nullopt;
  };
  auto text_of = [&](const char* key) -> std::string {
    auto it = rule.find(key);
    return it != rule.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  const auto minimum = number("minimum_total");
  const auto value = number("discount_value");
  if (!minimum || !value) return none;
  if (minimum->sign() <= 0 || eligible < *minimum || value->sign() <= 0) return none;
  if (customer_discount_applied) {
    auto it = rule.find("allow_multiple_discounts");
    const bool allow_multiple = it == rule.end() || it->is_null() || !it->is_boolean() || it->get<bool>();
    if (!allow_multiple) return none;
  }
  const std::string today = core::format_date(today_date);
  const std::string starts = text_of("starts_at");
  const std::string ends = text_of("ends_at");
  if (!starts.empty() && today < starts) return none;
  if (!ends.empty() && today > ends) return none;
  core::Decimal discount =
      text_of("discount_type") == "percentage"
          ? (eligible * *value)
                .divide(core::Decimal::from_int(100), eligible.scale() + value->scale() + 2, core::Rounding::HalfEven)
          : *value;
  discount = core::round_half_even(std::min(discount, eligible), core::kMoneyScale);
  std::string reason = core::strip_whitespace(text_of("reason"));
  if (reason.empty()) reason = std::string(kDefaultDiscountReason);
  return {discount, reason};
}

Sale SalesService::create_sale(SaleCreate& data, bool commit, const std::set<std::int64_t>& service_product_ids,
                               const core::Decimal& money_quantum,
                               const std::set<std::size_t>& preconsumed_item_indices) {
  auto money = [&](const core::Decimal& value) { return value.quantize(money_quantum, core::Rounding::HalfUp); };
  if (data.payment_method == "card") data.payment_method = "transfer";

  // 1-3: the items.
  if (data.items.empty()) refuse(kEmptySale);
  SystemSettingsService settings(session_);
  const bool venue_mode = settings.business_mode(data.store_id) == kBilliardsMode;
  const auto products = load_products(session_, data.items);
  std::vector<core::Decimal> stock_quantities;
  std::vector<std::string> units;
  core::Decimal subtotal_sum;
  core::Decimal line_discount_sum;
  bool discount_over_price = false;
  for (SaleItemCreate& item : data.items) {
    const ProductFacts* product = nullptr;
    if (item.product_id) {
      auto it = products.find(*item.product_id);
      if (it == products.end()) refuse(kProductNotFoundCode);
      product = &it->second;
    }
    const std::string unit = item.sale_unit ? *item.sale_unit : product ? product->stock.unit : std::string(kUnitProduct);
    if (venue_mode) {
      const std::string product_unit = product ? product->stock.unit : std::string(kUnitProduct);
      if (unit != kUnitProduct || product_unit != kUnitProduct || (product && product->is_bulk) ||
          !item.quantity.is_integer()) {
        refuse(kVenueWholeUnitsOnly);
      }
    }
    item.unit_price = money(item.unit_price);
    item.discount_total = money(item.discount_total);
    const core::Decimal stock_quantity = sale_quantity_to_inventory_quantity(item.quantity, unit);
    const core::Decimal line_amount = stock_quantity * item.unit_price;
    subtotal_sum += line_amount;
    line_discount_sum += item.discount_total;
    if (item.discount_total > line_amount) discount_over_price = true;
    stock_quantities.push_back(stock_quantity);
    units.push_back(unit);
  }
  // 4-9: amounts.
  const core::Decimal subtotal = money(subtotal_sum);
  const core::Decimal line_discounts = cents(line_discount_sum);
  if (discount_over_price) refuse(kDiscountExceedsPrice);
  const core::Decimal eligible = subtotal - line_discounts;
  const auto [automatic, rule_reason] =
      automatic_sale_discount(data.store_id, eligible, data.customer_discount_applied);
  const core::Decimal general_discount = automatic.sign() > 0 ? money(automatic) : money(data.general_discount);
  if (general_discount > eligible) refuse(kDiscountExceedsTotal);
  const core::Decimal discount_total = cents(line_discounts + general_discount);
  const std::string typed_reason = data.discount_reason ? core::strip_whitespace(*data.discount_reason) : "";
  if (discount_total.sign() > 0 && !rule_reason && typed_reason.empty()) refuse(kDiscountReasonRequired);
  const core::Decimal tax_rate = data.tax_rate ? *data.tax_rate : settings.sale_tax().effective_rate();
  const core::Decimal tax = money(subtotal * tax_rate);
  const core::Decimal total = money(subtotal + tax - discount_total);

  // 10: payment split.
  const std::string& method = data.payment_method;
  core::Decimal cash_part = kZeroMoney;
  core::Decimal transfer_part = kZeroMoney;
  if (method == "cash") {
    cash_part = total;
  } else if (method == "transfer") {
    transfer_part = total;
  } else if (method == "mixed") {
    cash_part = cents(data.cash_received);
    transfer_part = cents(data.transfer_received);
    if (cash_part.sign() <= 0 || transfer_part.sign() <= 0) refuse(kMixedPaymentPartsRequired);
    if (cents(cash_part + transfer_part) != total) refuse(kMixedPaymentTotalMismatch);
  } else if (method != "credit") {
    refuse(kPaymentMethodInvalid);
  }

  // 11: cash tender.
  const core::Decimal tendered = data.cash_tendered ? cents(*data.cash_tendered) : cash_part;
  if (method != "cash" && method != "mixed" && (!tendered.is_zero() || !data.cash_breakdown.empty())) {
    refuse(kCashNotExpected);
  }
  if (tendered < cash_part) refuse(kInsufficientCashReceived);
  std::optional<std::string> breakdown_text;
  if (!data.cash_breakdown.empty()) {
    if (upper(settings.store_currency()) != "COP") refuse(kCashBreakdownRequiresCop);
    std::set<std::pair<std::string, std::int64_t>> seen;
    core::Decimal handed;
    nlohmann::json list = nlohmann::json::array();
    for (const auto& entry : data.cash_breakdown) {
      if (!is_denomination(entry.type, entry.value) || !seen.insert({entry.type, entry.value}).second) {
        refuse(kInvalidCashDenomination);
      }
      handed += core::Decimal::from_int(entry.value) * core::Decimal::from_int(entry.quantity);
      list.push_back({{"type", entry.type}, {"value", entry.value}, {"quantity", entry.quantity}});
    }
    if (handed != tendered) refuse(kCashBreakdownMismatch);
    breakdown_text = list.dump();
  }
  const core::Decimal change = cents(tendered - cash_part);

  // 12: credit; the customer of any sale must exist.
  std::optional<CustomerCredit> customer;
  if (method == "credit") {
    if (!data.customer_id) refuse(kCreditCustomerRequired);
    if (!data.credit_due_date) refuse(kCreditDueDateRequired);
  }
  if (data.customer_id) {
    customer = load_customer_credit(session_, *data.customer_id, data.store_id);
    if (!customer) refuse(kCustomerNotFound);
  }
  if (method == "credit") {
    if (customer_overdue(customer->balance, customer->due_date) && !data.allow_credit_override) {
      refuse(kCreditCustomerOverdue);
    }
    const auto limit = core::Decimal::parse(core::strip_whitespace(settings.credit_max_debt()));
    if (limit && limit->sign() > 0 && customer->balance + total > *limit && !data.allow_credit_override) {
      refuse(kCreditLimitExceeded);
    }
  }
  // The register must be an open register of the sale's store. Closing sums
  // the register's cash under the store lock; taking it here first keeps a
  // sale from landing on a register whose closing has already summed it.
  if (data.cash_register_id) {
    session_.lock_store(data.store_id);
    auto status = session_.scalar_text("SELECT status FROM cash_registers WHERE id = ? AND store_id = ?",
                                       {*data.cash_register_id, data.store_id});
    if (!status || *status != "open") refuse(kCashRegisterNotOpen);
  }

  // 13-17: the writes, undone together on any failure.
  db::Savepoint savepoint = session_.savepoint();
  const core::UtcTime now = core::utc_now();
  const bool credit = method == "credit";
  const std::string local_uuid = new_uuid4();
  const std::optional<std::string> stored_reason = rule_reason ? rule_reason : data.discount_reason;
  const std::int64_t sale_id = *session_.scalar_int(
      R"sql(
      INSERT INTO sales (local_uuid, store_id, user_id, customer_id, cash_register_id, subtotal, discount_total,
                         discount_reason, tax_total, total, credit_due_date, credit_balance, payment_method,
                         cash_received, transfer_received, cash_tendered, cash_change, cash_breakdown,
                         electronic_invoice_status, sync_status, created_at, updated_at)
      VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 'not_required', 'pending', ?, ?)
      RETURNING id)sql",
      {local_uuid, data.store_id, data.user_id, data.customer_id, data.cash_register_id, subtotal, discount_total,
       stored_reason, tax, total, credit ? data.credit_due_date : std::nullopt, credit ? total : kZeroMoney, method,
       cash_part, transfer_part, tendered, change, breakdown_text, now, now});

  InventoryService inventory(session_);
  std::optional<std::int64_t> free_product;
  for (std::size_t index = 0; index < data.items.size(); ++index) {
    const SaleItemCreate& item = data.items[index];
    std::int64_t product_id = 0;
    std::optional<std::string> item_name;
    std::string stored_unit = units[index];
    if (item.product_id) {
      product_id = *item.product_id;
      const ProductFacts& product = products.at(product_id);
      stored_unit = item.sale_unit ? *item.sale_unit : product.stock.unit;
      const bool takes_stock =
          !service_product_ids.count(product_id) && !preconsumed_item_indices.count(index);
      if (takes_stock) {
        if (!unit_allows(product.stock.unit, stored_unit)) refuse(kSaleUnitIncompatible);
        validate_stock_quantity(item.quantity, product.stock.unit);
        if (stock_quantities[index].sign() <= 0) refuse(kInvalidStockQuantity);
        inventory.consume(product.stock, data.store_id, stock_quantities[index], sale_id);
      }
    } else {
      if (!free_product) free_product = free_sale_product(session_);
      product_id = *free_product;
      item_name = free_line_name(item.manual_name);
      session_.execute("UPDATE products SET name = ?, updated_at = ? WHERE id = ?", {*item_name, now, product_id});
    }
    session_.execute(R"sql(
        INSERT INTO sale_details (sale_id, product_id, item_name, quantity, sold_quantity, sale_unit, unit_price,
                                  discount_total, total, created_at, updated_at)
        VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?))sql",
                     {sale_id, product_id, item_name, stock_quantities[index], item.quantity, stored_unit,
                      item.unit_price, item.discount_total,
                      cents(stock_quantities[index] * item.unit_price - item.discount_total), now, now});
  }

  if (credit) {
    const core::Decimal balance = customer->balance + total;
    std::optional<core::Date> due = customer->due_date;
    if (!due || *data.credit_due_date < *due) due = data.credit_due_date;
    session_.execute(
        "UPDATE customers SET credit_balance = ?, credit_due_date = ?, status = ?, updated_at = ? WHERE id = ?",
        {balance, due, std::string(customer_status(balance, due)), now, *data.customer_id});
  }
  SyncService(session_).enqueue_pending(
      sale_sync_item({.sale_id = sale_id, .local_uuid = local_uuid, .store_id = data.store_id, .total = total}));
  savepoint.release();
  // Read back before the commit: once the sale is kept nothing can fail, and
  // the session begins no second transaction.
  auto sale = find_sale(sale_id);
  if (!sale) refuse(kSaleNotFound);
  if (commit) session_.commit();
  return *sale;
}

std::vector<Sale> SalesService::read_sales(const SaleFilter& filter) {
  db::Params params;
  const std::string where = filter_clause(filter, params);
  std::string sql = std::string("SELECT ") + kSaleColumns + " FROM sales s LEFT JOIN users u ON u.id = s.user_id" +
                    where + " ORDER BY s.created_at DESC, s.id DESC";
  if (filter.limit) sql += " LIMIT " + std::to_string(*filter.limit);
  std::vector<Sale> sales;
  std::map<std::int64_t, std::size_t> position;
  for (const db::Row& row : session_.query(sql, params)) {
    position[row.get_int("id")] = sales.size();
    sales.push_back(sale_from_row(row));
  }
  if (sales.empty()) return sales;
  // The lines of the same sales, in one query: by their ids when the list is
  // cut, else by the same filter.
  const std::string detail_sql = R"sql(
      SELECT d.id, d.sale_id, d.product_id, COALESCE(d.item_name, p.name) AS line_name, d.quantity,
             d.sold_quantity, d.sale_unit, d.unit_price, d.discount_total, d.total, d.created_at, d.updated_at,
             CASE WHEN EXISTS (SELECT 1 FROM sale_refund_details rd WHERE rd.sale_detail_id = d.id)
                    OR EXISTS (SELECT 1 FROM sale_refunds r WHERE r.sale_id = d.sale_id AND NOT EXISTS (
                                 SELECT 1 FROM sale_refund_details rd2 WHERE rd2.refund_id = r.id))
                  THEN 1 ELSE 0 END AS refunded
      FROM sale_details d JOIN sales s ON s.id = d.sale_id LEFT JOIN products p ON p.id = d.product_id)sql";
  std::vector<db::Row> detail_rows;
  if (filter.limit) {
    std::vector<db::Param> sale_ids;
    for (const Sale& sale : sales) sale_ids.push_back(sale.id);
    detail_rows = db::query_in(session_, detail_sql + " WHERE d.sale_id IN (", ") ORDER BY d.id", {}, sale_ids);
  } else {
    db::Params detail_params;
    const std::string detail_where = filter_clause(filter, detail_params);
    detail_rows = session_.query(detail_sql + detail_where + " ORDER BY d.id", detail_params);
  }
  for (const db::Row& row : detail_rows) {
    auto it = position.find(row.get_int("sale_id"));
    if (it == position.end()) continue;
    SaleDetail detail;
    detail.id = row.get_int("id");
    detail.sale_id = row.get_int("sale_id");
    detail.product_id = row.get_int("product_id");
    auto name = row.optional_text("line_name");
    detail.product_name = name ? *name : "Producto " + std::to_string(detail.product_id);
    detail.quantity = row.get_decimal("quantity", kQuantityScale);
    detail.sold_quantity = row.optional_decimal("sold_quantity", kQuantityScale);
    detail.sale_unit = row.optional_text("sale_unit");
    detail.unit_price = row.get_decimal("unit_price", 2);
    detail.discount_total = row.get_decimal("discount_total", 2);
    detail.total = row.get_decimal("total", 2);
    detail.refunded = row.get_int("refunded") != 0;
    detail.created_at = row.get_datetime("created_at");
    detail.updated_at = row.get_datetime("updated_at");
    sales[it->second].details.push_back(std::move(detail));
  }
  return sales;
}

std::optional<Sale> SalesService::find_sale(std::int64_t sale_id) {
  auto sales = read_sales({.sale_id = sale_id});
  if (sales.empty()) return std::nullopt;
  return std::move(sales.front());
}

}  // namespace tikro::services
