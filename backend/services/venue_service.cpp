/*
 * Runs the billiard-hall table accounts of the acting user's store. authorize must pass first in
 * every public operation: it takes the store lock for writes, checks the store and its billiards
 * mode, and sets store_. store_id() and the other helpers depend on store_ being set. Reads turn
 * accounts into AccountRecords through serialize_all, which loads segments, lines, paid sales and
 * rounds for all accounts in batched queries and quotes each one. Writes change tables or
 * accounts, raise an account's revision only when it still matches the caller's, and commit.
 * checkout turns lines, rounds and usage charges into a sale inside a savepoint and closes the
 * account. quantum_ and discount_rule_ are loaded once per service and reused.
 */
#include "backend/services/venue_service.hpp"

#include <algorithm>
#include <set>
#include <stdexcept>
#include <utility>

#include "backend/core/encoding.hpp"
#include "backend/core/error.hpp"
#include "backend/core/money.hpp"
#include "backend/database/batch.hpp"
#include "backend/database/like_pattern.hpp"
#include "backend/services/audit.hpp"
#include "backend/services/entertainment_service.hpp"
#include "backend/services/inventory_service.hpp"
#include "backend/services/sales_service.hpp"
#include "backend/services/stock_rules.hpp"
#include "backend/services/store_prices.hpp"

