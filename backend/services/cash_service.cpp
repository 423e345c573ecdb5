/*
 * Opens, moves, totals, closes and summarizes a store's cash registers. Each entry point checks
 * the actor's store, and for a non-administrator it narrows the holder to the caller. Writes that
 * must have one writer per store take the session's store lock before checking state. Expected
 * cash is the opening amount plus cash received on sales plus manual ins, minus manual outs and
 * refunded cash. Closing stores that figure against the counted amount, writes a closure row and
 * adds two audit entries; one of these holds the figures that build_cash_summary derives from the
 * register's sales. summary later reads back the closure and, for administrators, that audit
 * entry.
 */
#include "backend/services/cash_service.hpp"

#include <algorithm>
#include <map>
#include <stdexcept>
#include <utility>

#include "backend/core/decimal_json.hpp"
#include "backend/core/error.hpp"
#include "backend/core/money.hpp"
#include "backend/services/audit.hpp"
#include "backend/services/refunded_cash.hpp"

namespace tikro::services {

using core::kMoneyScale;
using core::kQuantityScale;

namespace {

// Each column list must match its *_from_row reader, so a new column needs changes in both places.
constexpr std::string_view kRegisterColumns =
    "id, store_id, user_id, name, opening_amount, closing_amount, opened_at, closed_at, observations, status, "
    "created_at, updated_at";
constexpr std::string_view kMovementColumns =
    "id, store_id, cash_register_id, user_id, movement_type, reason, amount, observation, sync_status, created_at, "
    "updated_at";
constexpr std::string_view kClosureColumns =
    "id, store_id, cash_register_id, user_id, expected_total, counted_total, difference, base_leave_amount, "
    "withdrawal_amount, counted_breakdown, status, sync_status, created_at, updated_at";

using core::refuse;

// Rounds half-even at money scale: 2.345 becomes 2.34 and 2.355 becomes 2.36.
core::Decimal money(const core::Decimal& value) { return core::round_half_even(value, kMoneyScale); }

// Closing amount and both times are optional. close fills closing_amount and closed_at.
CashRegister register_from_row(const db::Row& row) {
  CashRegister r;
  r.id = row.get_int("id");
  r.store_id = row.get_int("store_id");
  r.user_id = row.get_int("user_id");
  r.name = row.get_text("name");
  r.opening_amount = row.get_decimal("opening_amount", kMoneyScale);
  r.closing_amount = row.optional_decimal("closing_amount", kMoneyScale);
  r.opened_at = row.optional_datetime("opened_at");
  r.closed_at = row.optional_datetime("closed_at");
  r.observations = row.optional_text("observations");
  r.status = row.get_text("status");
  r.created_at = row.get_datetime("created_at");
  r.updated_at = row.get_datetime("updated_at");
  return r;
}

CashMovement movement_from_row(const db::Row& row) {
  CashMovement m;
  m.id = row.get_int("id");
  m.store_id = row.get_int("store_id");
  m.cash_register_id = row.get_int("cash_register_id");
  m.user_id = row.get_int("user_id");
  m.movement_type = row.get_text("movement_type");
  m.reason = row.get_text("reason");
  m.amount = row.get_decimal("amount", kMoneyScale);
  m.observation = row.optional_text("observation");
  m.sync_status = row.get_text("sync_status");
  m.created_at = row.get_datetime("created_at");
  m.updated_at = row.get_datetime("updated_at");
  return m;
}

CashClosure closure_from_row(const db::Row& row) {
  CashClosure c;
  c.id = row.get_int("id");
  c.store_id = row.get_int("store_id");
  c.cash_register_id = row.get_int("cash_register_id");
  c.user_id = row.get_int("user_id");
  c.expected_total = row.get_decimal("expected_total", kMoneyScale);
  c.counted_total = row.get_decimal("counted_total", kMoneyScale);
  c.difference = row.get_decimal("difference", kMoneyScale);
  c.base_leave_amount = row.get_decimal("base_leave_amount", kMoneyScale);
  c.withdrawal_amount = row.get_decimal("withdrawal_amount", kMoneyScale);
  c.counted_breakdown = row.optional_text("counted_breakdown");
  c.status = row.get_text("status");
  c.sync_status = row.get_text("sync_status");
  c.created_at = row.get_datetime("created_at");
  c.updated_at = row.get_datetime("updated_at");
  return c;
}

// No caller acts on another store than its own.
void require_own_store(const CashActor& actor, std::int64_t store_id) {
  if (actor.store_id != store_id) refuse(kCashStoreNotAuthorized);
}

// The holder a request names: its own for a caller who is not an administrator.
std::optional<std::int64_t> effective_user(const CashActor& actor, std::optional<std::int64_t> user_id) {
  // A non-administrator always gets their own id. An administrator's value passes through, and
  // nullopt means no holder filter.
  if (!actor.is_admin) return actor.user_id;
  return user_id;
}

// Totals keyed by a name, in the order each name first appeared.
class RankedTotals {
 public:
  // total takes a share of net sales; quantity is used only for product entries.
  struct Entry {
    core::Decimal total;
    core::Decimal quantity;
  };

