/*
 * Turns a gateway tool request into store figures in four steps: assistant_intent validates the
 * request, assistant_period maps its period to store-local dates, read_store_context reads what
 * the caller's role and topic allow, and safe_payload trims that context to the fields sent back.
 * safe_payload expects a context built by read_store_context for the same intent. Days are Bogota
 * days at a fixed UTC-5 offset: local dates filter date columns, and their local midnights in UTC
 * bound timestamp columns. Any invalid input throws AssistantValueError carrying a reason code.
 */
#include "backend/services/assistant_store_context.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include "backend/core/decimal.hpp"
#include "backend/core/money.hpp"
#include "backend/core/utf8.hpp"
#include "backend/database/like_pattern.hpp"
#include "backend/services/business_figures_values.hpp"
#include "backend/services/store_prices.hpp"
#include "backend/services/system_settings_service.hpp"

namespace tikro::services {
namespace {

using core::Decimal;
using nlohmann::json;

// "help" and "reject" pass validation and read_store_context, but safe_payload has no case for
// them, so they end in unsupported_tool.
constexpr std::array<std::string_view, 9> kTopics{"help",    "sales", "inventory", "product", "expenses",
                                                   "cash",    "summary", "finance", "reject"};
// The empty string is not listed here, so every intent must name a period; kUnits does list "", so
// the unit may be left out.
constexpr std::array<std::string_view, 4> kPeriods{"today", "yesterday", "month", "previous_month"};
constexpr std::array<std::string_view, 6> kUnits{"", "UND", "KG", "GR", "LT", "ML"};
constexpr std::size_t kLongestIntentQuery = 160;
constexpr auto kStoreOffset = std::chrono::hours(5);  // America/Bogota, UTC-5 all year
// The queries below fetch one row more than these counts (LIMIT 21 and LIMIT 6), so the extra row
// signals that more exist.
constexpr int kLowStockListed = 20;
constexpr int kLookupListed = 5;

template <std::size_t N>
bool intent_one_of(const std::array<std::string_view, N>& values, std::string_view value) {
  return std::find(values.begin(), values.end(), value) != values.end();
}

bool topic_in(std::string_view topic, std::initializer_list<std::string_view> topics) {
  return std::find(topics.begin(), topics.end(), topic) != topics.end();
}

// A text member: absent or null gives "", any other type is invalid.
std::string intent_text(const json& request, const char* name) {
  auto it = request.find(name);
  if (it == request.end() || it->is_null()) return {};
  if (!it->is_string()) throw AssistantValueError("invalid_intent");
  return it->get<std::string>();
}

// Accepts "" or 1 to 9 digits, optionally followed by a point and 1 to 3 digits: "12", "0.250" and
// "12.5" pass, while ".5", "5.", "-1" and "1.2345" fail.
bool valid_quantity(std::string_view text) {
  if (text.empty()) return true;
  const auto point = text.find('.');
  const std::string_view whole = text.substr(0, point);
  if (whole.empty() || whole.size() > 9 || whole.find_first_not_of("0123456789") != std::string_view::npos) {
    return false;
  }
  if (point == std::string_view::npos) return true;
  const std::string_view fraction = text.substr(point + 1);
  return !fraction.empty() && fraction.size() <= 3 && fraction.find_first_not_of("0123456789") == std::string_view::npos;
}

// Shifting back 5 hours before flooring gives the Bogota calendar day: 03:00 UTC falls on the
// previous local day, at 22:00.
core::Date local_day(core::UtcTime now) {
  return core::Date(std::chrono::floor<std::chrono::days>(now - kStoreOffset));
}

// Local midnight of a date is 05:00 UTC on the same calendar date.
core::UtcTime day_start_utc(core::Date date) {
  return core::UtcTime(std::chrono::sys_days(date)) + kStoreOffset;
}

// Rounds to cents half away from zero: 2.345 gives 2.35 and -2.345 gives -2.35.
std::string money_text(const Decimal& value) { return core::round_half_away_from_zero(value, 2).to_string(); }

struct WindowParams {
  std::int64_t store_id;
  AssistantPeriod dates;
  core::UtcTime from;
  core::UtcTime until;
};

// Used only with single SUM queries, which always return one row, so the row is dereferenced
// unchecked.
Decimal cents_of(db::Session& session, const std::string& sql, const db::Params& params) {
  const auto row = session.query_one(sql, params);
  return cents_value(*row, 0);
}

// Counts and sums non-refunded sales in the half-open UTC window. The average is rounded half up
// to cents: 100.00 over 3 tickets gives 33.33. Zero tickets yields "0" instead of dividing.
json sales_figures(db::Session& session, const WindowParams& w) {
  const auto row = *session.query_one("SELECT COUNT(*), " + cents_sum_sql("total") +
                                          " FROM sales WHERE store_id = ? AND created_at >= ? AND created_at < ?"
                                          " AND sync_status <> 'refunded'",
                                      {w.store_id, w.from, w.until});
  const std::int64_t tickets = row.get_int(0);
  const Decimal total = cents_value(row, 1);
  const std::string average =
      tickets == 0 ? "0" : total.divide(Decimal::from_int(tickets), 2, core::Rounding::HalfUp).to_string();
  return {{"tickets", tickets},
          {"total_registrado_no_devuelto", total.to_string()},
          {"ticket_promedio", average},
          {"nota", "Segun ventas locales; no representa utilidad ni dinero en efectivo."}};
}

// Active products with stock of 5 or less in this store, lowest first and then by id, so the cut
// at 20 is stable. hay_mas is true when a 21st row was returned.
json low_stock_figures(db::Session& session, std::int64_t store_id) {
  const auto rows = session.query(R"sql(
      SELECT p.id, p.name, p.unit, i.quantity FROM products p
      JOIN inventory i ON i.product_id = p.id AND i.store_id = ?
      WHERE p.is_active = TRUE AND i.quantity <= 5
      ORDER BY i.quantity, p.id LIMIT 21)sql",
                                  {store_id});
  json products = json::array();
  for (std::size_t i = 0; i < rows.size() && i < kLowStockListed; ++i) {
    products.push_back({{"nombre", rows[i].get_text("name")},
                        {"unidad", rows[i].get_text("unit")},
                        {"existencia", rows[i].get_decimal("quantity", core::kQuantityScale).normalized_string()}});
  }
  return {{"momento", "Actual, no historico"},
          {"umbral_consulta", "5 o menos en su unidad de medida; no es un minimo configurado"},
          {"hay_mas", rows.size() > static_cast<std::size_t>(kLowStockListed)},
          {"productos", products}};
}

// First looks for a case-insensitive exact match on sku, barcode or name. Only when none exists
// does it fall back to substring LIKE matches, with the pattern escaped by like_contains_pattern.
// Prices, which come from the store's zone in COP, are read only for admins and only for the
// listed rows.
json product_lookup(db::Session& session, std::int64_t store_id, const AssistantIntent& intent, bool admin) {
  const std::string query = core::strip_whitespace(intent.query);
  json lookup{{"query", query},
              {"products", json::array()},
              {"more", false},
              {"requested_quantity", intent.quantity},
              {"requested_unit", intent.unit}};
  // A query that is blank after trimming returns the empty lookup without touching the database.
  if (query.empty()) return lookup;
  constexpr std::string_view kColumns = R"sql(
      SELECT p.id, p.name, p.sku, p.barcode, p.unit, i.quantity FROM products p
      JOIN inventory i ON i.product_id = p.id AND i.store_id = ?
      WHERE p.is_active = TRUE AND )sql";
  auto rows = session.query(std::string(kColumns) +
                                "(lower(p.sku) = lower(CAST(? AS TEXT)) OR lower(p.barcode) = lower(CAST(? AS TEXT)) OR lower(p.name) = lower(CAST(? AS TEXT)))"
                                " ORDER BY p.id LIMIT 6",
                            {store_id, query, query, query});
  if (rows.empty()) {
    const std::string pattern = db::like_contains_pattern(query);
    rows = session.query(std::string(kColumns) +
                             R"sql((lower(p.name) LIKE lower(CAST(? AS TEXT)) ESCAPE '\' OR lower(p.sku) LIKE lower(CAST(? AS TEXT)) ESCAPE '\'
                                    OR lower(p.barcode) LIKE lower(CAST(? AS TEXT)) ESCAPE '\') ORDER BY p.name, p.id LIMIT 6)sql",
                         {store_id, pattern, pattern, pattern});
  }
  const std::size_t listed = std::min<std::size_t>(rows.size(), kLookupListed);
  std::map<std::int64_t, Decimal> prices;
  if (admin && listed > 0) {
    std::vector<std::int64_t> ids;
    for (std::size_t i = 0; i < listed; ++i) ids.push_back(rows[i].get_int("id"));
    const auto zone = session.query_one("SELECT zone_id FROM stores WHERE id = ?", {store_id});
    std::optional<std::int64_t> zone_id;
    if (zone && !zone->is_null(0)) zone_id = zone->get_int(0);
    prices = store_prices(session, store_id, zone_id, "COP", ids);
  }
  // The quantity string was already checked by valid_quantity in assistant_intent, so it parses as
  // a plain decimal here.
  const std::optional<Decimal> asked =
      intent.quantity.empty() ? std::nullopt : std::optional<Decimal>(Decimal::from_string(intent.quantity));
  for (std::size_t i = 0; i < listed; ++i) {
    const auto& row = rows[i];
    const std::string unit = row.get_text("unit");
    const Decimal stock = row.get_decimal("quantity", core::kQuantityScale);
    json entry{{"name", core::utf8_prefix(row.get_text("name"), 160)},
               {"sku", core::utf8_prefix(row.get_text("sku"), 80)},
               {"barcode", core::utf8_prefix(row.optional_text("barcode").value_or(""), 80)},
               {"unit", unit},
               {"quantity", stock.normalized_string()},
               {"price", nullptr},
               {"requested_total", nullptr},
               {"stock_sale_value", nullptr}};
    if (auto price = prices.find(row.get_int("id")); price != prices.end()) {
      entry["price"] = price->second.to_string();
      entry["stock_sale_value"] = money_text(stock * price->second);
      // A requested total is given only when exactly one product matched, a quantity was asked,
      // and the unit was omitted or matches. For UND, the quantity must also be whole: "3" at 1500
      // gives 4500.00, while "2.5" UND gives null.
      if (rows.size() == 1 && asked && (intent.unit.empty() || intent.unit == unit) &&
          (unit != "UND" || asked->is_integer())) {
        entry["requested_total"] = money_text(*asked * price->second);
      }
    }
    lookup["products"].push_back(std::move(entry));
  }
  // True only when a sixth row came back, since at most five are listed.
  lookup["more"] = rows.size() > static_cast<std::size_t>(kLookupListed);
  return lookup;
}

}  // namespace

