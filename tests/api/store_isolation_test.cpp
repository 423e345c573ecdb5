// One store's people reach only their own store. The whole application's
// routes, read from its router, are sent by an administrator and an operator
// of a second store ("Norte") with the first store's ("Sur") ids and
// store_id: every answer is the expected refusal or the caller's own rows,
// nothing of Sur comes back, and none of Sur's rows change. A route the
// table below does not name fails the test, so a new route is checked the
// day it is added. Runs on both engines (the "central" run on PostgreSQL).
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "backend/api/app.hpp"
#include "backend/core/clock.hpp"
#include "backend/models/tables.hpp"
#include "backend/security/totp.hpp"
#include "backend/services/last_backup.hpp"
#include "backend/services/sync_service.hpp"
#include "backend/services/system_settings_service.hpp"
#include "tests/support/api_store.hpp"
#include "tests/support/catalog_rows.hpp"
#include "tests/support/sale_rows.hpp"
#include "tests/support/venue_rows.hpp"

namespace tikro::api {
namespace {

using nlohmann::json;

// Which store_id the request names: Sur's (the other store), Norte's (the
// caller's own, with Sur's ids elsewhere in it) or none.
enum class Sent { kSouth, kNorth, kNone };

// One request of the isolation table. It is sent once with the Norte administrator's token and
// once with the Norte operator's token, and each answer is checked against the matching expected
// status and against Sur's rows.
struct Case {
  std::string route;  // "METHOD pattern", as the router names it
  // A null body is sent as an empty string. Any other body has every "<store>" value replaced by
  // the store chosen in `store`.
  json body = nullptr;  // null: no body
  int admin = 0;      // the status the Norte administrator gets
  int cashier = 0;    // ... and the Norte operator
  // kSouth sends Sur's id, kNorth sends Norte's id, and kNone sends no store_id in the query and
  // null where the body holds the placeholder.
  Sent store = Sent::kSouth;  // in the query, and in the body where it has "store_id": "<store>"
  std::string query{};        // more of the query
  // These values are looked up before the usual ones in path_of. For example, {"customer_id",
  // shared} sends the customer of no store instead of Sur's.
  std::map<std::string, std::string> ids{};  // path parameters other than the usual Sur ids
  bool upload = false;        // a multipart body with a "file" part instead of JSON
  // Why the answer may carry Sur's rows (the route then belongs to no store).
  std::string not_of_a_store{};
};

// The two-factor secret of Sur's manager.
const std::string kSouthManagerSecret = "JBMRJ6EKCWZR0FQOGWITP2VPTILP1DCI";

// Builds the current code from the secret with 30-second steps counted from the epoch. For
// example, 95 seconds falls in step 3. Sur's manager holds this code, and the cases send it from
// Norte, where it must approve nothing.
std::string south_manager_code() {
  auto seconds = std::chrono::floor<std::chrono::seconds>(core::utc_now()).time_since_epoch().count();
  return *security::totp_code(kSouthManagerSecret, static_cast<std::uint64_t>(seconds / 30));
}

// Placeholder in a case's body for the store it sends.
const json kStore = "<store>";

// Replaces, at any depth, every value equal to the "<store>" placeholder. Iterating a JSON object
// visits only its values, so keys are never touched. For example,
// {"payload":{"store_id":"<store>"}} with Sur's id 1 becomes {"payload":{"store_id":1}}.
json with_store(const json& value, const json& store) {
  if (value == kStore) return store;
  if (value.is_object() || value.is_array()) {
    json out = value;
    for (auto& item : out) item = with_store(item, store);
    return out;
  }
  return value;
}

// Renders a stored value as text for the row snapshots. A null is written as "NULL", a blob only
// by its byte count, and every other alternative through its stream operator.
std::string text_of(const db::StoredValue& value) {
  std::ostringstream out;
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          out << "NULL";
        } else if constexpr (std::is_same_v<T, db::Blob>) {
          out << "blob:" << v.bytes.size();
        } else {
          out << v;
        }
      },
      value);
  return out.str();
}