namespace tikro::services {

using core::Decimal;
using core::refuse;

namespace {

// The columns use the alias `t`, as does kNotDeleted, so every query that combines them must alias
// venue_tables as t.
constexpr std::string_view kTableColumns = "t.id, t.store_id, t.name, t.kind, t.billing, t.rate, t.is_active";
// A deleted table keeps its row; deletion is recorded in deleted_venue_tables, and this filter
// hides such tables from lookups, lists and counts.
constexpr std::string_view kNotDeleted =
    "NOT EXISTS (SELECT 1 FROM deleted_venue_tables d WHERE d.table_id = t.id)";
constexpr std::string_view kAccountColumns =
    "a.id, a.store_id, a.table_id, a.active_table_id, a.user_id, a.label, a.table_name, a.billing, a.rate, "
    "a.status, a.revision, a.elapsed_seconds, a.running_since, a.games, a.sale_id, a.closed_at, a.created_at, "
    "a.updated_at";
constexpr std::string_view kSegmentColumns =
    "id, account_id, table_id, destination_id, user_id, table_name, billing, rate, elapsed_seconds, games, amount, "
    "started_at, ended_at";
constexpr std::string_view kLineColumns = "id, account_id, product_id, name, unit, quantity, unit_price";
// Deleted tables are renamed with this prefix (see delete_table).
constexpr std::string_view kDeletedNamePrefix = "__deleted_";

VenueTable venue_table_from_row(const db::Row& row) {
  return VenueTable{row.get_int("id"),      row.get_int("store_id"),
                    row.get_text("name"),   row.get_text("kind"),
                    row.get_text("billing"), row.get_decimal("rate", core::kMoneyScale),
                    row.get_bool("is_active")};
}

TableAccount table_account_from_row(const db::Row& row) {
  TableAccount a;
  a.id = row.get_int("id");
  a.store_id = row.get_int("store_id");
  a.table_id = row.get_int("table_id");
  a.active_table_id = row.optional_int("active_table_id");
  a.user_id = row.get_int("user_id");
  a.label = row.get_text("label");
  a.table_name = row.get_text("table_name");
  a.billing = row.get_text("billing");
  a.rate = row.get_decimal("rate", core::kMoneyScale);
  a.status = row.get_text("status");
  a.revision = row.get_int("revision");
  a.elapsed_seconds = row.get_int("elapsed_seconds");
  a.running_since = row.optional_datetime("running_since");
  a.games = row.get_int("games");
  a.sale_id = row.optional_int("sale_id");
  a.closed_at = row.optional_datetime("closed_at");
  a.created_at = row.get_datetime("created_at");
  a.updated_at = row.get_datetime("updated_at");
  return a;
}

AccountSegment account_segment_from_row(const db::Row& row) {
  AccountSegment s;
  s.id = row.get_int("id");
  s.account_id = row.get_int("account_id");
  s.table_id = row.get_int("table_id");
  s.destination_id = row.get_int("destination_id");
  s.user_id = row.get_int("user_id");
  s.table_name = row.get_text("table_name");
  s.billing = row.get_text("billing");
  s.rate = row.get_decimal("rate", core::kMoneyScale);
  s.elapsed_seconds = row.get_int("elapsed_seconds");
  s.games = row.get_int("games");
  s.amount = row.get_decimal("amount", core::kMoneyScale);
  s.started_at = row.get_datetime("started_at");
  s.ended_at = row.get_datetime("ended_at");
  return s;
}

AccountLine account_line_from_row(const db::Row& row) {
  return AccountLine{row.get_int("id"),   row.get_int("account_id"), row.get_int("product_id"),
                     row.get_text("name"), row.get_text("unit"),      row.get_decimal("quantity", core::kQuantityScale),
                     row.get_decimal("unit_price", core::kMoneyScale)};
}

// Turns ids into query parameters for the IN lists of db::query_in.
std::vector<db::Param> venue_id_params(const std::vector<std::int64_t>& ids) {
  return std::vector<db::Param>(ids.begin(), ids.end());
}

// 32 lowercase hexadecimal digits of a random (version 4) UUID.
std::string random_uuid_hex() {
  // Sets the version nibble of byte 6 to 4 and the top two bits of byte 8 to 10, as a version 4
  // UUID requires. Hex-encoding the 16 bytes gives 32 digits.
  std::string bytes = core::random_bytes(16);
  bytes[6] = static_cast<char>((static_cast<unsigned char>(bytes[6]) & 0x0F) | 0x40);
  bytes[8] = static_cast<char>((static_cast<unsigned char>(bytes[8]) & 0x3F) | 0x80);
  return core::hex_encode(bytes);
}

// What the quote of a paid account reads from its sale.
struct PaidSaleDetail {
  // round_item marks sale rows linked to a round, so they are not counted as table usage.
  std::int64_t product_id = 0;
  Decimal total;
  bool round_item = false;
};

struct PaidSaleFacts {
  Decimal subtotal;
  Decimal discount_total;
  Decimal total;
  std::vector<PaidSaleDetail> details;
};

// Everything one quote needs besides its account's own rows.
struct QuoteBasis {
  Decimal quantum;
  // Points at the service's cached rule. A QuoteBasis must therefore not outlive the service, and
  // the pointer must be set before quote_of runs.
  const std::optional<std::string>* discount_rule = nullptr;
  core::Date today{};
  core::UtcTime now{};
};

// `lines` with their amounts as the record shows them (open or paid).
AccountQuote quote_of(const TableAccount& account, const std::vector<AccountSegment>& segments,
                      const std::vector<AccountLineView>& lines, const Decimal& rounds_total,
                      const PaidSaleFacts* sale, const QuoteBasis& basis) {
  // A paid account is quoted from its sale's stored figures; any other account is quoted from its
  // current fee, segments, lines, rounds and the automatic discount.
  AccountQuote quote;
  quote.elapsed_seconds = elapsed_seconds(account.elapsed_seconds, account.running_since, basis.now);
  quote.billed_minutes = account.billing == kBillingTime ? billed_minutes(quote.elapsed_seconds) : 0;
  if (sale) {
    // The table-usage charges are the sale rows that are neither a line's
    // product nor a round's item.
    std::set<std::int64_t> line_products;
    // Sale rows whose product belongs to a line or that are linked to a round are left out; the
    // rest counts as service.
    for (const auto& view : lines) line_products.insert(view.line.product_id);
    Decimal service;
    for (const auto& detail : sale->details) {
      // For example, a sale with subtotal 20000 made of a 12000 line and an 8000 usage row gives
      // service 8000 and products 12000.
      if (!line_products.count(detail.product_id) && !detail.round_item) service += detail.total;
    }
    quote.service_total = service;
    quote.products_total = sale->subtotal - service;
    quote.discount_total = sale->discount_total;
    quote.total = sale->total;
    return quote;
  }
  // The current table's fee plus the amounts already frozen in segments for the tables left
  // behind.
  Decimal service = usage_fee(account.billing, account.rate, quote.elapsed_seconds, account.games, basis.quantum);
  for (const auto& segment : segments) service += segment.amount;
  Decimal lines_sum;
  for (const auto& view : lines) lines_sum += view.total;
  quote.service_total = service;
  // The sum of the line totals is rounded once, then the confirmed rounds' total is added
  // unrounded.
  quote.products_total = venue_amount(lines_sum, basis.quantum) + rounds_total;
  const Decimal subtotal = quote.products_total + quote.service_total;
  // Only the first element of the rule's result, the discount amount, is used; it is taken on the
  // subtotal and today's date.
  const auto discount = automatic_discount_of_rule(*basis.discount_rule, subtotal, false, basis.today).first;
  quote.discount_total = venue_amount(discount, basis.quantum);
  // The total is rounded again after the discount, so the shown total matches the quantum.
  quote.total = venue_amount(subtotal - quote.discount_total, basis.quantum);
  return quote;
}

}  // namespace

// A code not listed here reads as the generic not-saved text.
std::string_view venue_failure_text(std::string_view code) {
  // A lot that ran short under a round or a line is the same shortfall.
  if (code == kInsufficientStock || code == kInsufficientExpirationStock) return kVenueInsufficientStock;
  if (code == kInsufficientCashReceived) return kVenueInsufficientCash;
  if (code == kMixedPaymentTotalMismatch) return kVenueMixedPaymentMismatch;
  return kVenueNotSaved;
}

// ---- Gate and reads --------------------------------------------------------------

VenueStore VenueService::authorize(bool write) {
  // A user with no store is refused before any query runs.
  if (!actor_.store_id) refuse(kVenueUserWithoutStore);
  const std::int64_t id = *actor_.store_id;
  // The lock comes first: every check below then sees the store's last
  // committed state and no other venue writer until this one ends.
  if (write) session_.lock_store(id);
  auto row = session_.query_one("SELECT id, zone_id, is_active FROM stores WHERE id = ?", {id});
  if (!row || !row->get_bool("is_active")) refuse(kVenueStoreNotAuthorized);
  if (SystemSettingsService(session_).business_mode(id) != kBilliardsMode) refuse(kVenueRequiresBilliards);
  // store_ is set only after every check has passed, so store_id() cannot return a store that
  // failed the gate.
  store_ = VenueStore{id, row->optional_int("zone_id")};
  return *store_;
}

std::int64_t VenueService::store_id() const {
  // Calling a helper before authorize is a programming error, so it raises logic_error rather than
  // a refusal code.
  if (!store_) throw std::logic_error("the venue gate was not passed");
  return store_->id;
}

VenueTable VenueService::table(std::int64_t table_id) {
  // The lookup is scoped to the gated store and to tables that are not deleted, so another store's
  // table or a deleted one reads as not found.
  auto row = session_.query_one("SELECT " + std::string(kTableColumns) + " FROM venue_tables t WHERE t.id = ? AND " +
                                    "t.store_id = ? AND " + std::string(kNotDeleted),
                                {table_id, store_id()});
  if (!row) refuse(kVenueTableNotFound);
  return venue_table_from_row(*row);
}

TableAccount VenueService::account(std::int64_t account_id) {
  auto row = session_.query_one(
      "SELECT " + std::string(kAccountColumns) + " FROM table_accounts a WHERE a.id = ? AND a.store_id = ?",
      {account_id, store_id()});
  if (!row) refuse(kVenueAccountNotFound);
  return table_account_from_row(*row);
}

std::optional<TableAccount> VenueService::open_account_on(std::int64_t table_id) {
  // active_table_id is set when an account opens or moves and is cleared on cancel and on
  // checkout, so a match here is the table's open account.
  auto row = session_.query_one("SELECT " + std::string(kAccountColumns) +
                                    " FROM table_accounts a WHERE a.active_table_id = ? AND a.store_id = ?",
                                {table_id, store_id()});
  if (!row) return std::nullopt;
  return table_account_from_row(*row);
}

std::vector<AccountLine> VenueService::lines(const TableAccount& account) {
  std::vector<AccountLine> out;
  for (const auto& row : session_.query(
           "SELECT " + std::string(kLineColumns) + " FROM table_account_lines WHERE account_id = ? ORDER BY id",
           {account.id})) {
    out.push_back(account_line_from_row(row));
  }
  return out;
}

std::vector<AccountSegment> VenueService::segments(const TableAccount& account) {
  std::vector<AccountSegment> out;
  for (const auto& row : session_.query("SELECT " + std::string(kSegmentColumns) +
                                            " FROM table_account_segments WHERE account_id = ? ORDER BY id",
                                        {account.id})) {
    out.push_back(account_segment_from_row(row));
  }
  return out;
}

std::int64_t VenueService::elapsed(const TableAccount& account, core::UtcTime now) const {
  return elapsed_seconds(account.elapsed_seconds, account.running_since, now);
}

Decimal VenueService::money_quantum() {
  // Loaded from the settings' currency on first use and then reused for the life of the service.
  if (!quantum_) quantum_ = core::currency_quantum(SystemSettingsService(session_).store_currency());
  return *quantum_;
}

Decimal VenueService::amount(const Decimal& value) { return venue_amount(value, money_quantum()); }

Decimal VenueService::current_fee(const TableAccount& account, std::optional<std::int64_t> seconds) {
  // Passing `seconds` lets a caller use one elapsed figure both for the fee and for the segment it
  // records.
  const std::int64_t used = seconds ? *seconds : elapsed(account, core::utc_now());
  return usage_fee(account.billing, account.rate, used, account.games, money_quantum());
}

Decimal VenueService::line_total(const AccountLine& line, bool closed) {
  return closed ? closed_line_total(line.quantity, line.unit, line.unit_price)
                : open_line_total(line.quantity, line.unit, line.unit_price, money_quantum());
}

const std::optional<std::string>& VenueService::discount_rule() {
  // The outer optional records whether the rule has been loaded; the inner one, which may be
  // empty, is the setting itself.
  if (!discount_rule_) discount_rule_ = SystemSettingsService(session_).get(sale_discount_rule_key(store_id()));
  return *discount_rule_;
}

AccountQuote VenueService::quote(const TableAccount& account) { return serialize(account).quote; }

void VenueService::check_revision(const TableAccount& account, std::int64_t revision) {
  // An open card-payment order on the account blocks changes, except the order this service acts
  // for. When bold_order_id_ is null, `? IS NULL` lets every open order count.
  const auto bold_order = session_.scalar_text(
      "SELECT id FROM bold_orders WHERE venue_account_id = ? AND store_id = ? AND status = 'open' "
      "AND (? IS NULL OR id <> ?) ORDER BY id LIMIT 1",
      {account.id, account.store_id, bold_order_id_, bold_order_id_});
  if (bold_order) refuse(kVenueBoldOrderOpen);
  // The checks run in this order: an open order first, then a closed account, then a stale
  // revision.
  if (account.status != kAccountOpen) refuse(kVenueAccountClosed);
  if (account.revision != revision) refuse(kVenueRevisionChanged);
}

// Prices depend on the store's zone and currency, and a product without a price is absent from the
// map.
std::map<std::int64_t, Decimal> VenueService::prices_of(const std::vector<std::int64_t>& product_ids) {
  return store_prices(session_, store_id(), store_->zone_id, SystemSettingsService(session_).store_currency(),
                      product_ids);
}

std::optional<Decimal> VenueService::price(std::int64_t product_id) {
  auto prices = prices_of({product_id});
  auto it = prices.find(product_id);
  if (it == prices.end()) return std::nullopt;
  return it->second;
}

// Quotes one account through the same batch path as lists, so single records and lists come out
// the same.
AccountRecord VenueService::serialize(const TableAccount& account) { return serialize_all({account}).front(); }

std::vector<AccountRecord> VenueService::serialize_all(const std::vector<TableAccount>& accounts) {
  std::vector<AccountRecord> records;
  // An empty list returns at once without running any query.
  if (accounts.empty()) return records;
  std::vector<std::int64_t> ids;
  std::vector<std::int64_t> sale_ids;
  for (const auto& account : accounts) {
    ids.push_back(account.id);
    if (account.sale_id) sale_ids.push_back(*account.sale_id);
  }
  // The same keys serve the segment and line queries, so each account's rows come from one query
  // per kind.
  const auto keys = venue_id_params(ids);

  std::map<std::int64_t, std::vector<AccountSegment>> segments;
  for (const auto& row : db::query_in(session_,
                                      "SELECT " + std::string(kSegmentColumns) +
                                          " FROM table_account_segments WHERE account_id IN (",
                                      ") ORDER BY id", {}, keys)) {
    auto segment = account_segment_from_row(row);
    segments[segment.account_id].push_back(std::move(segment));
  }
  std::map<std::int64_t, std::vector<AccountLine>> lines;
  for (const auto& row : db::query_in(
           session_, "SELECT " + std::string(kLineColumns) + " FROM table_account_lines WHERE account_id IN (",
           ") ORDER BY id", {}, keys)) {
    auto line = account_line_from_row(row);
    lines[line.account_id].push_back(std::move(line));
  }
  std::map<std::int64_t, PaidSaleFacts> sales;
  if (!sale_ids.empty()) {
    const auto sale_keys = venue_id_params(sale_ids);
    for (const auto& row :
         db::query_in(session_, "SELECT id, subtotal, discount_total, total FROM sales WHERE id IN (", ")", {},
                      sale_keys)) {
      // operator[] creates the entry, so each sale row found gets its own facts.
      auto& sale = sales[row.get_int("id")];
      sale.subtotal = row.get_decimal("subtotal", core::kMoneyScale);
      sale.discount_total = row.get_decimal("discount_total", core::kMoneyScale);
      sale.total = row.get_decimal("total", core::kMoneyScale);
    }
    // A detail counts as a round item when any round_sale_items row points at it; the 1 or 0
    // becomes a bool below.
    for (const auto& row : db::query_in(session_, R"sql(
        SELECT d.sale_id, d.product_id, d.total,
               CASE WHEN EXISTS (SELECT 1 FROM round_sale_items r WHERE r.sale_detail_id = d.id) THEN 1 ELSE 0 END
                 AS round_item
        FROM sale_details d WHERE d.sale_id IN ()sql",
                                        ") ORDER BY d.id", {}, sale_keys)) {
      sales[row.get_int("sale_id")].details.push_back(PaidSaleDetail{
          row.get_int("product_id"), row.get_decimal("total", core::kMoneyScale), row.get_int("round_item") != 0});
    }
  }
  auto rounds = EntertainmentService(*this).rounds_of(ids);
  auto splits = stored_split_payments(session_, ids);

  // One quantum, rule, date and instant serve every record, so a list is quoted at a single
  // moment.
  const QuoteBasis basis{money_quantum(), &discount_rule(), core::local_today(), core::utc_now()};
  // Static empty lists give accounts without segments or lines something to bind a reference to.
  static const std::vector<AccountSegment> kNoSegments;
  static const std::vector<AccountLine> kNoLines;
  records.reserve(accounts.size());
  for (const auto& account : accounts) {
    AccountRecord record;
    record.account = account;
    auto split = splits.find(account.id);
    // The stored split breakdown is shown only for accounts that have a sale, and is null
    // otherwise.
    record.split_payment = account.sale_id && split != splits.end() ? split->second : nlohmann::json(nullptr);
    const AccountRounds& own_rounds = rounds[account.id];
    record.rounds = own_rounds.records;
    record.confirmed_rounds = own_rounds.confirmed;
    auto segment_list = segments.find(account.id);
    const auto& own_segments = segment_list != segments.end() ? segment_list->second : kNoSegments;
    auto line_list = lines.find(account.id);
    const auto& own_lines = line_list != lines.end() ? line_list->second : kNoLines;
    const PaidSaleFacts* sale = nullptr;
    if (account.sale_id) {
      auto found = sales.find(*account.sale_id);
      if (found != sales.end()) sale = &found->second;
    }
    // A closed account shows its stored unit prices and cent totals; an open one shows prices
    // rounded to the quantum and the open-line totals.
    const bool closed = account.sale_id.has_value();
    record.lines.reserve(own_lines.size());
    for (const auto& line : own_lines) {
      record.lines.push_back(AccountLineView{line, closed ? line.unit_price : venue_amount(line.unit_price, basis.quantum),
                                             closed ? closed_line_total(line.quantity, line.unit, line.unit_price)
                                                    : open_line_total(line.quantity, line.unit, line.unit_price,
                                                                      basis.quantum)});
    }
    record.quote = quote_of(account, own_segments, record.lines, own_rounds.confirmed_total, sale, basis);
    record.segments = own_segments;
    records.push_back(std::move(record));
  }
  return records;
}

// ---- Reading operations ----------------------------------------------------------

VenueOverview VenueService::overview() {
  // A read passes the gate without taking the store lock.
  authorize(false);
  VenueOverview overview;
  for (const auto& row : session_.query("SELECT " + std::string(kTableColumns) +
                                            " FROM venue_tables t WHERE t.store_id = ? AND " + std::string(kNotDeleted) +
                                            " ORDER BY t.id",
                                        {store_id()})) {
    overview.tables.push_back(TableOverview{venue_table_from_row(row), std::nullopt});
  }
  std::vector<TableAccount> open_accounts;
  // Only accounts that sit on a table have active_table_id set, so these are the open accounts
  // shown on the floor plan.
  for (const auto& row : session_.query("SELECT " + std::string(kAccountColumns) +
                                            " FROM table_accounts a WHERE a.store_id = ? AND a.active_table_id IS NOT "
                                            "NULL ORDER BY a.id",
                                        {store_id()})) {
    open_accounts.push_back(table_account_from_row(row));
  }
  std::map<std::int64_t, AccountRecord> by_table;
  for (auto& record : serialize_all(open_accounts)) {
    // The query filtered on active_table_id being non-null, so dereferencing it here is valid.
    const std::int64_t table_id = *record.account.active_table_id;
    by_table.emplace(table_id, std::move(record));
  }
  for (auto& entry : overview.tables) {
    auto it = by_table.find(entry.table.id);
    if (it != by_table.end()) entry.account = std::move(it->second);
  }
  // Open registers, newest first.
  for (const auto& row : session_.query(
           "SELECT id, name FROM cash_registers WHERE store_id = ? AND status = 'open' ORDER BY id DESC",
           {store_id()})) {
    overview.registers.push_back(RegisterRef{row.get_int("id"), row.get_text("name")});
  }
  return overview;
}

std::vector<VenueProduct> VenueService::products(const std::string& query) {
  authorize(false);
  // Only active, unit-sold, non-bulk products with an inventory row in this store are listed, the
  // same kinds add_line accepts.
  std::string sql = R"sql(
      SELECT p.id, p.name, p.sku, p.barcode, p.unit, i.quantity
      FROM products p JOIN inventory i ON i.product_id = p.id AND i.store_id = ?
      WHERE p.is_active = TRUE AND p.unit = 'UND' AND p.is_bulk = FALSE)sql";
  db::Params params{store_id()};
  if (!query.empty()) {
    sql += R"sql(
        AND (lower(p.name) LIKE lower(CAST(? AS TEXT)) ESCAPE '\'
             OR lower(p.sku) LIKE lower(CAST(? AS TEXT)) ESCAPE '\'
             OR lower(p.barcode) LIKE lower(CAST(? AS TEXT)) ESCAPE '\'))sql";
    // The same pattern is matched case-insensitively against name, SKU and barcode, with backslash
    // as the LIKE escape.
    const std::string pattern = db::like_contains_pattern(query);
    params.insert(params.end(), {pattern, pattern, pattern});
  }
  // The limit applies before prices are looked up.
  sql += " ORDER BY p.name, p.id LIMIT " + std::to_string(kVenueProductSearchLimit);
  const auto rows = session_.query(sql, params);
  std::vector<std::int64_t> ids;
  for (const auto& row : rows) ids.push_back(row.get_int("id"));
  const auto prices = prices_of(ids);
  std::vector<VenueProduct> out;
  for (const auto& row : rows) {
    auto price = prices.find(row.get_int("id"));
    // A product without a price is dropped, so the result can be shorter than the limit.
    if (price == prices.end()) continue;
    out.push_back(VenueProduct{row.get_int("id"), row.get_text("name"), row.get_text("sku"),
                               row.optional_text("barcode"), row.get_text("unit"),
                               row.get_decimal("quantity", core::kQuantityScale), amount(price->second)});
  }
  return out;
}

std::vector<AccountRecord> VenueService::history() {
  authorize(false);
  std::vector<TableAccount> accounts;
  // Every account that is not open, closed and cancelled alike, newest first.
  for (const auto& row : session_.query("SELECT " + std::string(kAccountColumns) +
                                            " FROM table_accounts a WHERE a.store_id = ? AND a.status <> ? "
                                            "ORDER BY a.id DESC LIMIT " +
                                            std::to_string(kVenueHistoryLimit),
                                        {store_id(), kAccountOpen})) {
    accounts.push_back(table_account_from_row(row));
  }
  return serialize_all(accounts);
}

// ---- Tables ----------------------------------------------------------------------

std::int64_t VenueService::save_table(std::optional<std::int64_t> table_id, const TableInput& input) {
  // The write gate's lock keeps the name check and the insert from interleaving with another venue
  // writer.
  authorize(true);
  if (table_id) {
    // Refuses a table id that is unknown, deleted or belongs to another store.
    table(*table_id);
    if (open_account_on(*table_id)) refuse(kVenueCloseAccountBeforeEditing);
  }
  // For a new table, `id <> 0` excludes nothing, so any table with the same name in the store
  // refuses the save. Deleted tables were renamed and no longer collide.
  if (session_.query_one("SELECT 1 FROM venue_tables WHERE store_id = ? AND name = ? AND id <> ?",
                         {store_id(), input.name, table_id.value_or(0)})) {
    refuse(kVenueTableNameTaken);
  }
  const core::UtcTime now = core::utc_now();
  std::int64_t id = 0;
  if (table_id) {
    id = *table_id;
    session_.execute(
        "UPDATE venue_tables SET name = ?, kind = ?, billing = ?, rate = ?, is_active = ?, updated_at = ? WHERE id = ?",
        {input.name, input.kind, input.billing, input.rate, input.is_active, now, id});
  } else {
    id = session_.insert_returning_id(R"sql(
        INSERT INTO venue_tables (store_id, name, kind, billing, rate, is_active, created_at, updated_at)
        VALUES (?, ?, ?, ?, ?, ?, ?, ?))sql",
                                      {store_id(), input.name, input.kind, input.billing, input.rate,
                                       input.is_active, now, now});
  }
  session_.commit();
  return id;
}

