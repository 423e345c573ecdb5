/*
 * Turns a sale request into stored rows and reads sales back. create_sale_uncommitted loads the
 * named products and the customer's terms, has the basket priced and the payment checked, then
 * validates credit, customer, register and seller before taking the store lock. Every write after
 * that (the sale row, its lines with their stock taken, the daily summary, the customer's debt and
 * the sync outbox item) runs inside one savepoint. create_sale adds the administrator check for
 * credit and commits. read_sales fetches sales and their lines in two queries, and a new sale is
 * returned through find_sale, so it has the same shape as any read.
 */
#include "backend/services/sales_service.hpp"

#include <algorithm>
#include <map>

#include "backend/core/ascii.hpp"
#include "backend/core/encoding.hpp"
#include "backend/core/error.hpp"
#include "backend/core/money.hpp"
#include "backend/core/utf8.hpp"
#include "backend/database/batch.hpp"
#include "backend/services/auth_service.hpp"
#include "backend/services/customer_service.hpp"
#include "backend/services/inventory_service.hpp"
#include "backend/services/sales_summary.hpp"
#include "backend/services/stock_rules.hpp"
#include "backend/services/sync_service.hpp"
#include "backend/services/system_settings_service.hpp"

namespace tikro::services {
namespace {

using core::refuse;

// Free-line names longer than this are cut by core::utf8_prefix rather than refused.
constexpr std::size_t kFreeSaleNameLength = 180;

// A version 4 UUID in its canonical text form.
std::string new_uuid4() {
  std::string bytes = core::random_bytes(16);
  // Per the UUID standard, the high nibble of byte 6 becomes 4 (the version) and the top two bits
  // of byte 8 become 10 (the variant); the other 122 bits stay random.
  bytes[6] = static_cast<char>((static_cast<unsigned char>(bytes[6]) & 0x0F) | 0x40);
  bytes[8] = static_cast<char>((static_cast<unsigned char>(bytes[8]) & 0x3F) | 0x80);
  const std::string hex = core::hex_encode(bytes);
  // The 32 hex digits are grouped 8-4-4-4-12 with dashes, giving the canonical 36-character text.
  return hex.substr(0, 8) + '-' + hex.substr(8, 4) + '-' + hex.substr(12, 4) + '-' + hex.substr(16, 4) + '-' +
         hex.substr(20);
}

std::string free_line_name(const std::optional<std::string>& manual_name) {
  // A missing name and one that is only whitespace both end up empty here, so both get the default
  // free-sale name.
  std::string name = manual_name ? core::strip_whitespace(*manual_name) : std::string();
  if (name.empty()) return std::string(kFreeSaleName);
  return core::utf8_prefix(name, kFreeSaleNameLength);
}

// Units are compared case-insensitively within families: a product in "KG" may be sold in "GR" or
// "KG", a "UND" product only by "UND", and a product whose unit is outside the three families can
// be sold in no unit.
bool unit_allows(std::string_view product_unit, std::string_view sale_unit) {
  const std::string product = core::ascii_upper(product_unit);
  const std::string sold = core::ascii_upper(sale_unit);
  if (product == "UND") return sold == "UND";
  if (product == "KG" || product == "GR") return sold == "KG" || sold == "GR";
  if (product == "LT" || product == "ML") return sold == "LT" || sold == "ML";
  return false;
}

// The products the items name, in one query: their stock facts for taking
// stock, and what pricing needs.
std::map<std::int64_t, StockProduct> load_products(db::Session& session, const std::vector<SaleItemCreate>& items,
                                                   PricingFacts& facts) {
  // The set drops repeated ids, so a product on several lines is loaded once.
  std::set<std::int64_t> ids;
  for (const auto& item : items) {
    if (item.product_id) ids.insert(*item.product_id);
  }
  std::map<std::int64_t, StockProduct> out;
  // A basket of only free lines sends no query.
  if (ids.empty()) return out;
  const std::vector<db::Param> keys(ids.begin(), ids.end());
  for (const db::Row& row : db::query_in(session,
                                         "SELECT id, unit, is_bulk, controls_expiration, discount_type, discount_value,"
                                         " discount_reason, discount_starts_at, discount_ends_at"
                                         " FROM products WHERE id IN (",
                                         ")", {}, keys)) {
    const std::int64_t id = row.get_int("id");
    // Two maps are filled from one row: the stock facts the write loop hands to inventory, and
    // facts.products, which price_basket needs, so this must run before pricing.
    out[id] = {id, row.get_text("unit"), row.get_bool("controls_expiration")};
    facts.products[id] = {row.get_text("unit"), row.get_bool("is_bulk"),
                          {row.optional_text("discount_type"), row.get_decimal("discount_value", 2),
                           row.optional_text("discount_reason"), row.optional_date("discount_starts_at"),
                           row.optional_date("discount_ends_at")}};
  }
  return out;
}

// The customer's own discount, with their purchases in the store since the
// local midnight of the first of this month (the count the customer list
// shows the counter). Nothing for a customer the store does not have.
std::optional<CustomerDiscount> load_customer_discount(db::Session& session, std::int64_t customer_id,
                                                       std::int64_t store_id, core::Date today) {
  // Customers with no store_id are visible to every store; a customer of another store yields no
  // row and so no discount.
  auto row = session.query_one(
      "SELECT has_discount, discount_percentage, discount_reason, discount_starts_at, discount_ends_at,"
      " discount_min_monthly_sales FROM customers WHERE id = ? AND (store_id = ? OR store_id IS NULL)",
      {customer_id, store_id});
  if (!row) return std::nullopt;
  CustomerDiscount terms{row->get_bool("has_discount"),         row->get_decimal("discount_percentage", 2),
                         row->optional_text("discount_reason"), row->optional_date("discount_starts_at"),
                         row->optional_date("discount_ends_at"), row->get_int("discount_min_monthly_sales")};
  // The monthly count is read only when a threshold is set.
  if (terms.has_discount && terms.min_monthly_sales > 0) {
    // The first day of the current month, turned into the UTC instant of its local midnight, so
    // the count follows the store's calendar month rather than UTC.
    const core::Date first_of_month{today.year(), today.month(), std::chrono::day{1}};
    terms.monthly_sales_count = *session.scalar_int(
        "SELECT COUNT(*) FROM sales WHERE customer_id = ? AND store_id = ? AND created_at >= ?",
        {customer_id, store_id, core::local_midnight_utc(first_of_month)});
  }
  return terms;
}

// The shared product of free lines, created on first use. Two first free
// sales at once may both try to create it: the loser reads the winner's.
std::int64_t free_sale_product(db::Session& session) {
  // Fast path once the shared product exists.
  if (auto id = session.scalar_int("SELECT id FROM products WHERE sku = ?", {kFreeSaleSku})) return *id;
  const core::UtcTime now = core::utc_now();
  // On a conflict over the sku, DO NOTHING returns no row, so created stays empty and the winner's
  // id is read below.
  const auto created = session.scalar_int(R"sql(
      INSERT INTO products (sku, barcode, name, description, unit, is_bulk, controls_expiration, is_active,
                            discount_value, created_at, updated_at)
      VALUES (?, NULL, ?, ?, 'UND', FALSE, FALSE, FALSE, 0, ?, ?)
      ON CONFLICT (sku) DO NOTHING
      RETURNING id)sql",
                                          {kFreeSaleSku, kFreeSaleName,
                                           "Producto interno para ventas anotadas sin inventario.", now, now});
  if (!created) return *session.scalar_int("SELECT id FROM products WHERE sku = ?", {kFreeSaleSku});
  // Only the creating call adds the product's single zero price with no store or zone, in the
  // store currency.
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
  // Setting id to itself changes nothing but takes the row lock, which is held until the
  // transaction ends, so a second credit sale for the same customer waits here and then reads the
  // updated balance.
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

// Columns map one-to-one onto Sale; money columns are read at 2 decimals.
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
  // The users join is a LEFT JOIN, so a sale whose seller row is gone still reads, named "Usuario"
  // with its id.
  sale.user_name = name ? *name : "Usuario " + std::to_string(sale.user_id);
  return sale;
}

// " WHERE ..." of a sale filter over the alias s, with its parameters.
std::string filter_clause(const SaleFilter& filter, db::Params& params) {
  std::string where;
  // Each present field appends its condition and pushes its value in the same order, so
  // placeholders and parameters stay aligned; the first condition gets " WHERE ", the rest " AND
  // ".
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

// One setting per store, e.g. store 7 reads "sale_discount_rule_7".
std::string sale_discount_rule_key(std::int64_t store_id) { return "sale_discount_rule_" + std::to_string(store_id); }

std::pair<core::Decimal, std::optional<std::string>> SalesService::automatic_sale_discount(
    std::int64_t store_id, const core::Decimal& eligible, bool customer_discount_applied) {
  // The rule is judged against the local date, the same date create_sale_uncommitted puts in its
  // pricing facts.
  return automatic_discount_of_rule(SystemSettingsService(session_).get(sale_discount_rule_key(store_id)), eligible,
                                    customer_discount_applied, core::local_today());
}

void SaleActor::authorize_credit(db::Session& session, const std::optional<std::string>& admin_code) {
  // A missing code is passed on as an empty string; the catch below tells that case apart from a
  // wrong code.
  const std::string code = admin_code.value_or("");
  try {
    verify_store_admin_code(session, store_id_, code, user_id_);
  } catch (const core::ServiceError& error) {
    // No code sent: the authorisation is missing, 401 once an administrator
    // could give one (the throttle's refusal stays as it is).
    if (!code.empty() || error.hint().status != 0) throw;
    // Only kAdmin2faInvalid from the verification becomes 401; any other status-less refusal for
    // an empty code becomes 403.
    refuse(kCreditAdminAuthorizationRequired, {.status = error.code() == kAdmin2faInvalid ? 401 : 403});
  }
  credit_authorized_ = true;
}

Sale SalesService::create_sale(SaleActor actor, const SaleCreate& data) {
  // The method is compared after sale_payment_method normalises it, so only a sale that will be
  // stored as credit asks for the code. actor is a copy, and the flag set here reaches
  // create_sale_uncommitted through it.
  if (sale_payment_method(data.payment_method) == "credit") actor.authorize_credit(session_, data.admin_code);
  Sale sale = create_sale_uncommitted(actor, data);
  // create_sale_uncommitted has already read the sale back, so commit is the last step.
  session_.commit();
  return sale;
}

Sale SalesService::create_sale_uncommitted(const SaleActor& actor, const SaleCreate& data,
                                           const SaleOptions& options) {
  const std::int64_t store_id = actor.store_id();
  SystemSettingsService settings(session_);
  PricingFacts facts;
  facts.today = core::local_today();
  facts.money_quantum = options.money_quantum;
  facts.promotions = options.promotions;
  // An empty basket skips the settings reads; pricing then runs with the defaults in facts.
  if (!data.items.empty()) {
    facts.venue_mode = settings.business_mode(store_id) == kBilliardsMode;
    facts.discount_rule = settings.get(sale_discount_rule_key(store_id));
    // An explicit rate in the request overrides the store's IVA setting.
    facts.tax_rate = data.tax_rate ? *data.tax_rate : settings.sale_tax().effective_rate();
    // With promotions off (the venue's checkout) the customer's own discount is never loaded.
    if (options.promotions && data.customer_id) {
      facts.customer = load_customer_discount(session_, *data.customer_id, store_id, facts.today);
    }
  }
  // Must precede price_basket: it fills facts.products, which pricing reads.
  const auto products = load_products(session_, data.items, facts);
  const PricedBasket priced = price_basket(data, facts);
  // The store's currency matters only to a breakdown of notes and coins.
  const SalePayment payment =
      check_payment(data, priced.total, data.cash_breakdown.empty() ? std::string() : settings.store_currency());
  const bool credit = payment.method == "credit";

  // The customer of any sale must exist; a credit sale needs one, a date,
  // and a customer in good standing unless an administrator authorised it.
  std::optional<CustomerCredit> customer;
  // Both refusals come before any lookup, so a credit request without a customer fails on the
  // customer, not on the date.
  if (credit) {
    if (!data.customer_id) refuse(kCreditCustomerRequired);
    if (!data.credit_due_date) refuse(kCreditDueDateRequired);
  }
  if (data.customer_id) {
    // Loaded, and its row locked, for any sale naming a customer, not only credit ones; a customer
    // of another store is refused here.
    customer = load_customer_credit(session_, *data.customer_id, store_id);
    if (!customer) refuse(kCustomerNotFound);
  }
  if (credit) {
    // customer is set at this point because a credit sale without customer_id was refused above.
    // The debt limit and overdue checks are waived only when the actor was authorised.
    check_credit(customer->balance, customer->due_date, priced.total, settings.credit_max_debt(),
                 actor.credit_authorized());
  }
  // Every sale takes the store lock before its first write. Closing sums a
  // register's cash under it, so a sale cannot land on a register whose
  // closing has already summed it; the store's daily sums of sales are
  // added to and rebuilt under it; and with one first lock, sales never wait
  // for each other's rows in opposite orders.
  session_.lock_store(store_id);
  // The register must be an open register of the sale's store.
  if (data.cash_register_id) {
    // Checked after the store lock, so a register closed by a concurrent closing is seen as not
    // open.
    auto status = session_.scalar_text("SELECT status FROM cash_registers WHERE id = ? AND store_id = ?",
                                       {*data.cash_register_id, store_id});
    if (!status || *status != "open") refuse(kCashRegisterNotOpen);
  }
  // An administrator may record the sale in the name of another seller of
  // the store; everyone else sells as themselves.
  std::int64_t seller = actor.user_id();
  // A non-administrator's user_id is ignored silently, and an administrator naming themselves
  // needs no lookup.
  if (actor.is_admin() && data.user_id && *data.user_id != seller) {
    // The named seller must belong to the sale's store.
    if (!session_.scalar_int("SELECT id FROM users WHERE id = ? AND store_id = ?", {*data.user_id, store_id})) {
      refuse(kSaleSellerNotFound);
    }
    seller = *data.user_id;
  }

  // The writes, undone together on any failure.
  db::Savepoint savepoint = session_.savepoint();
  // One timestamp for every row the sale writes, so the sale, its lines and the summary agree.
  const core::UtcTime now = core::utc_now();
  const std::string local_uuid = new_uuid4();
  // Due date and balance are stored only for credit; any other sale stores no date and a balance
  // of zero at cents.
  const std::int64_t sale_id = *session_.scalar_int(
      R"sql(
      INSERT INTO sales (local_uuid, store_id, user_id, customer_id, cash_register_id, subtotal, discount_total,
                         discount_reason, tax_total, total, credit_due_date, credit_balance, payment_method,
                         cash_received, transfer_received, cash_tendered, cash_change, cash_breakdown,
                         electronic_invoice_status, sync_status, created_at, updated_at)
      VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 'not_required', 'pending', ?, ?)
      RETURNING id)sql",
      {local_uuid, store_id, seller, data.customer_id, data.cash_register_id, priced.subtotal, priced.discount_total,
       priced.discount_reason, priced.tax_total, priced.total, credit ? data.credit_due_date : std::nullopt,
       credit ? priced.total : kSaleZero, payment.method, payment.cash_part, payment.transfer_part, payment.tendered,
       payment.change, payment.breakdown, now, now});