class StoreIsolation : public ::testing::Test {
 protected:
  // Builds two stores in two zones. Sur is the ApiStore's own store and gets a row of every kind a
  // route can reach. Norte gets only an administrator and an operator. Settings and users are
  // written after the commit, through store_.db() rather than this session.
  void SetUp() override {
    auto s = store_.db().session();
    const core::UtcTime now = core::utc_now();
    // Sur is the store the ApiStore already created, so its own admin and operator ids belong to
    // Sur.
    south_ = store_.store_id();
    south_zone_ = *s->scalar_int(
        "INSERT INTO zones (name, code, created_at, updated_at) VALUES ('Zona Sur', 'Z-SUR', ?, ?) RETURNING id",
        {now, now});
    const std::int64_t north_zone = *s->scalar_int(
        "INSERT INTO zones (name, code, created_at, updated_at) VALUES ('Zona Norte', 'Z-NORTE', ?, ?) RETURNING id",
        {now, now});
    // Sur gets its own zone; Norte's zone is given below, so the two stores share no zone.
    s->execute("UPDATE stores SET zone_id = ? WHERE id = ?", {south_zone_, south_});
    north_ = *s->scalar_int(
        "INSERT INTO stores (zone_id, name, code, is_active, created_at, updated_at) "
        "VALUES (?, 'Sucursal Norte', 'NORTE', TRUE, ?, ?) RETURNING id",
        {north_zone, now, now});

    // The shared catalogue, with a price and stock of Sur's own.
    product_ = testing::insert_product(*s, "ISO-001", "UND", true);
    // The product and category are catalogue rows with no store; only the price, stock and lot
    // below are Sur's.
    category_ = testing::insert_category(*s, "Categoria compartida");
    s->execute(
        "INSERT INTO product_prices (product_id, store_id, zone_id, currency, price, is_active, created_at, "
        "updated_at) VALUES (?, ?, NULL, 'COP', ?, TRUE, ?, ?)",
        {product_, south_, core::Decimal::from_string(kSouthPrice), now, now});
    // Sur holds 97 units of the shared product; Norte holds none until the list test adds 3.
    testing::insert_stock(*s, product_, south_, "97");
    // The lot's batch "L-SUR" is one of the leak markers, and the test checks that the snapshot
    // holds it.
    lot_ = testing::insert_lot(*s, product_, south_, "2027-01-31", "L-SUR", "5");

    // A null store gives a customer of no store, whom both stores may serve. Each customer is
    // created with a credit balance of 5000.
    auto customer = [&](std::optional<std::int64_t> store, const std::string& name, const std::string& document) {
      return *s->scalar_int(
          "INSERT INTO customers (store_id, document_number, full_name, status, credit_balance, has_discount, "
          "discount_percentage, discount_min_monthly_sales, created_at, updated_at) "
          "VALUES (?, ?, ?, 'activo', 5000, FALSE, 0, 0, ?, ?) RETURNING id",
          {store, document, name, now, now});
    };
    customer_ = customer(south_, kSouthCustomer, kSouthDocument);
    shared_customer_ = customer(std::nullopt, "Cliente De Ambas Sedes", "DOC-AMBAS");

    // The open register belongs to Sur's operator. Cases send its id from Norte and must not open,
    // close or move money in it.
    register_ = *s->scalar_int(
        "INSERT INTO cash_registers (store_id, user_id, name, opening_amount, status, created_at, updated_at) "
        "VALUES (?, ?, 'Caja principal', 0, 'open', ?, ?) RETURNING id",
        {south_, store_.operator_id(), now, now});
    // A cash sale of 12000 with one line of the shared product. Its receipt number, built by
    // receipt_number, is a leak marker.
    sale_ = testing::insert_sale(*s, {.store_id = south_,
                                      .user_id = store_.operator_id(),
                                      .cash_register_id = register_,
                                      .total = "12000",
                                      .cash_received = "12000",
                                      .lines = {{product_, "1", "12000"}}})
                .id;
    // A credit sale of each customer, still owed in full.
    for (std::int64_t owner : {customer_, shared_customer_}) {
      // One credit sale of 5000 in Sur for each customer. Even the shared customer's debt is
      // Sur's, and Norte's history of that customer must not show it.
      const std::int64_t credit = testing::insert_sale(*s, {.store_id = south_,
                                                            .user_id = store_.operator_id(),
                                                            .total = "5000",
                                                            .payment_method = "credit",
                                                            .lines = {{product_, "1", "5000"}}})
                                      .id;
      // The customer and the amount owed are set after insert_sale, on the sale row itself.
      s->execute("UPDATE sales SET customer_id = ?, credit_balance = 5000 WHERE id = ?", {owner, credit});
    }
    // A shift for today for Sur's operator, reached by the schedule routes through schedule_id.
    schedule_ = *s->scalar_int(
        "INSERT INTO employee_schedules (employee_id, store_id, shift_date, start_time, end_time, break_minutes, "
        "role_name, status, repeat_type, created_at, updated_at) "
        "VALUES (?, ?, ?, '08:00:00', '16:00:00', 0, 'Operador', 'programado', 'none', ?, ?) RETURNING id",
        {store_.operator_id(), south_, core::local_today(), now, now});
    // The outbox item carries Sur's store_id in its payload. south_rows lists it, and the
    // mark-synced case sends its id.
    sync_item_ = services::SyncService(*s)
                     .enqueue(services::sale_sync_item(
                                  {.sale_id = sale_, .local_uuid = "sur-venta-1", .store_id = south_,
                                   .total = core::Decimal::from_string("12000")}),
                              false)
                     .id;
    // A game table of Sur with its open account; both stores run the venue.
    table_ = testing::insert_venue_table(*s, south_, "Mesa Sur");
    account_ = testing::insert_table_account(*s, south_, table_, store_.operator_id(), "open");
    // The bundle's configuration is stored as a JSON string that names the shared product as its
    // only component.
    bundle_ = s->insert_returning_id(
        "INSERT INTO entertainment_bundles (store_id, configuration) VALUES (?, ?)",
        {south_, json({{"name", "Canasta Sur"}, {"components", {{{"product_id", product_}, {"quantity", 1}}}}}).dump()});
    // Round 1 of Sur's open account. The cancel case reaches it through both account_id and
    // round_id.
    round_ = s->insert_returning_id(R"sql(
        INSERT INTO entertainment_rounds (account_id, number, request_id, request_hash, user_id, user_name, created_at,
                                          status, items)
        VALUES (?, 1, '6f1c1f0e-3b7a-4c36-9a55-0d3c2b1e8f10', 'x', ?, 'Sur', ?, 'confirmed', '[]'))sql",
                                     {account_, store_.operator_id(), now});
    // Sur's business registers: a supplier, a pending expense, a payable and a reminder.
    supplier_ = *s->scalar_int(
        "INSERT INTO suppliers (store_id, name, is_active, created_at, updated_at) "
        "VALUES (?, 'Proveedor Del Sur', TRUE, ?, ?) RETURNING id",
        {south_, now, now});
    // A pending expense that repeats monthly, tied to Sur's supplier. Norte's expense cases send
    // its id and its supplier's id.
    expense_ = *s->scalar_int(
        "INSERT INTO expenses (store_id, supplier_id, category, concept, amount, expense_date, status, repeat_monthly, "
        "created_at, updated_at) VALUES (?, ?, 'Servicios', 'Arriendo Sur', 900, ?, 'pendiente', TRUE, ?, ?) "
        "RETURNING id",
        {south_, supplier_, core::local_today(), now, now});
    // A payable of 500 with nothing paid. Any payment from Norte would change paid_amount and show
    // in the snapshot.
    payable_ = *s->scalar_int(
        "INSERT INTO supplier_payables (store_id, supplier_id, concept, original_amount, paid_amount, status, "
        "created_at, updated_at) VALUES (?, ?, 'Pedido Sur', 500, 0, 'pendiente', ?, ?) RETURNING id",
        {south_, supplier_, now, now});
    // A pending monthly reminder due now. The complete and delete cases must leave it as it is.
    reminder_ = *s->scalar_int(
        "INSERT INTO reminders (store_id, title, reminder_type, due_at, repeat_monthly, status, created_at, "
        "updated_at) VALUES (?, 'Recordatorio Sur', 'pago', ?, TRUE, 'pendiente', ?, ?) RETURNING id",
        {south_, now, now, now});
    // The rows above are committed here, so that the settings, the users and every request below
    // see them.
    s->commit();
    // Both stores start in billiards mode so the venue routes answer for Norte. The cases put
    // their venue routes before the one that changes Norte's mode.
    store_.db().set_setting(services::business_mode_key(south_), "billiards");
    store_.db().set_setting(services::business_mode_key(north_), "billiards");
    // Sur's last backup record repeats the backup file name in "message" and "file_name", so any
    // answer that shows Sur's record is caught by the text search in south_seen.
    store_.db().set_setting(services::last_backup_key(south_),
                            json({{"at", "2026-01-02T03:04:05"}, {"ok", true}, {"message", kSouthBackup},
                                  {"file_name", kSouthBackup}, {"size_bytes", 4096}, {"last_ok_at", nullptr}})
                                .dump());

    // Sur's manager keeps an encrypted two-factor secret. Norte has no user with such a code, so a
    // code sent from Norte can only be Sur's.
    auto manager = security::testing::sample_user("gerente_sur", {"store_admin"});
    manager.store_id = south_;
    manager.security_code = security::encrypt_totp_secret(kSouthManagerSecret);
    store_.db().insert_signed(manager);