std::vector<std::int64_t> VenueService::create_tables(const TableBatchInput& input) {
  authorize(true);
  // The count leaves out deleted tables, and existing plus the new count must stay within
  // kMaxVenueTables.
  const std::int64_t existing = *session_.scalar_int(
      "SELECT count(*) FROM venue_tables t WHERE t.store_id = ? AND " + std::string(kNotDeleted), {store_id()});
  if (existing + input.count > kMaxVenueTables) refuse(kVenueTableLimit);
  std::vector<std::string> names;
  // Candidate names only; next_table_number keeps just those followed by digits alone.
  for (const auto& row :
       session_.query("SELECT name FROM venue_tables WHERE store_id = ? AND name LIKE 'Mesa %'", {store_id()})) {
    names.push_back(row.get_text("name"));
  }
  // For example, names "Mesa 3" and "Mesa 7" give 8, and a batch of two becomes "Mesa 8" and "Mesa
  // 9".
  const std::int64_t first = next_table_number(names);
  const core::UtcTime now = core::utc_now();
  std::vector<std::int64_t> ids;
  for (std::int64_t n = 0; n < input.count; ++n) {
    ids.push_back(session_.insert_returning_id(R"sql(
        INSERT INTO venue_tables (store_id, name, kind, billing, rate, is_active, created_at, updated_at)
        VALUES (?, ?, ?, ?, ?, TRUE, ?, ?))sql",
                                               {store_id(), "Mesa " + std::to_string(first + n), input.kind,
                                                input.billing, input.rate, now, now}));
  }
  session_.commit();
  return ids;
}