  // On the first use of a key, an entry is appended and its position stored in index_, which is
  // what keeps the order of first appearance. The returned reference points into entries_, so it
  // must not be held across another at() that adds a key.
  Entry& at(const std::string& key) {
    auto [it, inserted] = index_.try_emplace(key, entries_.size());
    if (inserted) entries_.emplace_back(key, Entry{});
    return entries_[it->second].second;
  }

  // Highest total first; equal totals keep their first appearance's order.
  std::vector<std::pair<std::string, Entry>> ranked() const {
    // Sorts a copy, so entries_ keeps its order of first appearance for later calls.
    auto ranked = entries_;
    std::stable_sort(ranked.begin(), ranked.end(),
                     [](const auto& a, const auto& b) { return a.second.total > b.second.total; });
    return ranked;
  }

 private:
  std::map<std::string, std::size_t> index_;
  std::vector<std::pair<std::string, Entry>> entries_;
};

// One kept sale line, already resolved to the name, unit and category it is reported under.
struct SummaryLine {
  std::int64_t product_id = 0;
  std::optional<std::string> item_name;  // a free line's own name
  std::string product_name;
  std::string unit;
  std::string category;
  core::Decimal quantity;
  core::Decimal total;
};

}  // namespace

// ---- Helpers -------------------------------------------------------------------

std::optional<std::string> counted_breakdown_json(const std::vector<CashDenominationCount>& entries) {
  // Returns null for an empty list. A list whose quantities are all zero or negative still returns
  // the text of an empty array.
  if (entries.empty()) return std::nullopt;
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& entry : entries) {
    // Entries with a zero or negative quantity are left out.
    if (entry.quantity <= 0) continue;
    nlohmann::ordered_json item;
    item["type"] = entry.type;
    // The value is written as decimal text so it does not pass through a JSON floating-point
    // number.
    item["value"] = entry.value.to_string();
    item["quantity"] = entry.quantity;
    item["label"] = entry.label;
    list.push_back(std::move(item));
  }
  return core::dump_json(list);
}