    // Creates a signed user of Norte with one role and returns the id that insert_signed gives
    // back.
    auto north_user = [&](const std::string& username, const std::string& role) {
      auto user = security::testing::sample_user(username, {role});
      user.store_id = north_;
      return store_.db().insert_signed(user);
    };
    north_admin_id_ = north_user("admin_norte", "store_admin");
    // The tokens are kept as the strings ApiStore::bearer builds, and are passed to every request
    // of the cases.
    north_admin_ = testing::ApiStore::bearer(north_admin_id_);
    north_operator_ = testing::ApiStore::bearer(north_user("operador_norte", "operator"));
  }

  // Every row of Sur, as text: the rows of each table with a store_id, the
  // lines of its sales, its store row and settings, and its outbox items.
  std::string south_rows() {
    // A read session, opened afresh for each snapshot, so it sees what the last request committed.
    db::Session s(store_.db().engine(), db::Intent::kRead);
    std::string out;
    // Rows in a fixed order whatever the engine returns and whatever the
    // columns' types (JSON columns have no order on PostgreSQL).
    auto dump = [&](const std::string& title, const std::string& sql, const db::Params& params) {
      // A set orders the rendered rows by their text, so the snapshot does not depend on the order
      // the engine returns.
      std::set<std::string> rows;
      for (const db::Row& row : s.query(sql, params)) {
        std::string line;
        // Each row becomes "column=value " for every column, rendered through text_of.
        for (std::size_t i = 0; i < row.size(); ++i) line += row.column_names()[i] + "=" + text_of(row.value(i)) + " ";
        rows.insert(line);
      }
      out += "## " + title + "\n";
      for (const auto& line : rows) out += line + "\n";
    };
    // Every table of the model that has a store_id column is dumped for Sur, so rows of a newly
    // added store table are covered too.
    for (const auto& table : models::all_tables()) {
      if (table.column("store_id")) dump(table.name, "SELECT * FROM " + table.name + " WHERE store_id = ?", {south_});
    }
    dump("stores", "SELECT * FROM stores WHERE id = ?", {south_});
    // Sale lines have no store_id of their own and are reached through their sale.
    dump("sale_details", "SELECT d.* FROM sale_details d JOIN sales s ON s.id = d.sale_id WHERE s.store_id = ?",
         {south_});
    // Sur's settings are matched by key: "store:<id>:" and "business_<id>_" prefixes plus the
    // discount rule key. For example, id 1 gives "store:1:%", "business_1_%" and
    // "sale_discount_rule_1".
    dump("app_settings", "SELECT key, value FROM app_settings WHERE key LIKE ? OR key LIKE ? OR key = ?",
         {"store:" + std::to_string(south_) + ":%", "business_" + std::to_string(south_) + "_%",
          "sale_discount_rule_" + std::to_string(south_)});
    out += "## sync_queue\n";
    // Outbox rows are read in id order. A row is kept only when sync_item_of_other_store reports
    // its payload as belonging to a store other than Norte.
    for (const db::Row& row : s.query("SELECT id, payload, status, last_error FROM sync_queue ORDER BY id")) {
      if (!services::sync_item_of_other_store(json::parse(row.get_text("payload")), north_)) continue;
      out += text_of(row.value(0)) + " " + row.get_text("payload") + " " + row.get_text("status") + "\n";
    }
    return out;
  }

  // What of Sur an answer shows: an object with Sur's store_id, or one of
  // Sur's own texts.
  std::vector<std::string> south_seen(const std::string& body) {
    // Collects everything of Sur that an answer body shows: first by a text search for Sur's
    // marker strings, then by a search of the parsed JSON for objects whose store_id is Sur's.
    std::vector<std::string> seen;
    for (const std::string marker : {std::string(kSouthCustomer), std::string(kSouthDocument),
                                     std::string(kSouthPrice), receipt_number(sale_), std::string("L-SUR"),
                                     std::string(kSouthBackup)}) {
      if (body.find(marker) != std::string::npos) seen.push_back(marker);
    }
    // Parsing without exceptions lets non-JSON answers such as PDFs and CSVs through. Such a body
    // is discarded here and is checked only by the text markers.
    auto parsed = json::parse(body, nullptr, false);
    std::function<void(const json&)> walk = [&](const json& value) {
      if (value.is_object()) {
        auto it = value.find("store_id");
        // The JSON value is compared to Sur's integer id, so a store_id sent as a string would not
        // match.
        if (it != value.end() && *it == south_) seen.push_back(value.dump());
      }
      // Arrays and objects are walked down to every depth, so a Sur object nested inside a Norte
      // answer is still found.
      if (value.is_structured()) {
        for (const auto& item : value) walk(item);
      }
    };
    if (!parsed.is_discarded()) walk(parsed);
    return seen;
  }

  // "TK-" followed by the sale id padded with zeros to eight digits. For example, sale 42 gives
  // "TK-00000042".
  static std::string receipt_number(std::int64_t sale_id) {
    std::string digits = std::to_string(sale_id);
    return "TK-" + std::string(8 - digits.size(), '0') + digits;
  }

  // Replaces each "{name:type}" of a route pattern with a Sur id, taken from the case's own ids
  // first and then from the usual map. For example, "/api/sales/{sale_id:int}/receipt" with sale 5
  // becomes "/api/sales/5/receipt". A name found in neither fails the test, and nothing is put in
  // its place.
  std::string path_of(const std::string& pattern, const Case& c) {
    const std::map<std::string, std::string> usual{
        {"sale_id", std::to_string(sale_)},         {"customer_id", std::to_string(customer_)},
        {"register_id", std::to_string(register_)}, {"expiration_id", std::to_string(lot_)},
        {"user_id", std::to_string(store_.operator_id())}, {"schedule_id", std::to_string(schedule_)},
        {"item_id", std::to_string(sync_item_)},    {"product_id", std::to_string(product_)},
        {"category_id", std::to_string(category_)}, {"table_id", std::to_string(table_)},
        {"account_id", std::to_string(account_)},    {"bundle_id", std::to_string(bundle_)},
        {"round_id", std::to_string(round_)},
        {"account_id", std::to_string(account_)},   {"expense_id", std::to_string(expense_)},
        {"payable_id", std::to_string(payable_)},   {"reminder_id", std::to_string(reminder_)},
    };
    std::string path;
    std::size_t at = 0;
    while (true) {
      const auto open = pattern.find('{', at);
      // The literal text up to the next '{' is copied, or the rest of the pattern once no '{' is
      // left.
      path += pattern.substr(at, open == std::string::npos ? std::string::npos : open - at);
      if (open == std::string::npos) break;
      const auto close = pattern.find('}', open);
      std::string name = pattern.substr(open + 1, close - open - 1);
      // Only the part before ':' is the parameter's name; the type after it is dropped.
      name = name.substr(0, name.find(':'));
      if (auto own = c.ids.find(name); own != c.ids.end()) {
        path += own->second;
      } else if (auto found = usual.find(name); found != usual.end()) {
        path += found->second;
      } else {
        ADD_FAILURE() << "no Sur value for the path parameter " << name << " of " << pattern;
      }
      // The scan resumes just after the '}' that closed this parameter.
      at = close + 1;
    }
    return path;
  }

  // Turns a case into one request: the method comes from the route, the path from path_of, the
  // query from the case plus store_id, and the body from with_store. The request is sent with the
  // given authorization.
  httplib::Result send(const Case& c, const std::string& who) {
    const auto space = c.route.find(' ');
    const std::string method = c.route.substr(0, space);
    std::string path = path_of(c.route.substr(space + 1), c);
    // kNone gives a null JSON value, which is sent only where a body holds the placeholder.
    const json store = c.store == Sent::kSouth ? json(south_) : c.store == Sent::kNorth ? json(north_) : json();
    std::string query = c.query;
    // The store_id is added after the case's own query. For example, "user_id=7" with Sur's id 1
    // gives "user_id=7&store_id=1".
    if (c.store != Sent::kNone) query += (query.empty() ? "" : "&") + std::string("store_id=") + store.dump();
    if (!query.empty()) path += "?" + query;
    const std::string body = c.body.is_null() ? "" : with_store(c.body, store).dump();
    // Upload cases ignore the method and the JSON body. They post a "file" part named "foto.png"
    // whose content is plain text.
    if (c.upload) return store_.post_file(path, who, "file", "no es una imagen", "foto.png");
    if (method == "GET") return store_.get(path, who);
    if (method == "POST") return store_.post(path, who, body);
    if (method == "PUT") return store_.put(path, who, body);
    if (method == "PATCH") return store_.patch(path, who, body);
    // A route with any other method makes the test throw, so the table cannot silently skip it.
    if (method != "DELETE") throw std::logic_error("no client for " + method);
    return store_.del(path, who);
  }

  // The markers south_seen looks for; each is text that appears only in Sur's rows or settings.
  static constexpr const char* kSouthPrice = "7777.77";
  static constexpr const char* kSouthCustomer = "Cliente Exclusivo Del Sur";
  static constexpr const char* kSouthDocument = "DOC-SUR-0001";
  static constexpr const char* kSouthBackup = "respaldo-sucursal-sur.tikrobackup";

  // The ApiStore serves every route that register_api_routes registers, and the coverage check
  // below compares the table against those same routes.
  testing::ApiStore store_{[](Router& router) { register_api_routes(router, true); }};
  std::int64_t south_ = 0, north_ = 0, south_zone_ = 0;
  std::int64_t product_ = 0, category_ = 0, lot_ = 0, customer_ = 0, shared_customer_ = 0;
  std::int64_t register_ = 0, sale_ = 0, schedule_ = 0, sync_item_ = 0, table_ = 0, account_ = 0;
  std::int64_t bundle_ = 0, round_ = 0;
  std::int64_t supplier_ = 0, expense_ = 0, payable_ = 0, reminder_ = 0;
  std::int64_t north_admin_id_ = 0;
  std::string north_admin_, north_operator_;
};

