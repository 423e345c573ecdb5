// The customers' debt ageing and the audit view (see business_figures.hpp).
#include <algorithm>
#include <unordered_map>
#include <vector>

#include "backend/core/money.hpp"
#include "backend/services/business_figures.hpp"
#include "backend/services/business_figures_values.hpp"

namespace tikro::services {

// Reads each customer's lifetime sales total in one grouped query first, then walks the customers
// and looks each one up, so a customer without sales still appears, with a zero total of two
// places.
nlohmann::json BusinessFigures::customers_analysis() {
  const core::Date today = core::local_today();
  std::unordered_map<std::int64_t, core::Decimal> spent;
  // Sales without a customer are left out; the map goes from customer id to that customer's summed
  // sale totals.
  session_.query_each("SELECT customer_id, " + cents_sum_sql("total") +
                          " FROM sales WHERE store_id = ? AND customer_id IS NOT NULL GROUP BY customer_id",
                      {store_id_}, [&](const db::Row& row) { spent[row.get_int(0)] = cents_value(row, 1); });
  // The numeric total is kept beside the JSON so the list can be sorted by the number rather than
  // by reading it back from the JSON.
  struct Item {
    core::Decimal total;
    nlohmann::json json;
  };
  std::vector<Item> items;
  session_.query_each(
      "SELECT id, full_name, credit_balance, credit_due_date FROM customers WHERE store_id = ? ORDER BY id", {store_id_},
      [&](const db::Row& row) {
        const std::int64_t id = row.get_int(0);
        const auto found = spent.find(id);
        const core::Decimal total = found == spent.end() ? core::Decimal(0, 2) : found->second;
        std::int64_t overdue = 0;
        // Overdue days count only when a due date exists and lies before today; a due date of
        // today or later, or none at all, leaves zero.
        if (const auto due = row.optional_date(3); due && *due < today) overdue = days_between(*due, today);
        // Buckets by overdue days, highest threshold first: 95 days gives "90+", 45 gives "30+",
        // 29 or 0 gives "al_dia".
        const char* aging = overdue >= 90 ? "90+" : overdue >= 60 ? "60+" : overdue >= 30 ? "30+" : "al_dia";
        items.push_back({total,
                         {{"id", id},
                          {"name", row.get_text(1)},
                          {"total_spent", figure_number(total)},
                          {"balance", figure_number(two_places(row.get_decimal(2, core::kMoneyScale)))},
                          {"overdue_days", overdue},
                          {"aging", aging}}});
      });
  // Highest spender first; the sort is stable, so customers with equal totals keep the id order of
  // the customer query.
  std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) { return a.total > b.total; });
  nlohmann::json list = nlohmann::json::array();
  for (auto& item : items) list.push_back(std::move(item.json));
  return list;
}