nlohmann::json build_cash_summary(db::Session& session, const CashRegister& cash_register) {
  // Every query is limited to this register and its store.
  const db::Params scope{cash_register.id, cash_register.store_id};
  const auto sales = session.query(R"sql(
    SELECT id, total, discount_total FROM sales
    WHERE cash_register_id = ? AND store_id = ?
    ORDER BY id)sql",
                                   scope);

  // Adds up every refund of a sale, so a sale refunded twice counts both amounts.
  std::map<std::int64_t, core::Decimal> refunded;
  for (const auto& row : session.query(R"sql(
    SELECT r.sale_id, r.amount FROM sale_refunds r
    JOIN sales s ON s.id = r.sale_id
    WHERE s.cash_register_id = ? AND s.store_id = ?)sql",
                                       scope)) {
    refunded[row.get_int("sale_id")] += row.get_decimal("amount", kMoneyScale);
  }

  // The lines not returned, by sale, in line order.
  std::map<std::int64_t, std::vector<SummaryLine>> kept_lines;
  // A line with any refund detail is dropped whole, even when only part of its quantity was
  // returned.
  for (const auto& row : session.query(R"sql(
    SELECT d.sale_id, d.product_id, d.quantity, d.sold_quantity, d.sale_unit, d.total,
           d.item_name, p.name AS product_name, p.unit AS product_unit, c.name AS category_name
    FROM sale_details d
    JOIN sales s ON s.id = d.sale_id
    LEFT JOIN products p ON p.id = d.product_id
    LEFT JOIN categories c ON c.id = p.category_id
    WHERE s.cash_register_id = ? AND s.store_id = ?
      AND NOT EXISTS (SELECT 1 FROM sale_refund_details rd WHERE rd.sale_detail_id = d.id)
    ORDER BY d.sale_id, d.id)sql",
                                       scope)) {
    SummaryLine line;
    line.product_id = row.get_int("product_id");
    // A free line carries its own name; the shared product behind free
    // lines has only the latest one.
    line.item_name = row.optional_text("item_name");
    line.product_name = line.item_name ? *line.item_name : row.optional_text("product_name").value_or("");
    const auto sale_unit = row.optional_text("sale_unit");
    // Uses the sale unit when it is not empty, then the product's unit, then empty text.
    line.unit = sale_unit && !sale_unit->empty() ? *sale_unit : row.optional_text("product_unit").value_or("");
    // Lines whose product or category is missing are grouped under kNoCategory.
    line.category = row.optional_text("category_name").value_or(std::string(kNoCategory));
    // Prefers sold_quantity when present, otherwise falls back to quantity.
    line.quantity = row.optional_decimal("sold_quantity", kQuantityScale)
                        .value_or(row.get_decimal("quantity", kQuantityScale));
    line.total = row.get_decimal("total", kMoneyScale);
    kept_lines[row.get_int("sale_id")].push_back(std::move(line));
  }

  core::Decimal sales_total, net_sales, refunds, discounts;
  RankedTotals categories;
  RankedTotals products;
  std::map<std::string, std::pair<std::string, std::string>> product_labels;  // key -> name, unit
  for (const auto& sale : sales) {
    const std::int64_t sale_id = sale.get_int("id");
    const core::Decimal total = sale.get_decimal("total", kMoneyScale);
    // Checks with count before indexing, so reading a sale with no refund never adds a map entry.
    const core::Decimal sale_refunded = refunded.count(sale_id) ? refunded[sale_id] : core::Decimal(0, kMoneyScale);
    const core::Decimal net = total - sale_refunded;
    sales_total += total;
    net_sales += net;
    refunds += sale_refunded;
    discounts += sale.get_decimal("discount_total", kMoneyScale);

    auto lines = kept_lines.find(sale_id);
    // A sale with no kept lines puts its nonzero net under kOtherConcepts, so the category totals
    // still add up to net sales.
    if (lines == kept_lines.end() || lines->second.empty()) {
      if (!net.is_zero()) categories.at(std::string(kOtherConcepts)).total += net;
      continue;
    }
    // The weight is the sum of the kept line totals; each line's share of the net is in proportion
    // to its own total.
    core::Decimal weight;
    for (const auto& line : lines->second) weight += line.total;
    core::Decimal spread;
    for (std::size_t i = 0; i < lines->second.size(); ++i) {
      const SummaryLine& line = lines->second[i];
      core::Decimal part;
      // The last line takes the remainder, so the parts sum exactly to net. For example, net 10.00
      // over line totals 1 and 2 gives 3.33 and then 6.67. When the weight is zero, the earlier
      // lines get 0 and the last line gets all of net.
      if (i + 1 == lines->second.size()) {
        part = net - spread;
      } else if (!weight.is_zero()) {
        part = (net * line.total).divide(weight, kMoneyScale, core::Rounding::HalfEven);
      } else {
        part = core::Decimal(0, kMoneyScale);
      }
      spread += part;
      categories.at(line.category).total += part;
      // Free lines are keyed by their own name and other lines by product id, each followed by the
      // unit. So one product sold in two units ranks as two entries, and free lines with the same
      // name merge.
      const std::string key =
          (line.item_name ? "free\n" + *line.item_name : std::to_string(line.product_id)) + "\n" + line.unit;
      // try_emplace keeps the label of the first line seen for the key.
      product_labels.try_emplace(key, line.product_name, line.unit);
      auto& ranked = products.at(key);
      ranked.total += part;
      // Quantity is the raw sold amount, while the total is the line's share of net after refunds.
      ranked.quantity += line.quantity;
    }
  }

  nlohmann::json category_list = nlohmann::json::array();
  for (const auto& [name, entry] : categories.ranked()) {
    category_list.push_back({{"name", name}, {"total", entry.total.to_string()}});
  }
  nlohmann::json product_list = nlohmann::json::array();
  for (const auto& [key, entry] : products.ranked()) {
    const auto& [name, unit] = product_labels.at(key);
    product_list.push_back(
        {{"name", name}, {"unit", unit}, {"quantity", entry.quantity.to_string()}, {"total", entry.total.to_string()}});
  }
  // Counts every sale on the register, fully refunded ones included.
  const auto tickets = static_cast<std::int64_t>(sales.size());
  // The average uses net sales: 100.00 over 3 tickets gives 33.33, and no tickets gives "0".
  const std::string average_ticket =
      tickets == 0
          ? std::string("0")
          : net_sales.divide(core::Decimal::from_int(tickets), kMoneyScale, core::Rounding::HalfEven).to_string();
  // gross_profit is always null and comes with a note.
  return nlohmann::json{{"sales_total", sales_total.to_string()},
                        {"net_sales", net_sales.to_string()},
                        {"refunds", refunds.to_string()},
                        {"discounts", discounts.to_string()},
                        {"tickets", tickets},
                        {"average_ticket", average_ticket},
                        {"gross_profit", nullptr},
                        {"profit_note", kProfitNote},
                        {"categories", std::move(category_list)},
                        {"products", std::move(product_list)}};
}