// Sends every route with Sur's ids, from both of Norte's users in turn. Each answer must have its
// expected status and show nothing of Sur, and Sur's snapshot must equal the one taken before the
// first request.
TEST_F(StoreIsolation, NoRouteLetsAnotherStoreReadOrChangeSurRows) {
  // One line of the shared product at 1000, used as the items of every sale case.
  const json sale_item = json::array({{{"product_id", product_}, {"quantity", "1"}, {"unit_price", "1000"}}});
  const std::string shared = std::to_string(shared_customer_);
  // The one reason given for a route whose answer may show data without being checked for Sur's
  // markers.
  const std::string installation = "the installation's set-up state, answered to the first-run screens";
  // 403 is "store_not_authorized" where the request names Sur, else the role rule.
  const std::vector<Case> cases{
      // The caller's own account and the sign-in: no store.
      {"POST /api/auth/login", {{"username", "administradora"}, {"password", "no-es-la-clave"}}, 401, 401},
      {"POST /api/auth/login/verify-2fa", {{"challenge_token", "a.b.c"}, {"code", "12345678"}}, 401, 401},
      {"GET /api/auth/me", nullptr, 200, 200},
      // Sur's manager's code approves nothing in Norte (which has no manager's code).
      {"POST /api/auth/authorize-admin-action", {{"action", "sales.discount"}, {"code", south_manager_code()}}, 403,
       403},
      {"PATCH /api/auth/me/profile", {{"full_name", "Persona del Norte"}, {"username", "persona_norte"}}, 200, 409},
      {"POST /api/auth/me/password", {{"current_password", "no-es-la-clave"}, {"new_password", "otra-clave-9"}},
       400, 400},
      {"POST /api/auth/me/security-code", {{"current_password", "no-es-la-clave"}}, 400, 400},
      {"PATCH /api/auth/me/two-factor", {{"enabled", false}, {"current_password", "no-es-la-clave"}}, 401, 403},
      // The venue (before Norte leaves the billiards mode below): Norte sees its
      // own venue; Sur's table and account are not there.
      {"GET /api/venue", nullptr, 200, 200},
      {"GET /api/venue/products", nullptr, 200, 200},
      {"GET /api/venue/history", nullptr, 200, 200},
      {"POST /api/venue/tables", {{"name", "Mesa Norte"}, {"rate", 1000}}, 200, 403},
      {"POST /api/venue/tables/batch", {{"kind", "pool"}, {"count", 1}, {"rate", 1000}}, 200, 403},
      {"PUT /api/venue/tables/{table_id:int}", {{"name", "Mesa cambiada"}, {"rate", 1000}}, 404, 403},
      {"DELETE /api/venue/tables/{table_id:int}", nullptr, 404, 403},
      {"POST /api/venue/tables/{table_id:int}/open", json::object(), 404, 404},
      {"PATCH /api/venue/accounts/{account_id:int}", {{"revision", 1}, {"action", "cancel"}}, 404, 404},
      // Sur's bundles and rounds: Norte's catalogue is empty, its product is not served there.
      {"GET /api/venue/bundles", nullptr, 200, 200},
      {"POST /api/venue/bundles", {{"name", "Canasta Norte"}, {"components", {{{"product_id", product_}, {"quantity", 1}}}}},
       409, 403},
      {"PUT /api/venue/bundles/{bundle_id:int}",
       {{"name", "Canasta cambiada"}, {"components", {{{"product_id", product_}, {"quantity", 1}}}}}, 404, 403},
      {"POST /api/venue/bundles/{bundle_id:int}/image", nullptr, 404, 403, Sent::kSouth, "", {}, true},
      {"GET /api/venue/bundles/{bundle_id:int}/image", nullptr, 404, 404},
      {"POST /api/venue/accounts/{account_id:int}/rounds",
       {{"revision", 1},
        {"request_id", "0b8f0c61-1d3e-4a8f-8a1c-9b2e4f6a7c10"},
        {"items", {{{"kind", "product"}, {"source_id", product_}, {"quantity", 1}}}}},
       404, 404},
      {"POST /api/venue/accounts/{account_id:int}/rounds/{round_id:int}/cancel", {{"revision", 1}}, 404, 403},
      {"POST /api/venue/accounts/{account_id:int}/split-preview",
       {{"revision", 1}, {"split", {{"mode", "equal"}, {"people", {{{"name", "A"}}, {{"name", "B"}}}}}}}, 404, 404},
      {"POST /api/venue/accounts/{account_id:int}/checkout",
       {{"revision", 1}, {"cash_register_id", register_}, {"expected_total", "0"}}, 404, 404},
      // Installation-wide settings, and the caller's own store's mode.
      {"GET /api/system/currency", nullptr, 200, 200},
      {"PUT /api/system/currency", {{"currency", "COP"}}, 200, 403},
      {"GET /api/system/business-mode", nullptr, 200, 200},
      {"PUT /api/system/business-mode", {{"mode", "retail"}}, 200, 403},
      {"GET /api/system/credit-settings", nullptr, 200, 200},
      {"PUT /api/system/credit-settings", {{"max_debt", 100000}}, 200, 403},
      {"GET /api/system/tax-settings", nullptr, 200, 200},
      {"PUT /api/system/tax-settings", {{"charges_tax", false}, {"rate", "0.19"}}, 200, 403},
      {"GET /api/system/counter-settings", nullptr, 200, 200},
      {"PUT /api/system/counter-settings", {{"sell_without_register", false}}, 200, 403},
      {"GET /api/system/receipt-parameters", nullptr, 200, 200},
      {"PUT /api/system/receipt-parameters", {{"commercial_name", "Norte"}}, 200, 403},
      // The caller's own store is packed (here answered ok false: no cloud).
      {"POST /api/system/backup-database", nullptr, 200, 403},
      // Norte's own last attempt (the one above); Sur's is not shown.
      {"GET /api/system/last-backup", nullptr, 200, 403},
      {"GET /api/system/update-status", nullptr, 200, 200},
      // This machine may start an update (the test's callers are on loopback).
      {"POST /api/system/update-system", nullptr, 200, 200},
      // The caller's own store's printer; Norte has none, so nothing prints.
      {"GET /api/system/printer", nullptr, 200, 403},
      {"PUT /api/system/printer", {{"kind", "none"}}, 200, 403},
      {"GET /api/system/printer/status", nullptr, 200, 403},
      {"POST /api/system/printer/test", nullptr, 502, 403},
      // The one paired phone belongs to the installation; nothing of a store is in these answers.
      {"GET /api/system/mobile-pairing", nullptr, 200, 403},
      {"POST /api/system/mobile-pairing", nullptr, 200, 403},
      {"GET /api/system/mobile-pairing/open", nullptr, 401, 401},
      {"POST /api/system/mobile-pairing/verify",
       {{"pairing_key", std::string(50, 'a')}, {"client_app", "tikro-pulso"}, {"admin_code", south_manager_code()}},
       401, 401},
      {"GET /api/system/network", nullptr, 200, 200},
      // The API's description holds no row of any store; this machine reads it without a token.
      {"GET /api/openapi.json", nullptr, 200, 200, Sent::kNone},
      {"GET /api/system/local-status", nullptr, 200, 200},
      {"POST /api/system/nimbra-test", nullptr, 200, 403},
      // A test program never restarts itself: its restarter is not enabled (ok false).
      {"POST /api/system/restart-pos", nullptr, 200, 403},
      {"POST /api/system/public-support-request",
       {{"store_name", "Norte"}, {"contact_name", "Persona del Norte"}, {"contact_email", "norte@tienda.co"},
        {"phone", "3001234567"}, {"support_type", "Soporte general"}, {"description", "Una solicitud de prueba."}},
       400, 400},
      {"POST /api/system/support-request",
       {{"support_type", "Soporte general"}, {"description", "Una solicitud de prueba."}}, 400, 400},
      {"GET /api/setup/store-admin-status", nullptr, 200, 200, Sent::kSouth, "", {}, false, installation},
      {"POST /api/setup/register-store-admin", {{"full_name", "Otra Persona"}, {"password", "clave-larga-1"}}, 409,
       409},
      {"GET /api/setup/nimbra-api", nullptr, 200, 200},
      {"PUT /api/setup/nimbra-api", {{"nimbra_api_url", "https://nube.invalid"}}, 200, 403},
      {"POST /api/setup/sync-connection", json::object(), 200, 200},
      // The shared catalogue: any administrator edits it; Sur's price is not shown.
      {"POST /api/products/{product_id:int}/image", nullptr, 400, 403, Sent::kSouth, "", {}, true},
      {"GET /api/products/{product_id:int}/image", nullptr, 404, 404},
      {"GET /api/products/categories", nullptr, 200, 200},
      {"POST /api/products/categories", {{"name", "Del Norte"}}, 201, 403},
      {"DELETE /api/products/categories/{category_id:int}", nullptr, 204, 403},
      {"GET /api/products", nullptr, 200, 200},
      {"POST /api/products", {{"sku", "NORTE-1"}, {"name", "Producto del Norte"}}, 201, 403},
      {"POST /api/products/with-price",
       {{"sku", "NORTE-2"}, {"name", "Con precio"}, {"store_id", kStore}, {"price", "10"}}, 403, 403},
      {"POST /api/products/prices", {{"product_id", product_}, {"store_id", kStore}, {"price", "1"}}, 403, 403},
      {"POST /api/products/prices", {{"product_id", product_}, {"zone_id", south_zone_}, {"price", "1"}}, 403, 403,
       Sent::kNone},
      {"GET /api/products/{product_id:int}", nullptr, 200, 200},
      {"PATCH /api/products/{product_id:int}", {{"name", "Producto compartido"}}, 200, 403},
      // Stock and lots.
      {"GET /api/inventory", nullptr, 403, 403},
      {"GET /api/inventory", nullptr, 200, 200, Sent::kNone},
      {"POST /api/inventory/adjust",
       {{"product_id", product_}, {"store_id", kStore}, {"quantity", "6"}, {"movement_type", "exit"}}, 403, 403},
      {"GET /api/inventory/expirations", nullptr, 403, 403},
      {"PATCH /api/inventory/expirations/{expiration_id:int}", {{"expiration_date", "2027-02-28"}}, 403, 403},
      {"PATCH /api/inventory/expirations/{expiration_id:int}", {{"expiration_date", "2027-02-28"}}, 404, 403,
       Sent::kNorth},
      {"POST /api/inventory/expirations/allocate",
       {{"product_id", product_}, {"store_id", kStore}, {"expiration_date", "2027-03-31"}, {"quantity", "1"}}, 403,
       403},
      {"POST /api/inventory/export-csv", nullptr, 403, 403},
      {"POST /api/inventory/export-csv", nullptr, 200, 200, Sent::kNorth},
      {"POST /api/inventory/import-csv-json",
       {{"store_id", kStore}, {"rows", json::array({{{"sku", "ISO-001"}, {"nombre", "X"}, {"stock", "1"}}})}}, 403,
       403},
      {"GET /api/inventory/expiration-alerts", nullptr, 403, 403},
      // Sales and their receipts.
      {"GET /api/sales", nullptr, 403, 403},
      {"GET /api/sales", nullptr, 200, 200, Sent::kNone},
      {"GET /api/sales/history", nullptr, 403, 403},
      {"GET /api/sales/history", nullptr, 200, 200, Sent::kNorth,
       "user_id=" + std::to_string(store_.operator_id())},
      {"POST /api/sales", {{"store_id", kStore}, {"user_id", store_.operator_id()}, {"items", sale_item}}, 403, 403},
      {"POST /api/sales",
       {{"store_id", kStore}, {"user_id", store_.operator_id()}, {"cash_register_id", register_}, {"items", sale_item}},
       400, 400, Sent::kNorth},
      {"POST /api/sales",
       {{"store_id", kStore}, {"user_id", store_.operator_id()}, {"customer_id", customer_}, {"items", sale_item}},
       400, 400, Sent::kNorth},
      {"POST /api/sales",
       {{"store_id", kStore}, {"user_id", store_.operator_id()}, {"customer_id", shared_customer_},
        {"payment_method", "credit"}, {"credit_due_date", "2027-01-31"}, {"admin_code", south_manager_code()},
        {"items", sale_item}},
       403, 403, Sent::kNorth},
      {"GET /api/sales/{sale_id:int}", nullptr, 404, 404},
      {"GET /api/sales/{sale_id:int}/receipt.pdf", nullptr, 404, 404},
      {"GET /api/sales/{sale_id:int}/receipt", nullptr, 404, 404},
      // Sur's manager's code refunds nothing of Sur from Norte.
      {"POST /api/sales/{sale_id:int}/refund",
       {{"reason", "Devolucion"}, {"detail_ids", nullptr}, {"admin_code", south_manager_code()}}, 403, 403,
       Sent::kNone},
      {"POST /api/sales/{sale_id:int}/print", nullptr, 404, 404},
      // Cash registers.
      {"GET /api/cash/status", nullptr, 403, 403},
      {"POST /api/cash/open", {{"store_id", kStore}, {"user_id", store_.operator_id()}, {"opening_amount", "0"}}, 403,
       403},
      {"POST /api/cash/movements",
       {{"store_id", kStore}, {"cash_register_id", register_}, {"user_id", store_.operator_id()},
        {"movement_type", "ingreso"}, {"reason", "Cambio"}, {"amount", "100"}},
       403, 403},
      {"POST /api/cash/movements",
       {{"store_id", kStore}, {"cash_register_id", register_}, {"user_id", store_.operator_id()},
        {"movement_type", "ingreso"}, {"reason", "Cambio"}, {"amount", "100"}},
       400, 400, Sent::kNorth},
      {"POST /api/cash/{register_id:int}/close", {{"counted_total", "0"}}, 403, 403},
      {"GET /api/cash/closures", nullptr, 403, 403},
      {"GET /api/cash/{register_id:int}/summary", nullptr, 404, 404},
      {"GET /api/cash/reconciliation-users", nullptr, 403, 403},
      {"GET /api/cash/reconciliation-preview", nullptr, 403, 403, Sent::kSouth,
       "user_id=" + std::to_string(store_.operator_id())},
      // Sur's cashier is no one to count in Norte; an operator is answered for itself.
      {"GET /api/cash/reconciliation-preview", nullptr, 404, 200, Sent::kNorth,
       "user_id=" + std::to_string(store_.operator_id())},
      {"POST /api/cash/reconciliations",
       {{"store_id", kStore}, {"cash_register_id", register_}, {"user_id", store_.operator_id()},
        {"counted_cash", "0"}},
       403, 403},
      {"POST /api/cash/reconciliations",
       {{"store_id", kStore}, {"cash_register_id", register_}, {"user_id", north_admin_id_}, {"counted_cash", "0"}},
       400, 400, Sent::kNorth},
      {"GET /api/cash/reconciliations", nullptr, 403, 403},
      // Norte's drawer: its operator holds no open register, and Norte has no printer.
      {"POST /api/cash/drawer/open", nullptr, 502, 400},
      // Customers: Sur's are not there; those of no store are shared, without Sur's sales.
      {"GET /api/customers", nullptr, 403, 403},
      {"GET /api/customers", nullptr, 200, 200, Sent::kNone},
      {"POST /api/customers", {{"store_id", kStore}, {"full_name", "Cliente Nuevo"}}, 403, 403},
      {"PATCH /api/customers/{customer_id:int}", {{"notes", "cambiado"}}, 404, 403},
      {"POST /api/customers/{customer_id:int}/payments", {{"amount", "1000"}}, 404, 404},
      {"POST /api/customers/{customer_id:int}/payments", {{"amount", "1000"}}, 200, 200, Sent::kNone, "",
       {{"customer_id", shared}}},
      {"GET /api/customers/{customer_id:int}/history", nullptr, 404, 404},
      {"GET /api/customers/{customer_id:int}/history", nullptr, 200, 200, Sent::kNone, "", {{"customer_id", shared}}},
      // The assistant: each login's own state, naming no store (not configured in this store).
      {"GET /api/ai/status", nullptr, 200, 200, Sent::kNone},
      {"GET /api/ai/usage", nullptr, 200, 200, Sent::kNone},
      {"POST /api/ai/google/start", {{"consent", true}}, 503, 503, Sent::kNone},
      {"POST /api/ai/google/verify", {{"code", "123456"}}, 403, 403, Sent::kNone},
      {"DELETE /api/ai/session", nullptr, 200, 200, Sent::kNone},
      {"POST /api/ai/messages", {{"message", "hola"}}, 503, 503, Sent::kNone},
      // The outbox.
      {"GET /api/sync/pending", nullptr, 200, 403},
      {"POST /api/sync/queue",
       {{"entity_type", "sale"}, {"entity_id", "x"}, {"operation", "create"}, {"payload", {{"store_id", kStore}}}},
       403, 403},
      {"POST /api/sync/push", {{"store_id", kStore}, {"items", json::array()}}, 403, 403},
      {"POST /api/sync/pull", {{"store_id", kStore}}, 403, 403},
      {"POST /api/sync/queue/{item_id:int}/mark-synced", nullptr, 200, 403},
      // Personnel.
      {"GET /api/personnel", nullptr, 200, 403},
      {"POST /api/personnel/users",
       {{"full_name", "Nueva Persona"}, {"username", "nueva_norte"}, {"password", "clave-9"}}, 201, 403},
      {"PATCH /api/personnel/users/{user_id:int}", {{"full_name", "Cambiado"}}, 404, 403},
      {"POST /api/personnel/users/{user_id:int}/block", nullptr, 404, 403},
      {"POST /api/personnel/users/{user_id:int}/unblock", nullptr, 404, 403},
      {"POST /api/personnel/sessions/{user_id:int}/close", nullptr, 404, 403},
      {"POST /api/personnel/sessions/{user_id:int}/expel", nullptr, 404, 403},
      {"GET /api/personnel/schedules", nullptr, 200, 200, Sent::kSouth, "month=2026-12"},
      {"POST /api/personnel/schedules",
       {{"employee_id", store_.operator_id()}, {"shift_date", "2026-12-20"}, {"start_time", "08:00"},
        {"end_time", "16:00"}},
       404, 403},
      {"PATCH /api/personnel/schedules/{schedule_id:int}", {{"notes", "cambiado"}}, 404, 403},
      {"DELETE /api/personnel/schedules/{schedule_id:int}", nullptr, 404, 403},
      // The owner's figures and reports: Sur's are refused; Norte's administrator reads Norte's alone.
      {"GET /api/business/dashboard", nullptr, 403, 403},
      {"GET /api/business/dashboard", nullptr, 200, 403, Sent::kNorth, "period=annual"},
      {"GET /api/business/alerts", nullptr, 403, 403},
      {"GET /api/business/alerts", nullptr, 200, 403, Sent::kNorth},
      {"GET /api/business/customers-analysis", nullptr, 403, 403},
      {"GET /api/business/customers-analysis", nullptr, 200, 403, Sent::kNorth},
      {"GET /api/business/audit", nullptr, 403, 403},
      {"GET /api/business/audit", nullptr, 200, 403, Sent::kNorth},
      {"GET /api/business/export.csv", nullptr, 403, 403},
      {"GET /api/business/export.csv", nullptr, 200, 403, Sent::kNorth},
      {"GET /api/business/report.pdf", nullptr, 403, 403},
      {"GET /api/business/report.pdf", nullptr, 200, 403, Sent::kNorth, "period=monthly"},
      // The business registers: Sur's store_id is refused; Sur's rows and
      // suppliers are, to Norte, rows that do not exist.
      {"GET /api/business/suppliers", nullptr, 403, 403},
      {"GET /api/business/suppliers", nullptr, 200, 200, Sent::kNorth},
      {"POST /api/business/suppliers", {{"store_id", kStore}, {"name", "Proveedor"}}, 403, 403},
      {"GET /api/business/supplier-visits", nullptr, 403, 403},
      {"POST /api/business/supplier-visits",
       {{"store_id", kStore}, {"supplier_id", supplier_}, {"visit_at", "2099-01-01T10:00:00"}}, 403, 403},
      {"POST /api/business/supplier-visits",
       {{"store_id", kStore}, {"supplier_id", supplier_}, {"visit_at", "2099-01-01T10:00:00"}}, 404, 403,
       Sent::kNorth},
      {"GET /api/business/expenses", nullptr, 403, 403},
      {"POST /api/business/expenses",
       {{"store_id", kStore}, {"supplier_id", supplier_}, {"category", "Aseo"}, {"concept", "Jabon"},
        {"amount", "10"}, {"expense_date", "2026-05-01"}},
       403, 403},
      {"POST /api/business/expenses",
       {{"store_id", kStore}, {"supplier_id", supplier_}, {"category", "Aseo"}, {"concept", "Jabon"},
        {"amount", "10"}, {"expense_date", "2026-05-01"}},
       404, 403, Sent::kNorth},
      {"PATCH /api/business/expenses/{expense_id:int}", {{"concept", "Cambiado"}}, 403, 403},
      {"PATCH /api/business/expenses/{expense_id:int}", {{"concept", "Cambiado"}}, 404, 403, Sent::kNorth},
      {"GET /api/business/expenses/missions", nullptr, 403, 403},
      {"GET /api/business/expenses/missions", nullptr, 200, 200, Sent::kNorth},
      {"POST /api/business/expenses/{expense_id:int}/complete", nullptr, 403, 403},
      {"POST /api/business/expenses/{expense_id:int}/complete", nullptr, 404, 404, Sent::kNorth},
      {"DELETE /api/business/expenses/{expense_id:int}", nullptr, 403, 403},
      {"DELETE /api/business/expenses/{expense_id:int}", nullptr, 404, 403, Sent::kNorth},
      {"GET /api/business/payables", nullptr, 403, 403},
      {"POST /api/business/payables",
       {{"store_id", kStore}, {"supplier_id", supplier_}, {"concept", "Pedido"}, {"original_amount", "5"}}, 403, 403},
      {"POST /api/business/payables",
       {{"store_id", kStore}, {"supplier_id", supplier_}, {"concept", "Pedido"}, {"original_amount", "5"}}, 404, 403,
       Sent::kNorth},
      {"POST /api/business/payables/{payable_id:int}/payments", {{"amount", "1"}, {"payment_date", "2026-05-28"}},
       403, 403},
      {"POST /api/business/payables/{payable_id:int}/payments", {{"amount", "1"}, {"payment_date", "2026-05-28"}},
       404, 403, Sent::kNorth},
      {"GET /api/business/business-profile", nullptr, 403, 403},
      {"GET /api/business/business-profile", nullptr, 200, 200, Sent::kNorth},
      {"PUT /api/business/business-profile", {{"store_id", kStore}, {"address", "Calle"}}, 403, 403},
      {"GET /api/business/sale-discount-rule", nullptr, 403, 403},
      {"PUT /api/business/sale-discount-rule", {{"store_id", kStore}, {"minimum_total", "0"}}, 403, 403},
      {"PUT /api/business/goals", {{"store_id", kStore}, {"period_month", "2026-05"}, {"target_amount", "1"}}, 403,
       403},
      {"GET /api/business/losses", nullptr, 403, 403},
      {"POST /api/business/losses",
       {{"store_id", kStore}, {"product_id", product_}, {"quantity", "1"}, {"reason", "Robo"}, {"amount", "1"},
        {"loss_date", "2026-05-28"}},
       403, 403},
      // Sur's stock of the shared product is not Norte's to lose.
      {"POST /api/business/losses",
       {{"store_id", kStore}, {"product_id", product_}, {"quantity", "1"}, {"reason", "Robo"}, {"amount", "1"},
        {"loss_date", "2026-05-28"}},
       400, 403, Sent::kNorth},
      {"GET /api/business/reminders", nullptr, 403, 403},
      {"GET /api/business/reminders/missions", nullptr, 403, 403},
      {"POST /api/business/reminders",
       {{"store_id", kStore}, {"title", "Tarea"}, {"reminder_type", "tarea"}, {"due_at", "2099-01-01T08:00:00"}},
       403, 403},
      {"POST /api/business/reminders/{reminder_id:int}/complete", nullptr, 403, 403},
      {"POST /api/business/reminders/{reminder_id:int}/complete", nullptr, 404, 404, Sent::kNorth},
      {"DELETE /api/business/reminders/{reminder_id:int}", nullptr, 403, 403},
      {"DELETE /api/business/reminders/{reminder_id:int}", nullptr, 404, 403, Sent::kNorth},
  };

  // The router's own list of routes, each named "METHOD pattern" the same way the cases name them.
  std::set<std::string> routes;
  for (const auto& name : store_.router().route_names()) routes.insert(name.method + " " + name.pattern);
  std::set<std::string> covered;
  for (const auto& c : cases) {
    // A case that names no real route is reported, so a renamed route cannot leave a stale case
    // that passes.
    EXPECT_TRUE(routes.count(c.route)) << "no such route: " << c.route;
    covered.insert(c.route);
  }
  // Every route needs at least one case. Several cases for one route count once.
  for (const auto& route : routes) {
    EXPECT_TRUE(covered.count(route)) << route << " has no case here: add one that sends Sur's ids and store_id";
  }

  // Sur's snapshot is taken once before any request. Each request is then compared to it, so the
  // first request that changes Sur's rows is the one reported.
  const std::string before = south_rows();
  // Guards against a snapshot that checks nothing: the fixture's lot must be in it.
  ASSERT_NE(before.find("batch_number=L-SUR"), std::string::npos) << "the fixture's lot is among Sur's rows";
  // The cases run in table order, administrator first and then operator, on one shared database.
  // What a case creates or changes in Norte stays there for later cases, such as the category
  // deleted or the mode switched to retail.
  for (const auto& c : cases) {
    for (const auto& [who, token, expected] : {std::tuple{"administrator", north_admin_, c.admin},
                                               std::tuple{"operator", north_operator_, c.cashier}}) {
      // The trace names the caller, the route and the extra query, so a failure points to one row
      // of the table.
      SCOPED_TRACE(std::string(who) + " of Norte: " + c.route + " " + c.query);
      auto result = send(c, token);
      ASSERT_TRUE(result) << "no answer";
      EXPECT_EQ(result->status, expected) << result->body;
      // Routes whose answers belong to no store are exempt from the leak check only; their status
      // and Sur's snapshot are still checked.
      if (c.not_of_a_store.empty()) {
        const auto seen = south_seen(result->body);
        EXPECT_TRUE(seen.empty()) << "Sur shown: " << seen.front();
      }
      // The snapshot is taken after every single request, so even a change that a later request
      // would undo is caught.
      const std::string after = south_rows();
      EXPECT_EQ(after, before) << "Sur's rows changed";
    }
  }
}