// The request must be an object whose five members are each a string, null or absent. Topic and
// period must be listed values, so both are required. The query is limited to 160 UTF-8
// characters, and the quantity and unit must pass their checks.
AssistantIntent assistant_intent(const json& tool_request) {
  if (!tool_request.is_object()) throw AssistantValueError("invalid_intent");
  AssistantIntent intent{intent_text(tool_request, "topic"), intent_text(tool_request, "period"),
                         intent_text(tool_request, "query"), intent_text(tool_request, "quantity"),
                         intent_text(tool_request, "unit")};
  if (!intent_one_of(kTopics, intent.topic) || !intent_one_of(kPeriods, intent.period) ||
      core::utf8_length(intent.query) > kLongestIntentQuery || !valid_quantity(intent.quantity) ||
      !intent_one_of(kUnits, intent.unit)) {
    throw AssistantValueError("invalid_intent");
  }
  return intent;
}

// Returns half-open local date ranges ending at the exclusive bound. "month" runs from the 1st
// through today, and "previous_month" runs from the 1st of last month to the 1st of this one.
// Subtracting a month from January gives December of the prior year.
AssistantPeriod assistant_period(std::string_view period, core::UtcTime now) {
  using std::chrono::days;
  const core::Date today = local_day(now);
  const core::Date tomorrow{std::chrono::sys_days(today) + days(1)};
  const core::Date month_start = today.year() / today.month() / 1;
  if (period == "today") return {today, tomorrow};
  if (period == "yesterday") return {core::Date{std::chrono::sys_days(today) - days(1)}, today};
  if (period == "month") return {month_start, tomorrow};
  if (period == "previous_month") {
    const auto previous = std::chrono::year_month(today.year(), today.month()) - std::chrono::months(1);
    return {previous / 1, month_start};
  }
  throw AssistantValueError("invalid_intent");
}