// ---- The service -------------------------------------------------------------

std::optional<CashRegister> CashService::find_register(std::int64_t register_id) {
  auto row = session_.query_one("SELECT " + std::string(kRegisterColumns) + " FROM cash_registers WHERE id = ?",
                                {register_id});
  if (!row) return std::nullopt;
  return register_from_row(*row);
}

// Returns the newest open register of the store, whoever holds it, ordered by created_at and then
// id.
std::optional<CashRegister> CashService::open_register(std::int64_t store_id) {
  auto row = session_.query_one("SELECT " + std::string(kRegisterColumns) +
                                    " FROM cash_registers WHERE store_id = ? AND status = ?"
                                    " ORDER BY created_at DESC, id DESC LIMIT 1",
                                {store_id, kRegisterOpen});
  if (!row) return std::nullopt;
  return register_from_row(*row);
}

std::vector<CashMovement> CashService::movements_of(std::int64_t register_id) {
  std::vector<CashMovement> movements;
  // Movements are listed newest first.
  for (const auto& row : session_.query("SELECT " + std::string(kMovementColumns) +
                                            " FROM cash_movements WHERE cash_register_id = ?"
                                            " ORDER BY created_at DESC, id DESC",
                                        {register_id})) {
    movements.push_back(movement_from_row(row));
  }
  return movements;
}

std::optional<CashClosure> CashService::find_closure(std::int64_t closure_id) {
  auto row =
      session_.query_one("SELECT " + std::string(kClosureColumns) + " FROM cash_closures WHERE id = ?", {closure_id});
  if (!row) return std::nullopt;
  return closure_from_row(*row);
}