// Adds Norte's own stock of 3 units, one Norte customer and one Norte sale of 800. It then checks
// that lists read without a store_id hold only Norte's rows and the rows of no store.
TEST_F(StoreIsolation, ListsWithoutAStoreShowTheCallersOwnRowsAndTheSharedOnes) {
  std::int64_t north_sale = 0;
  {
    auto s = store_.db().session();
    testing::insert_stock(*s, product_, north_, "3");
    s->execute(
        "INSERT INTO customers (store_id, full_name, status, credit_balance, has_discount, discount_percentage, "
        "discount_min_monthly_sales, created_at, updated_at) "
        "VALUES (?, 'Cliente Del Norte', 'activo', 0, FALSE, 0, 0, ?, ?)",
        {north_, core::utc_now(), core::utc_now()});
    // The sale is inserted with Sur's admin as the user, but under Norte's store; only its store
    // decides where it is listed.
    north_sale = testing::insert_sale(*s, {.store_id = north_, .user_id = store_.admin_id(), .total = "800"}).id;
    s->commit();
  }
  // Reads a list as Norte's administrator and keeps one member of each row; a failed request gives
  // an empty list.
  auto listed = [&](const std::string& path, const std::string& member) {
    auto result = store_.get(path, north_admin_);
    EXPECT_TRUE(result && result->status == 200) << path;
    std::vector<json> values;
    if (result) {
      for (const auto& row : json::parse(result->body)) values.push_back(row.at(member));
    }
    return values;
  };
  // Only Norte's stock row is listed, although Sur holds 97 units of the same product.
  EXPECT_EQ(listed("/api/inventory", "store_id"), std::vector<json>{north_});
  // The shared customer and Norte's customer are listed, in this order; Sur's own customer is not.
  EXPECT_EQ(listed("/api/customers", "full_name"), (std::vector<json>{"Cliente De Ambas Sedes", "Cliente Del Norte"}));
  EXPECT_EQ(listed("/api/sales", "id"), std::vector<json>{north_sale});
  // The shared product is listed for Norte, but with no price, because the only price is Sur's.
  EXPECT_EQ(listed("/api/products", "current_price"), std::vector<json>{nullptr}) << "Sur's own price is not Norte's";

  // Sur's people still see Sur's rows, its price included.
  const std::string south_admin = testing::ApiStore::bearer(store_.admin_id());
  // Sur's administrator lists the one product with Sur's price, exactly as inserted.
  auto products = json::parse(store_.get("/api/products", south_admin)->body);
  ASSERT_EQ(products.size(), 1u);
  EXPECT_EQ(products[0].at("current_price"), kSouthPrice);
  // Sur's three sales from SetUp: the cash sale and the two credit sales.
  EXPECT_EQ(json::parse(store_.get("/api/sales", south_admin)->body).size(), 3u);

  // The shared customer's history and payments in Norte see Norte's sales only.
  const std::string shared = "/api/customers/" + std::to_string(shared_customer_);
  auto history = json::parse(store_.get(shared + "/history", north_admin_)->body);
  // The shared customer owes 5000 in Sur, yet Norte's history shows no sales and a pending balance
  // of "0.00".
  EXPECT_EQ(history.at("sales"), json::array());
  EXPECT_EQ(history.at("pending_balance"), "0.00");
  // A payment of 1000 taken in Norte is accepted, and its record must carry Norte's store_id.
  ASSERT_EQ(store_.post(shared + "/payments", north_admin_, R"({"amount":"1000"})")->status, 200);
  auto s = store_.db().session();
  EXPECT_EQ(*s->scalar_int("SELECT store_id FROM customer_payment_records WHERE customer_id = ?", {shared_customer_}),
            north_)
      << "a payment taken in Norte is Norte's";
}