std::int64_t VenueService::delete_table(std::int64_t table_id) {
  authorize(true);
  const VenueTable existing = table(table_id);
  if (open_account_on(table_id)) refuse(kVenueCloseAccountBeforeDeleting);
  const core::UtcTime now = core::utc_now();
  // The row stays, so accounts and segments that point at the table still find it.
  session_.execute("INSERT INTO deleted_venue_tables (table_id, user_id, deleted_at) VALUES (?, ?, ?)",
                   {table_id, actor_.user_id, now});
  add_audit(session_, "TABLE_DELETED", "venue_table", table_id, actor_.user_id, store_id(),
            {{"name", existing.name}});
  // The new name frees the old one for another table.
  const std::string hidden_name =
      std::string(kDeletedNamePrefix) + std::to_string(table_id) + "_" + random_uuid_hex();
  session_.execute("UPDATE venue_tables SET name = ?, is_active = FALSE, updated_at = ? WHERE id = ?",
                   {hidden_name, now, table_id});
  session_.commit();
  return table_id;
}

// ---- Accounts --------------------------------------------------------------------

AccountRecord VenueService::open(std::int64_t table_id, const std::string& label) {
  authorize(true);
  const VenueTable target = table(table_id);
  if (!target.is_active) refuse(kVenueTableInMaintenance);
  // Under the store lock a second opening finds the first one's account.
  if (auto existing = open_account_on(table_id)) return serialize(*existing);
  const core::UtcTime now = core::utc_now();
  // A time-billed table starts its clock on opening; game billing has no clock.
  const std::optional<core::UtcTime> running =
      target.billing == kBillingTime ? std::optional<core::UtcTime>(now) : std::nullopt;
  // A new account starts at revision 1 with 0 seconds and 0 games.
  const std::int64_t id = session_.insert_returning_id(R"sql(
      INSERT INTO table_accounts (store_id, table_id, active_table_id, user_id, label, table_name, billing, rate,
                                  status, revision, elapsed_seconds, running_since, games, created_at, updated_at)
      VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, 1, 0, ?, 0, ?, ?))sql",
                                                       {store_id(), table_id, table_id, actor_.user_id, label,
                                                        target.name, target.billing, target.rate, kAccountOpen,
                                                        running, now, now});
  // Serialized before the commit, inside the same transaction.
  AccountRecord record = serialize(account(id));
  session_.commit();
  return record;
}