  SummarySale summary{.store_id = store_id,
                      .at = now,
                      .payment_method = payment.method,
                      .customer_id = data.customer_id,
                      .total = priced.total,
                      .cash_received = payment.cash_part,
                      .lines = {}};
  InventoryService inventory(session_);
  std::optional<std::int64_t> free_product;
  // priced.lines is read by the item's position, so this loop relies on pricing returning one line
  // per item in the items' order.
  for (std::size_t index = 0; index < data.items.size(); ++index) {
    const SaleItemCreate& item = data.items[index];
    const PricedLine& line = priced.lines[index];
    std::int64_t product_id = 0;
    std::optional<std::string> item_name;
    if (item.product_id) {
      product_id = *item.product_id;
      const StockProduct& product = products.at(product_id);
      // A service product, or an item whose stock was taken when served, skips the unit and
      // quantity checks as well as the stock deduction.
      const bool takes_stock =
          !options.service_product_ids.count(product_id) && !options.preconsumed_item_indices.count(index);
      if (takes_stock) {
        if (!unit_allows(product.unit, line.unit)) refuse(kSaleUnitIncompatible);
        // The typed quantity is checked against the product's unit before the converted stock
        // quantity is tested for being positive.
        validate_stock_quantity(item.quantity, product.unit);
        if (line.stock_quantity.sign() <= 0) refuse(kInvalidStockQuantity);
        // The sale id goes with the consumption, which runs inside this savepoint, so a later
        // failure in the sale also undoes the stock taken.
        inventory.consume(product, store_id, line.stock_quantity, sale_id);
      }
    } else {
      // The shared free-sale product is looked up or created at most once per sale.
      if (!free_product) free_product = free_sale_product(session_);
      product_id = *free_product;
      item_name = free_line_name(item.manual_name);
      // Each free line also stores its own name in sale_details.item_name, which read_sales
      // prefers over the product's name.
      session_.execute("UPDATE products SET name = ?, updated_at = ? WHERE id = ?", {*item_name, now, product_id});
    }
    session_.execute(R"sql(
        INSERT INTO sale_details (sale_id, product_id, item_name, quantity, sold_quantity, sale_unit, unit_price,
                                  discount_total, total, created_at, updated_at)
        VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?))sql",
                     {sale_id, product_id, item_name, line.stock_quantity, item.quantity, line.unit, line.unit_price,
                      line.discount, line.total, now, now});
    // Stock quantity and line total per line feed the store's daily sums.
    summary.lines.push_back({product_id, line.stock_quantity, line.total});
  }
  // Added once, after every line is known.
  add_sale_to_summary(session_, summary);

  if (credit) {
    // The new debt adds the full total to the locked balance read earlier.
    const core::Decimal balance = customer->balance + priced.total;
    std::optional<core::Date> due = customer->due_date;
    // The customer's due date only moves earlier: an existing date that falls before the new
    // sale's stays, and a customer with none takes the sale's.
    if (!due || *data.credit_due_date < *due) due = data.credit_due_date;
    session_.execute(
        "UPDATE customers SET credit_balance = ?, credit_due_date = ?, status = ?, updated_at = ? WHERE id = ?",
        {balance, due, std::string(customer_status(balance, due)), now, *data.customer_id});
  }
  // Queued inside the savepoint, so a failed sale leaves no outbox item.
  SyncService(session_).enqueue_pending(
      sale_sync_item({.sale_id = sale_id, .local_uuid = local_uuid, .store_id = store_id, .total = priced.total}));
  savepoint.release();
  // Read back before the caller commits: once the sale is kept nothing can
  // fail, and the session begins no second transaction.
  auto sale = find_sale(sale_id);
  // The row was just written in this transaction, so this refusal would take a failure of the read
  // itself.
  if (!sale) refuse(kSaleNotFound);
  return *sale;
}