// The role is checked before anything is read. Operators may ask only about help, product and
// inventory, and any role other than store_admin or operator is refused. Sections then accumulate
// by topic: summary gets sales, low stock, expenses and cash, while finance gets sales, expenses,
// losses and manual movements.
json read_store_context(db::Session& session, std::int64_t store_id, const AssistantIntent& intent,
                        std::string_view role, core::UtcTime now) {
  const std::string& topic = intent.topic;
  if (role == "operator") {
    if (!topic_in(topic, {"help", "product", "inventory"})) throw AssistantValueError("operator_topic_refused");
  } else if (role != "store_admin") {
    throw AssistantValueError("invalid_role");
  }
  const AssistantPeriod dates = assistant_period(intent.period, now);
  // Both date forms are kept because expenses and losses filter on local dates, while sales and
  // cash movements filter on created_at within the UTC window.
  const WindowParams w{store_id, dates, day_start_utc(dates.from), day_start_utc(dates.until)};
  json context{{"desde", core::format_date(dates.from)},
               {"hasta_exclusivo", core::format_date(dates.until)},
               {"zona_horaria", "America/Bogota"},
               {"moneda", SystemSettingsService(session).store_currency()}};

  if (topic == "product") context["product_lookup"] = product_lookup(session, store_id, intent, role == "store_admin");
  Decimal sales_total{0, 2};
  if (topic_in(topic, {"sales", "finance", "summary"})) {
    context["ventas"] = sales_figures(session, w);
    // Finance reuses the same rounded sales figure it reports, parsed back from the text just
    // written.
    sales_total = Decimal::from_string(context["ventas"]["total_registrado_no_devuelto"].get<std::string>());
  }
  if (topic_in(topic, {"summary", "inventory"})) context["inventario"] = low_stock_figures(session, store_id);
  Decimal expenses{0, 2};
  if (topic_in(topic, {"finance", "summary", "expenses"})) {
    expenses = cents_of(session,
                        "SELECT " + cents_sum_sql("amount") +
                            " FROM expenses WHERE store_id = ? AND status = 'pagado' AND expense_date >= ? AND "
                            "expense_date < ?",
                        {store_id, dates.from, dates.until});
    context["gastos_pagados"] = expenses.to_string();
  }
  if (topic == "finance") {
    const Decimal losses = cents_of(
        session, "SELECT " + cents_sum_sql("amount") + " FROM business_losses WHERE store_id = ? AND loss_date >= ? AND loss_date < ?",
        {store_id, dates.from, dates.until});
    const std::string movements = "SELECT " + cents_sum_sql("amount") +
                                  " FROM cash_movements WHERE store_id = ? AND movement_type = ? AND created_at >= ? "
                                  "AND created_at < ?";
    context["perdidas_registradas"] = losses.to_string();
    context["entradas_manuales"] = cents_of(session, movements, {store_id, "ingreso", w.from, w.until}).to_string();
    context["salidas_manuales"] = cents_of(session, movements, {store_id, "salida", w.from, w.until}).to_string();
    context["ganancia_verificable"] = false;
    // Sales minus paid expenses and losses, with cost of goods never read: 1000.00 - 300.00 -
    // 50.00 gives 650.00. That is why ganancia_verificable is false.
    context["diferencia_sin_costo"] = money_text(sales_total - expenses - losses);
  }
  // Only the number of open registers is read, never a balance.
  if (topic_in(topic, {"cash", "summary"})) {
    context["cajas_abiertas_actualmente"] =
        session.scalar_int("SELECT COUNT(*) FROM cash_registers WHERE store_id = ? AND status = 'open'", {store_id})
            .value_or(0);
    context["nota_caja"] = "No se consulto saldo de caja; no deducirlo de ventas.";
  }
  return context;
}