AccountRecord VenueService::change(std::int64_t account_id, const AccountChange& change) {
  authorize(true);
  TableAccount current = account(account_id);
  // A stale revision, a closed account or an open card order refuses before any action runs.
  check_revision(current, change.revision);
  const core::UtcTime now = core::utc_now();
  const std::string& action = change.action;
  if (action == "pause" || action == "resume") {
    if (current.billing != kBillingTime) refuse(kVenueBilledByGames);
    // Pausing folds the running time into elapsed_seconds. A second pause or resume changes
    // nothing, yet store_change below still raises the revision.
    if (action == "pause" && current.running_since) {
      current.elapsed_seconds = elapsed(current, now);
      current.running_since.reset();
    } else if (action == "resume" && !current.running_since) {
      current.running_since = now;
    }
  } else if (action == "games") {
    if (current.billing != kBillingGame) refuse(kVenueBilledByTime);
    // The game count is replaced, not added to.
    current.games = change.games;
  } else if (action == "add") {
    add_line(current, change, now);
  } else if (action == "remove") {
    // The delete is scoped to this account, so a line of another account, like a missing one,
    // deletes 0 rows and is refused.
    if (!change.line_id ||
        session_.execute("DELETE FROM table_account_lines WHERE id = ? AND account_id = ?",
                         {*change.line_id, current.id}) == 0) {
      refuse(kVenueLineNotFound);
    }
  } else if (action == "transfer") {
    transfer(current, change.destination_id, now);
  } else if (action == "cancel") {
    // Cancel is allowed only with no lines, no confirmed rounds and zero service. Service includes
    // earlier segments, so a transferred account with a charged segment cannot be cancelled.
    const AccountRecord record = serialize(current);
    if (!record.lines.empty() || record.quote.service_total.sign() > 0 || record.confirmed_rounds > 0) {
      refuse(kVenueCancelRefused);
    }
    current.status = kAccountCancelled;
    current.active_table_id.reset();
    current.running_since.reset();
    current.closed_at = now;
  } else {
    // An unknown action raises invalid_argument rather than a refusal code.
    throw std::invalid_argument("unknown account action");
  }
  // Every action, line changes included, raises the revision under a match on the revision the
  // caller sent.
  store_change(current, change.revision, now);
  AccountRecord record = serialize(account(account_id));
  session_.commit();
  return record;
}