namespace {

// True only for a non-empty text made wholly of ASCII digits; a sign, a space or an empty text
// fails.
bool digits_only(const std::string& text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Gives the value under key as text when it is a JSON string or integer, so an integer 42 becomes
// "42"; any other value, a missing key, or metadata that is not an object (such as null) gives
// nothing.
std::optional<std::string> metadata_text(const nlohmann::json& metadata, const char* key) {
  if (!metadata.is_object() || !metadata.contains(key)) return std::nullopt;
  const auto& value = metadata[key];
  if (value.is_string()) return value.get<std::string>();
  if (value.is_number_integer()) return std::to_string(value.get<std::int64_t>());
  return std::nullopt;
}

}  // namespace

nlohmann::json BusinessFigures::audit() {
  // Takes the store's 200 newest entries, newest first and the higher id first on equal times; the
  // user name comes through a left join, so an entry whose user has no row still appears with a
  // null name.
  const auto rows = session_.query(R"sql(
    SELECT a.id, a.user_id, a.store_id, a.action, a.entity_type, a.entity_id, a.metadata_json, a.created_at,
           a.updated_at, u.full_name
    FROM audit_logs a LEFT JOIN users u ON u.id = a.user_id
    WHERE a.store_id = ? ORDER BY a.created_at DESC, a.id DESC LIMIT 200)sql",
                                   {store_id_});
  // Looks up one name by numeric id; only digit texts of at most 18 characters reach std::stoll,
  // which keeps the value inside a 64-bit integer, and any other id, including an empty one, gives
  // nothing without running a query.
  const auto name_of = [&](const char* sql, const std::string& id) -> std::optional<std::string> {
    if (!digits_only(id) || id.size() > 18) return std::nullopt;
    return session_.scalar_text(sql, {std::stoll(id)});
  };
  nlohmann::json list = nlohmann::json::array();
  for (const auto& row : rows) {
    const std::string type = row.get_text(4);
    const std::optional<std::string> entity_id = row.optional_text(5);
    const std::string id_text = entity_id.value_or("");
    nlohmann::json metadata = nullptr;
    // Parsing with exceptions off gives a discarded value for malformed text instead of throwing;
    // the next line turns that into null, so both the output and metadata_text see null.
    if (const auto text = row.optional_text(6)) metadata = nlohmann::json::parse(*text, nullptr, false);
    if (metadata.is_discarded()) metadata = nullptr;
    // Appends the entity id when there is one: id "12" gives "Venta #12", an empty id gives just
    // "Venta".
    const auto numbered = [&](const std::string& what) { return id_text.empty() ? what : what + " #" + id_text; };
    std::string label;
    if (type == "sale") {
      label = numbered("Venta");
    } else if (type == "product") {
      const auto name = name_of("SELECT name FROM products WHERE id = ?", id_text);
      // Without a found name the id is shown, or "-" when the entry has none, giving "Producto
      // #-".
      label = name ? "Producto: " + *name : "Producto #" + (id_text.empty() ? "-" : id_text);
    } else if (type == "cash_register") {
      label = name_of("SELECT name FROM cash_registers WHERE id = ?", id_text).value_or("Caja principal");
    } else if (type == "cash_reconciliation") {
      const auto user = metadata_text(metadata, "user_id");
      // The user is taken from the entry's metadata rather than from the entity id, and a missing
      // or non-numeric one falls back to the plain label.
      const auto name = user ? name_of("SELECT full_name FROM users WHERE id = ?", *user) : std::nullopt;
      label = name ? "Arqueo de " + *name : "Arqueo de caja";
    } else if (type == "expense") {
      const auto concept_text = metadata_text(metadata, "concept");
      label = concept_text ? "Gasto: " + *concept_text : "Gasto";
    } else if (type == "business_loss") {
      const auto reason = metadata_text(metadata, "reason");
      label = reason ? "Perdida: " + *reason : "Perdida";
    } else if (type == "inventory_movement") {
      label = numbered("Movimiento de inventario");
    } else if (type == "user") {
      const auto name = name_of("SELECT full_name FROM users WHERE id = ?", id_text);
      label = name ? "Usuario: " + *name : "Usuario #" + (id_text.empty() ? "-" : id_text);
    } else {
      // An entity type not listed above is labelled with its own type text, numbered like the
      // others.
      label = numbered(type);
    }
    list.push_back({{"id", row.get_int(0)},
                    {"user_id", row.optional_int(1) ? nlohmann::json(*row.optional_int(1)) : nlohmann::json()},
                    {"store_id", row.optional_int(2) ? nlohmann::json(*row.optional_int(2)) : nlohmann::json()},
                    {"action", row.get_text(3)},
                    {"entity_type", type},
                    {"entity_id", entity_id ? nlohmann::json(*entity_id) : nlohmann::json()},
                    {"metadata_json", metadata},
                    {"created_at", core::format_iso(row.get_datetime(7))},
                    {"updated_at", core::format_iso(row.get_datetime(8))},
                    {"user_name", row.optional_text(9) ? nlohmann::json(*row.optional_text(9)) : nlohmann::json()},
                    {"entity_label", label}});
  }
  return list;
}

}  // namespace tikro::services