// Makes five edits of the shared catalogue as Norte's administrator. After each one, the newest
// audit record of that action must name that administrator and Norte.
TEST_F(StoreIsolation, EveryEditOfTheSharedCatalogueIsAuditedWithItsEditor) {
  const std::string product = "/api/products/" + std::to_string(product_);
  struct Case {
    std::string action;
    std::function<int()> send;
    int status;
  };
  // Each entry holds the action expected in the audit log, a call that makes the edit, and the
  // status that call must return.
  const Case cases[] = {
      {"product.update", [&] { return store_.patch(product, north_admin_, R"({"name":"Agua del Norte"})")->status; },
       200},
      {"product.create", [&] { return store_.post("/api/products", north_admin_, R"({"sku":"N-1","name":"Pan"})")->status; },
       201},
      {"product.price",
       [&] {
         return store_.post("/api/products/prices", north_admin_,
                            json({{"product_id", product_}, {"store_id", north_}, {"price", "900"}}).dump())
             ->status;
       },
       201},
      {"category.create", [&] { return store_.post("/api/products/categories", north_admin_, R"({"name":"Panes"})")->status; },
       201},
      {"category.delete",
       [&] { return store_.del("/api/products/categories/" + std::to_string(category_), north_admin_)->status; }, 204},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.action);
    // ASSERT stops at the first edit that fails, so the audit lookup never runs for a request that
    // was refused.
    ASSERT_EQ(c.send(), c.status);
    auto s = store_.db().session();
    // Newest first, so an older record of the same action cannot satisfy the check.
    auto row = s->query_one("SELECT user_id, store_id FROM audit_logs WHERE action = ? ORDER BY id DESC", {c.action});
    ASSERT_TRUE(row) << "no audit record";
    EXPECT_EQ(row->optional_int("user_id"), north_admin_id_);
    EXPECT_EQ(row->optional_int("store_id"), north_);
  }
  // Norte's own price is what Norte reads; Sur keeps its own.
  EXPECT_EQ(json::parse(store_.get(product, north_admin_)->body).at("current_price"), "900.00");
  EXPECT_EQ(json::parse(store_.get(product, testing::ApiStore::bearer(store_.admin_id()))->body).at("current_price"),
            kSouthPrice);
}