void VenueService::add_line(const TableAccount& account, const AccountChange& change, core::UtcTime now) {
  std::optional<db::Row> product;
  if (change.product_id) {
    product = session_.query_one(R"sql(
        SELECT p.id, p.name, p.unit, p.is_bulk, p.is_active, i.quantity
        FROM products p JOIN inventory i ON i.product_id = p.id AND i.store_id = ?
        WHERE p.id = ?)sql",
                                 {store_id(), *change.product_id});
  }
  // No product id, an inactive product or no inventory row in this store all read as unavailable.
  if (!product || !product->get_bool("is_active")) refuse(kVenueProductUnavailable);
  if (product->get_text("unit") != kUnitProduct || product->get_bool("is_bulk")) refuse(kVenueUnitsOnly);
  const Decimal quantity = Decimal::from_int(change.quantity);
  validate_stock_quantity(quantity, kUnitProduct);
  const auto selling_price = price(*change.product_id);
  if (!selling_price) refuse(kVenueProductWithoutPrice);
  Decimal promised = quantity;
  for (const auto& row : session_.query(
           "SELECT quantity FROM table_account_lines WHERE account_id = ? AND product_id = ?",
           {account.id, *change.product_id})) {
    promised += row.get_decimal("quantity", core::kQuantityScale);
  }
  // The stock read here is the store's inventory quantity at the moment of adding; nothing is
  // reserved.
  if (promised > product->get_decimal("quantity", core::kQuantityScale)) refuse(kVenueStockShort);
  session_.execute(R"sql(
      INSERT INTO table_account_lines (account_id, product_id, name, unit, quantity, unit_price, created_at,
                                       updated_at)
      VALUES (?, ?, ?, ?, ?, ?, ?, ?))sql",
                   {account.id, *change.product_id, product->get_text("name"), kUnitProduct,
                    quantity.round_to_scale(core::kQuantityScale, core::Rounding::HalfUp), amount(*selling_price),
                    now, now});
}