CashTotals CashService::totals(const CashRegister& cash_register) {
  CashTotals t;
  // sales_card is set to zero here and never changed by this method.
  t.sales_card = core::Decimal(0, kMoneyScale);
  // Sums every sale on the register whatever its user. A mixed sale counts through its received
  // columns.
  for (const auto& row : session_.query("SELECT cash_received, transfer_received FROM sales WHERE cash_register_id = ?",
                                        {cash_register.id})) {
    t.sales_cash += row.get_decimal("cash_received", kMoneyScale);
    t.sales_transfer += row.get_decimal("transfer_received", kMoneyScale);
  }
  for (const auto& row : session_.query("SELECT movement_type, amount FROM cash_movements WHERE cash_register_id = ?",
                                        {cash_register.id})) {
    const core::Decimal amount = row.get_decimal("amount", kMoneyScale);
    const std::string type = row.get_text("movement_type");
    if (type == kCashIn) t.manual_in += amount;
    if (type == kCashOut) t.manual_out += amount;
  }
  // Refunded cash without a user argument covers the whole register.
  const core::Decimal given_back = refunded_cash(session_, cash_register.id);
  // The sum is rounded once at the end. Each part is then rounded on its own, so displayed parts
  // may not add up exactly to the expected total.
  t.expected_total =
      money(cash_register.opening_amount + t.sales_cash + t.manual_in - t.manual_out - given_back);
  // The difference is nonzero only once close has set closing_amount; an open register reports 0.
  t.difference = cash_register.closing_amount ? money(*cash_register.closing_amount - t.expected_total)
                                              : core::Decimal(0, kMoneyScale);
  t.sales_cash = money(t.sales_cash);
  t.sales_transfer = money(t.sales_transfer);
  t.manual_in = money(t.manual_in);
  t.manual_out = money(t.manual_out);
  return t;
}

CashStatus CashService::status(const CashActor& actor, std::int64_t store_id, std::optional<std::int64_t> user_id) {
  require_own_store(actor, store_id);
  const auto holder = effective_user(actor, user_id);
  CashStatus status;
  // With a holder, only a register opened for that user is shown. A non-administrator whose
  // store's register is held by someone else sees none.
  if (holder) {
    auto row = session_.query_one("SELECT " + std::string(kRegisterColumns) +
                                      " FROM cash_registers WHERE store_id = ? AND status = ? AND user_id = ?"
                                      " ORDER BY created_at DESC, id DESC LIMIT 1",
                                  {store_id, kRegisterOpen, *holder});
    if (row) status.cash_register = register_from_row(*row);
  } else {
    status.cash_register = open_register(store_id);
  }
  if (!status.cash_register) {
    const core::Decimal zero(0, kMoneyScale);
    // Seven zeros at money scale fill every total when there is no register to show.
    status.totals = CashTotals{zero, zero, zero, zero, zero, zero, zero};
    return status;
  }
  status.totals = totals(*status.cash_register);
  status.movements = movements_of(status.cash_register->id);
  return status;
}

CashRegister CashService::open(const CashActor& actor, const CashOpen& request) {
  require_own_store(actor, request.store_id);
  // An administrator may open a register for another user; without one named, it is opened for the
  // caller.
  const std::int64_t holder = effective_user(actor, request.user_id).value_or(actor.user_id);
  // One open register per store: the check and the insert see one writer.
  session_.lock_store(request.store_id);
  // Any open register of the store blocks a new one, whoever holds it.
  if (session_.query_one("SELECT 1 FROM cash_registers WHERE store_id = ? AND status = ? LIMIT 1",
                         {request.store_id, kRegisterOpen})) {
    refuse(kCashRegisterAlreadyOpen);
  }
  const core::UtcTime now = core::utc_now();
  // The opening amount is rounded half-even, and the register always gets the fixed name
  // kCashRegisterName.
  const auto id = session_.scalar_int(R"sql(
    INSERT INTO cash_registers (store_id, user_id, name, opening_amount, opened_at, observations, status,
                                created_at, updated_at)
    VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?) RETURNING id)sql",
                                      {request.store_id, holder, kCashRegisterName, money(request.opening_amount),
                                       now, request.observations, kRegisterOpen, now, now});
  if (!id) throw std::logic_error("a new cash register has no id");
  // The audit entry is attributed to the holder, not to the caller.
  add_audit(session_, "cash.open", "cash_register", std::nullopt, holder, request.store_id,
            {{"opening_amount", money(request.opening_amount).to_string()}});
  auto stored = find_register(*id);
  if (!stored) throw std::logic_error("a cash register just written could not be read back");
  session_.commit();
  return *stored;
}