// Reads Sur's cash sale receipt four ways. A Norte token gets 404 and a Sur token gets 200. With
// no token, or with a token that is not valid, the request is answered with 200, as the case
// labels give it for this machine.
TEST_F(StoreIsolation, ReceiptsFollowTheTokensStoreAndThisMachineKeepsItsRule) {
  const std::string path = "/api/sales/" + std::to_string(sale_) + "/receipt";
  struct Case {
    const char* who;
    std::string authorization;
    int status;
  };
  // Each entry holds a caller label, the Authorization value sent (empty for none), and the
  // expected status.
  const Case cases[] = {
      {"a token of Norte", north_operator_, 404},
      {"a token of Sur", testing::ApiStore::bearer(store_.operator_id()), 200},
      {"this machine without a token", "", 200},
      {"this machine with a token that is no longer valid", "Bearer no.es.valido", 200},
  };
  for (const auto& c : cases) {
    auto result = store_.get(path, c.authorization);
    ASSERT_TRUE(result) << c.who;
    EXPECT_EQ(result->status, c.status) << c.who << ": " << result->body;
    // On a 200 answer the receipt must also carry the sale's receipt number, so a blank page does
    // not pass.
    if (c.status == 200) EXPECT_NE(result->body.find(receipt_number(sale_)), std::string::npos) << c.who;
  }
}

}  // namespace
}  // namespace tikro::api