void VenueService::transfer(TableAccount& account, std::optional<std::int64_t> destination_id, core::UtcTime now) {
  // A transfer needs a destination other than the account's current table.
  if (!destination_id || *destination_id == account.table_id) refuse(kVenueChooseAnotherTable);
  const VenueTable destination = table(*destination_id);
  if (!destination.is_active || open_account_on(destination.id)) refuse(kVenueDestinationUnavailable);
  // The seconds and the fee are frozen into a segment at the old table's billing and rate.
  const std::int64_t seconds = elapsed(account, now);
  const Decimal fee = current_fee(account, seconds);
  const auto last_end = session_.query_one(
      "SELECT ended_at FROM table_account_segments WHERE account_id = ? ORDER BY id DESC LIMIT 1", {account.id});
  // A segment starts where the previous one ended, or at the account's creation for the first one.
  const core::UtcTime started = last_end ? last_end->get_datetime("ended_at") : account.created_at;
  session_.execute(R"sql(
      INSERT INTO table_account_segments (account_id, table_id, destination_id, user_id, table_name, billing, rate,
                                          elapsed_seconds, games, amount, started_at, ended_at)
      VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?))sql",
                   {account.id, account.table_id, destination.id, actor_.user_id, account.table_name, account.billing,
                    account.rate, seconds, account.games, fee, started, now});
  // Only the in-memory account changes here; change() persists it through store_change.
  account.table_id = destination.id;
  account.active_table_id = destination.id;
  account.table_name = destination.name;
  account.billing = destination.billing;
  account.rate = destination.rate;
  // The counters restart at the new table, and a time-billed destination starts its clock now even
  // if the account was paused.
  account.elapsed_seconds = 0;
  account.games = 0;
  account.running_since =
      destination.billing == kBillingTime ? std::optional<core::UtcTime>(now) : std::nullopt;
}

void VenueService::store_change(TableAccount& account, std::int64_t revision, core::UtcTime now) {
  // An optimistic write: it matches the revision the caller read and raises it by one.
  const std::int64_t changed = session_.execute(R"sql(
      UPDATE table_accounts
      SET table_id = ?, active_table_id = ?, table_name = ?, billing = ?, rate = ?, status = ?,
          elapsed_seconds = ?, running_since = ?, games = ?, closed_at = ?, revision = revision + 1, updated_at = ?
      WHERE id = ? AND revision = ?)sql",
                                                {account.table_id, account.active_table_id, account.table_name,
                                                 account.billing, account.rate, account.status,
                                                 account.elapsed_seconds, account.running_since, account.games,
                                                 account.closed_at, now, account.id, revision});
  // Any count other than 1 means another writer moved the revision first.
  if (changed != 1) refuse(kVenueRevisionChanged);
}

// ---- Checkout ------------------------------------------------------------------

std::int64_t create_service_product(db::Session& session, const std::string& sku, const std::string& name) {
  // Creates an inactive, unit-sold product with no expiration, standing for one usage charge in a
  // sale.
  const core::UtcTime now = core::utc_now();
  return session.insert_returning_id(R"sql(
      INSERT INTO products (sku, name, unit, is_bulk, controls_expiration, is_active, discount_value, created_at,
                            updated_at)
      VALUES (?, ?, 'UND', FALSE, FALSE, FALSE, 0, ?, ?))sql",
                                     {sku, name, now, now});
}

nlohmann::json VenueService::split_preview(std::int64_t account_id, std::int64_t revision, const SplitInput& split) {
  // A read-only gate, but the revision check still refuses a preview taken against a stale
  // account.
  authorize(false);
  const TableAccount current = account(account_id);
  check_revision(current, revision);
  return AccountSplitService(*this).preview(current, split);
}

namespace {

// A charge for the use of a table: a segment left behind or the current table.
struct UsageCharge {
  std::string table_name;
  Decimal amount;
  std::string billing;
  std::int64_t seconds = 0;
  std::int64_t games = 0;
};

// For example, 61 s on "Mesa 3" gives "Uso de Mesa 3 (2 min)", and game billing gives "(4
// partidas)".
std::string usage_name(const UsageCharge& charge) {
  const std::string detail = charge.billing == kBillingTime ? std::to_string(billed_minutes(charge.seconds)) + " min"
                                                            : std::to_string(charge.games) + " partidas";
  return "Uso de " + charge.table_name + " (" + detail + ")";
}

}  // namespace