std::vector<Sale> SalesService::read_sales(const SaleFilter& filter) {
  db::Params params;
  const std::string where = filter_clause(filter, params);
  std::string sql = std::string("SELECT ") + kSaleColumns + " FROM sales s LEFT JOIN users u ON u.id = s.user_id" +
                    where + " ORDER BY s.created_at DESC, s.id DESC";
  // The limit is written into the SQL as an integer, not bound as a parameter.
  if (filter.limit) sql += " LIMIT " + std::to_string(*filter.limit);
  std::vector<Sale> sales;
  std::map<std::int64_t, std::size_t> position;
  // position maps each sale id to its index, so lines can be attached without searching.
  for (const db::Row& row : session_.query(sql, params)) {
    position[row.get_int("id")] = sales.size();
    sales.push_back(sale_from_row(row));
  }
  // No sales: the lines query is skipped.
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
  // With a limit the same filter would also match sales the cut dropped, so lines are fetched by
  // the kept ids; without one the filter selects exactly the listed sales and reuses the sales
  // alias s through the join.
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
    // Lines of a sale not in the list are skipped.
    if (it == position.end()) continue;
    SaleDetail detail;
    detail.id = row.get_int("id");
    detail.sale_id = row.get_int("sale_id");
    detail.product_id = row.get_int("product_id");
    auto name = row.optional_text("line_name");
    // line_name is the line's own name, else the product's; a line with neither shows "Producto"
    // and its id.
    detail.product_name = name ? *name : "Producto " + std::to_string(detail.product_id);
    detail.quantity = row.get_decimal("quantity", kQuantityScale);
    detail.sold_quantity = row.optional_decimal("sold_quantity", kQuantityScale);
    detail.sale_unit = row.optional_text("sale_unit");
    detail.unit_price = row.get_decimal("unit_price", 2);
    detail.discount_total = row.get_decimal("discount_total", 2);
    detail.total = row.get_decimal("total", 2);
    // A line counts as refunded when a refund detail names it, or when its sale has a refund with
    // no detail rows at all, which marks every line of that sale.
    detail.refunded = row.get_int("refunded") != 0;
    detail.created_at = row.get_datetime("created_at");
    detail.updated_at = row.get_datetime("updated_at");
    sales[it->second].details.push_back(std::move(detail));
  }
  return sales;
}

std::optional<Sale> SalesService::find_sale(std::int64_t sale_id) {
  // Uses the same read as the lists, so a single sale has its lines and seller name too.
  auto sales = read_sales({.sale_id = sale_id});
  if (sales.empty()) return std::nullopt;
  return std::move(sales.front());
}

}  // namespace tikro::services