CashMovement CashService::add_movement(const CashActor& actor, const CashMovementCreate& request) {
  require_own_store(actor, request.store_id);
  // Closing takes the same lock, so no movement slips in after the count.
  session_.lock_store(request.store_id);
  const auto cash_register = find_register(request.cash_register_id);
  // The register must exist, be open and belong to the store named in the request.
  if (!cash_register || cash_register->status != kRegisterOpen || cash_register->store_id != request.store_id) {
    refuse(kCashRegisterNotOpen);
  }
  // A non-administrator may move cash only on a register they hold; an administrator may use any
  // open register.
  if (!actor.is_admin && cash_register->user_id != actor.user_id) refuse(kCashRegisterUserRequired);
  const core::UtcTime now = core::utc_now();
  // The movement is attributed to the caller. totals and figures count only kCashIn and kCashOut
  // types.
  const auto id = session_.scalar_int(R"sql(
    INSERT INTO cash_movements (store_id, cash_register_id, user_id, movement_type, reason, amount, observation,
                                sync_status, created_at, updated_at)
    VALUES (?, ?, ?, ?, ?, ?, ?, 'pending', ?, ?) RETURNING id)sql",
                                      {cash_register->store_id, cash_register->id, actor.user_id,
                                       request.movement_type, request.reason, money(request.amount),
                                       request.observation, now, now});
  if (!id) throw std::logic_error("a new cash movement has no id");
  add_audit(session_, "cash.movement", "cash_register", cash_register->id, actor.user_id, cash_register->store_id,
            {{"type", request.movement_type}, {"amount", money(request.amount).to_string()}});
  auto rows = session_.query("SELECT " + std::string(kMovementColumns) + " FROM cash_movements WHERE id = ?", {*id});
  if (rows.empty()) throw std::logic_error("a cash movement just written could not be read back");
  CashMovement stored = movement_from_row(rows.front());
  session_.commit();
  return stored;
}

CashClosure CashService::close(const CashActor& actor, std::int64_t register_id, const CashClose& request) {
  // This first read happens before the lock. The store is checked only when the register exists; a
  // missing register is refused as not open.
  auto cash_register = find_register(register_id);
  if (cash_register) require_own_store(actor, cash_register->store_id);
  if (!cash_register || cash_register->status != kRegisterOpen) refuse(kCashRegisterNotOpen);
  if (!actor.is_admin && cash_register->user_id != actor.user_id) refuse(kCashRegisterUserRequired);

  // Two closings of one register cannot both pass the check under the lock.
  session_.lock_store(cash_register->store_id);
  // Read again under the lock, because another closing may have committed between the first read
  // and the lock.
  cash_register = find_register(register_id);
  if (!cash_register || cash_register->status != kRegisterOpen) refuse(kCashRegisterNotOpen);

  // Any production card-payment order still open or in review on this register blocks the closing.
  if (session_.query_one(R"sql(
    SELECT 1 FROM bold_orders
    WHERE cash_register_id = ? AND environment = 'production' AND status IN ('open', 'review')
    LIMIT 1)sql",
                         {register_id})) {
    refuse(kCashPendingCardPayments);
  }

  const CashTotals totals = this->totals(*cash_register);
  const core::Decimal counted = money(request.counted_total);
  const core::Decimal base = money(request.base_leave_amount);
  // For example, counted 500 with base 100 gives a withdrawal of 400. With an expected total of
  // 480, the difference is 20.
  if (base > counted) refuse(kBaseLeaveExceedsCountedTotal);
  const core::Decimal difference = counted - totals.expected_total;
  const core::Decimal withdrawal = counted - base;
  // Null when no breakdown was sent, otherwise JSON text of the entries that have a positive
  // quantity.
  const std::optional<std::string> breakdown = counted_breakdown_json(request.counted_breakdown);

  const core::UtcTime now = core::utc_now();
  // Closes the register and stores the counted amount as its closing_amount before the closure row
  // is written.
  session_.execute(
      "UPDATE cash_registers SET closing_amount = ?, closed_at = ?, status = ?, updated_at = ? WHERE id = ?",
      {counted, now, kRegisterClosed, now, register_id});
  const auto closure_id = session_.scalar_int(R"sql(
    INSERT INTO cash_closures (store_id, cash_register_id, user_id, expected_total, counted_total, difference,
                               base_leave_amount, withdrawal_amount, counted_breakdown, status, sync_status,
                               created_at, updated_at)
    VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 'pending', ?, ?) RETURNING id)sql",
                                              {cash_register->store_id, register_id, cash_register->user_id,
                                               totals.expected_total, counted, difference, base, withdrawal, breakdown,
                                               difference.is_zero() ? kClosureExact : kClosureWithDifference, now,
                                               now});
  if (!closure_id) throw std::logic_error("a new cash closure has no id");

  // The summary entry is attributed to the caller, and its entity id is the register id that
  // summary looks up later.
  add_audit(session_, "cash.summary", "cash_register", register_id, actor.user_id, cash_register->store_id,
            build_cash_summary(session_, *cash_register));
  // The close entry is attributed to the register's holder.
  add_audit(session_, "cash.close", "cash_register", register_id, cash_register->user_id, cash_register->store_id,
            {{"difference", difference.to_string()},
             {"base_leave_amount", base.to_string()},
             {"withdrawal_amount", withdrawal.to_string()},
             {"counted_breakdown", breakdown ? nlohmann::json::parse(*breakdown) : nlohmann::json::array()}});
  auto stored = find_closure(*closure_id);
  if (!stored) throw std::logic_error("a cash closure just written could not be read back");
  session_.commit();
  return *stored;
}