AccountRecord VenueService::checkout(std::int64_t account_id, const AccountPayment& payment, bool commit) {
  authorize(true);
  TableAccount current = account(account_id);
  // A retried checkout returns the closed account instead of charging twice.
  if (current.status == kAccountClosed) {
    // A retried checkout finds its own work done. A card-payment order may
    // only take an account its own sale closed: any other answer would
    // report a charge that settled nothing.
    bool own_work = !bold_order_id_;
    if (bold_order_id_) {
      const auto order_sale = session_.scalar_int("SELECT sale_id FROM bold_orders WHERE id = ? AND store_id = ?",
                                                  {*bold_order_id_, store_id()});
      // Without a card order, a closed account counts as this call's own work; with one, only when
      // the order's sale is the sale that closed it.
      own_work = order_sale && current.sale_id && *order_sale == *current.sale_id;
    }
    if (!own_work) refuse(kVenueAccountClosed);
    return serialize(current);
  }
  check_revision(current, payment.revision);
  // The clock must be paused, so the fee cannot grow between the quote and the sale.
  if (current.running_since) refuse(kVenuePauseBeforeCheckout);
  // The store lock taken by the gate keeps the register from closing meanwhile.
  const auto register_status = session_.scalar_text("SELECT status FROM cash_registers WHERE id = ? AND store_id = ?",
                                                    {payment.cash_register_id, store_id()});
  if (!register_status || *register_status != "open") refuse(kVenueChooseOpenRegister);
  // The client's expected total is compared with a fresh quote, so any change since the client saw
  // it refuses the checkout.
  if (quote(current).total != payment.expected_total) refuse(kVenueTotalChanged);

  std::string method = payment.payment_method;
  Decimal cash_received = payment.cash_received;
  Decimal transfer_received = payment.transfer_received;
  std::optional<Decimal> cash_tendered = payment.cash_tendered;
  std::optional<nlohmann::json> division;
  // A split payment's settled values replace the method and amounts the request sent.
  if (payment.split) {
    auto [settled, values] = AccountSplitService(*this).settle(current, *payment.split);
    division = std::move(settled);
    method = values.payment_method;
    cash_received = values.cash_received;
    transfer_received = values.transfer_received;
    cash_tendered = values.cash_tendered;
  }

  // Everything below is undone together on any refusal, whether or not the
  // caller commits.
  db::Savepoint savepoint = session_.savepoint();
  const Decimal quantum = money_quantum();
  const std::vector<AccountLine> own_lines = lines(current);
  for (const AccountLine& line : own_lines) {
    if (line.unit != kUnitProduct || !line.quantity.is_integer()) refuse(kVenueBulkLineAtCheckout);
    // The stored unit prices are rewritten rounded to the current quantum, so the sale and the
    // closed record use the same prices.
    session_.execute("UPDATE table_account_lines SET unit_price = ? WHERE id = ?", {amount(line.unit_price), line.id});
  }
  // A value is whole when rounding down to the quantum leaves it unchanged: with quantum 1, 5000
  // passes and 5000.50 fails.
  const auto whole = [&](const Decimal& value) { return value.quantize(quantum, core::Rounding::Down) == value; };
  if (!whole(cash_received) || !whole(transfer_received) || (cash_tendered && !whole(*cash_tendered))) {
    refuse(kVenueWholePesosOnly);
  }

  SaleCreate sale_input;
  sale_input.cash_register_id = payment.cash_register_id;
  sale_input.payment_method = method;
  sale_input.tax_rate = Decimal();
  sale_input.cash_received = cash_received;
  sale_input.transfer_received = transfer_received;
  sale_input.cash_tendered = cash_tendered;
  for (const AccountLine& line : own_lines) {
    SaleItemCreate item;
    item.product_id = line.product_id;
    item.quantity = line.quantity;
    item.sale_unit = line.unit;
    item.unit_price = amount(line.unit_price);
    sale_input.items.push_back(std::move(item));
  }
  EntertainmentService entertainment(*this);
  RoundSaleItems rounds = entertainment.sale_items(current);
  // Holds the positions of the round items in the sale's item list; they follow the lines and are
  // passed as preconsumed indices.
  std::set<std::size_t> consumed;
  for (auto& item : rounds.items) {
    consumed.insert(sale_input.items.size());
    sale_input.items.push_back(std::move(item));
  }
  std::set<std::int64_t> service_products = rounds.service_product_ids;
  std::vector<UsageCharge> usage;
  for (const AccountSegment& segment : segments(current)) {
    usage.push_back({segment.table_name, segment.amount, segment.billing, segment.elapsed_seconds, segment.games});
  }
  const std::int64_t seconds = elapsed(current, core::utc_now());
  usage.push_back({current.table_name, current_fee(current, seconds), current.billing, seconds, current.games});
  // The index in the SKU ties each service product to its charge's position: store 2, account 41,
  // first segment gives "MESA-2-41-0". A skipped zero charge leaves a gap in the indices.
  for (std::size_t index = 0; index < usage.size(); ++index) {
    if (usage[index].amount.sign() <= 0) continue;  // skipped charges keep their positions
    const std::int64_t product = create_service_product(
        session_,
        "MESA-" + std::to_string(store_id()) + "-" + std::to_string(current.id) + "-" + std::to_string(index),
        usage_name(usage[index]));
    service_products.insert(product);
    SaleItemCreate item;
    item.product_id = product;
    item.quantity = Decimal::from_int(1);
    item.unit_price = usage[index].amount;
    sale_input.items.push_back(std::move(item));
  }
  // With no lines, no rounds and no positive charge there is no sale to create.
  if (sale_input.items.empty()) refuse(kVenueNothingToCharge);

  // The checkout charges what its quote showed: the automatic rule only, no
  // promotions nor the customer's own discount.
  const Sale sale = SalesService(session_).create_sale_uncommitted(
      SaleActor(actor_.user_id, store_id()), sale_input,
      {.money_quantum = quantum,
       .service_product_ids = service_products,
       .preconsumed_item_indices = consumed,
       .promotions = false});
  // The total is checked again after the sales engine, which applies its own rules to the items.
  if (sale.total != payment.expected_total) refuse(kVenueTotalChanged);
  // Round items were appended after the lines, so the line count is their offset in the sale.
  entertainment.link_sale(sale, rounds.links, own_lines.size());
  if (division) {
    session_.execute("INSERT INTO account_split_payments (account_id, breakdown) VALUES (?, ?)",
                     {current.id, division->dump()});
    nlohmann::json metadata = {{"sale_id", sale.id}};
    for (const auto& [key, value] : division->items()) metadata[key] = value;
    add_audit(session_, "ACCOUNT_SPLIT_PAID", "table_account", current.id, actor_.user_id, store_id(), metadata);
  }
  const core::UtcTime now = core::utc_now();
  // The account closes only if it is still open at the revision the payment was checked against.
  if (session_.execute(R"sql(
      UPDATE table_accounts
      SET sale_id = ?, status = ?, active_table_id = NULL, closed_at = ?, revision = revision + 1, updated_at = ?
      WHERE id = ? AND revision = ? AND status = ?)sql",
                       {sale.id, kAccountClosed, now, now, current.id, payment.revision, kAccountOpen}) != 1) {
    refuse(kVenueRevisionChanged);
  }
  // Releasing keeps the work inside the transaction; it is committed here only when `commit` is
  // set, otherwise by the caller.
  savepoint.release();
  // Serialized after closing, so the record is quoted from the new sale.
  AccountRecord record = serialize(account(current.id));
  if (commit) session_.commit();
  return record;
}

}  // namespace tikro::services