// Every lookup uses at(), so a context that lacks a section the topic needs makes nlohmann::json
// throw out_of_range. Counts become strings. low_stock_count is the number of listed products, at
// most 20, and low_stock_more tells whether more exist.
json safe_payload(const AssistantIntent& intent, const json& context) {
  const std::string& topic = intent.topic;
  const auto open_registers = [&] { return std::to_string(context.at("cajas_abiertas_actualmente").get<std::int64_t>()); };
  if (topic == "product") return context.at("product_lookup");
  if (topic == "finance") {
    return {{"sales", context.at("ventas").at("total_registrado_no_devuelto")},
            {"expenses", context.at("gastos_pagados")},
            {"losses", context.at("perdidas_registradas")},
            {"manual_in", context.at("entradas_manuales")},
            {"manual_out", context.at("salidas_manuales")},
            {"profit_available", false},
            {"before_cost", context.at("diferencia_sin_costo")}};
  }
  if (topic == "summary") {
    const json& sales = context.at("ventas");
    const json& stock = context.at("inventario");
    return {{"total", sales.at("total_registrado_no_devuelto")},
            {"tickets", std::to_string(sales.at("tickets").get<std::int64_t>())},
            {"average", sales.at("ticket_promedio")},
            {"expenses", context.at("gastos_pagados")},
            {"open_registers", open_registers()},
            {"low_stock_count", std::to_string(stock.at("productos").size())},
            {"low_stock_more", stock.at("hay_mas")}};
  }
  if (topic == "sales") {
    const json& sales = context.at("ventas");
    return {{"total", sales.at("total_registrado_no_devuelto")},
            {"tickets", std::to_string(sales.at("tickets").get<std::int64_t>())}};
  }
  if (topic == "expenses") return {{"total", context.at("gastos_pagados")}};
  if (topic == "cash") return {{"open_registers", open_registers()}};
  // Renames the Spanish keys of each low-stock entry to English and drops the notes.
  if (topic == "inventory") {
    json products = json::array();
    for (const auto& product : context.at("inventario").at("productos")) {
      products.push_back({{"name", product.at("nombre")}, {"unit", product.at("unidad")}, {"quantity", product.at("existencia")}});
    }
    return {{"products", products}};
  }
  throw AssistantValueError("unsupported_tool");
}

}  // namespace tikro::services