std::vector<CashClosure> CashService::closures(const CashActor& actor, std::int64_t store_id,
                                               std::optional<std::int64_t> user_id) {
  require_own_store(actor, store_id);
  const auto holder = effective_user(actor, user_id);
  const std::string select = "SELECT " + std::string(kClosureColumns) + " FROM cash_closures WHERE store_id = ?";
  constexpr std::string_view kNewestFirst = " ORDER BY created_at DESC, id DESC";
  // holder is null only for an administrator who named no user, who then sees every closure of the
  // store.
  const auto rows = holder ? session_.query(select + " AND user_id = ?" + std::string(kNewestFirst), {store_id, *holder})
                           : session_.query(select + std::string(kNewestFirst), {store_id});
  std::vector<CashClosure> closures;
  closures.reserve(rows.size());
  for (const auto& row : rows) closures.push_back(closure_from_row(row));
  return closures;
}

CashSummary CashService::summary(const CashActor& actor, std::int64_t register_id) {
  const auto cash_register = find_register(register_id);
  // A register of another store is reported as not found rather than as another store.
  if (!cash_register || cash_register->store_id != actor.store_id) refuse(kCashRegisterNotFound);
  if (!actor.is_admin && cash_register->user_id != actor.user_id) refuse(kCashRegisterUserRequired);
  // The newest closure of the register is the one reported.
  auto closure_row = session_.query_one("SELECT " + std::string(kClosureColumns) +
                                            " FROM cash_closures WHERE cash_register_id = ?"
                                            " ORDER BY created_at DESC, id DESC LIMIT 1",
                                        {register_id});
  if (!closure_row) refuse(kCashRegisterNotClosed);
  const CashClosure closure = closure_from_row(*closure_row);

  CashSummary summary;
  summary.register_id = register_id;
  summary.opened_at = cash_register->opened_at;
  summary.closed_at = cash_register->closed_at;
  // user_name stays unset when the holder's user row is missing.
  if (auto name = session_.scalar_text("SELECT full_name FROM users WHERE id = ?", {cash_register->user_id})) {
    summary.user_name = *name;
  }
  summary.expected = closure.expected_total;
  summary.counted = closure.counted_total;
  summary.difference = closure.difference;
  summary.base = closure.base_leave_amount;
  summary.withdrawal = closure.withdrawal_amount;
  // Only administrators get statistics, taken from the newest cash.summary audit entry whose
  // entity id matches the register id as text.
  if (actor.is_admin) {
    auto metadata = session_.scalar_text(R"sql(
      SELECT metadata_json FROM audit_logs
      WHERE store_id = ? AND action = 'cash.summary' AND entity_id = ?
      ORDER BY created_at DESC, id DESC LIMIT 1)sql",
                                         {cash_register->store_id, std::to_string(register_id)});
    if (metadata) summary.statistics = nlohmann::json::parse(*metadata);
  }
  return summary;
}

}  // namespace tikro::services
