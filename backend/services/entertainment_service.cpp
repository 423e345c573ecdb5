/*
 * Handles the entertainment side of a venue's table accounts: bundles (store-scoped JSON
 * configurations of products sold by units, with a pricing rule and an optional picture) and
 * rounds of items added to an account. A round is confirmed by resolving its items to prices and
 * product quantities, checking stock against inventory, expiration lots and what the account's
 * lines already hold, storing the round, consuming stock and bumping the account's revision.
 * Cancelling reverses the round's movements. At checkout, sale_items turns confirmed rounds into
 * sale items and link_sale ties the created sale details and movements back to them. Writes go
 * through VenueService authorization and commit their own work.
 */
#include "backend/services/entertainment_service.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <utility>

#include "backend/core/digest.hpp"
#include "backend/core/encoding.hpp"
#include "backend/core/error.hpp"
#include "backend/core/money.hpp"
#include "backend/database/batch.hpp"
#include "backend/services/audit.hpp"
#include "backend/services/image_storage.hpp"
#include "backend/services/inventory_journal.hpp"
#include "backend/services/inventory_service.hpp"
#include "backend/services/product_image.hpp"
#include "backend/services/stock_rules.hpp"

namespace tikro::services {

using core::Decimal;
using core::refuse;
using nlohmann::json;

namespace {

// Refusals raised with this hint carry HTTP status 409.
constexpr core::RefusalHint kConflict{.status = 409};
// Every round query selects these columns so round_from_row finds each one.
constexpr std::string_view kRoundColumns =
    "id, account_id, number, request_id, request_hash, user_id, user_name, created_at, status, source_id, items";

// Items are stored as JSON text; json::parse throws if it does not parse.
Round round_from_row(const db::Row& row) {
  Round r;
  r.id = row.get_int("id");
  r.account_id = row.get_int("account_id");
  r.number = row.get_int("number");
  r.request_id = row.get_text("request_id");
  r.request_hash = row.get_text("request_hash");
  r.user_id = row.get_int("user_id");
  r.user_name = row.get_text("user_name");
  r.created_at = row.get_datetime("created_at");
  r.status = row.get_text("status");
  r.source_id = row.optional_int("source_id");
  r.items = json::parse(row.get_text("items"));
  return r;
}

std::vector<db::Param> id_params(const std::vector<std::int64_t>& ids) {
  return std::vector<db::Param>(ids.begin(), ids.end());
}

// Totals are stored as decimal strings, so reading them back loses no precision.
Decimal item_total(const json& item) { return Decimal::from_string(item.at("total").get<std::string>()); }

// Movement ids are written when a round is confirmed. An item without the key yields none.
std::vector<std::int64_t> item_movements(const json& item) {
  std::vector<std::int64_t> ids;
  if (auto it = item.find("movements"); it != item.end()) {
    for (const auto& id : *it) ids.push_back(id.get<std::int64_t>());
  }
  return ids;
}

// Which of the rounds' stock movements were given back.
std::set<std::int64_t> reversed_movements(db::Session& session, const std::vector<Round>& rounds) {
  // Gathers every movement id of every round and asks with one IN query; with no movements no
  // query runs.
  std::vector<std::int64_t> movements;
  for (const auto& round : rounds) {
    for (const auto& item : round.items) {
      for (std::int64_t id : item_movements(item)) movements.push_back(id);
    }
  }
  std::set<std::int64_t> reversed;
  if (movements.empty()) return reversed;
  for (const auto& row : db::query_in(session, "SELECT movement_id FROM inventory_reversals WHERE movement_id IN (",
                                      ")", {}, id_params(movements))) {
    reversed.insert(row.get_int("movement_id"));
  }
  return reversed;
}

// The configuration's keys after {id, store_id}.
BundleRecord bundle_record(std::int64_t id, std::int64_t store_id, const json& configuration) {
  BundleRecord record = {{"id", id}, {"store_id", store_id}};
  for (const auto& [key, value] : configuration.items()) record[key] = value;
  return record;
}

// Store 3 and bundle 7 give "<folder>/canasta.3.7.". upload_bundle_image uses the prefix to
// recognize the bundle's own files.
std::string picture_prefix(std::int64_t store_id, std::int64_t bundle_id) {
  return std::string(kImageFolderName) + "/canasta." + std::to_string(store_id) + "." + std::to_string(bundle_id) +
         ".";
}

}  // namespace

// ordered_json keeps insertion order, so equal requests dump to equal text and hash alike. The
// hash covers the request id, the source round and each item's kind, source and quantity in order;
// the revision is left out.
std::string round_request_hash(const RoundInput& input) {
  nlohmann::ordered_json request;
  request["request_id"] = input.request_id;
  request["source_id"] = input.source_id ? nlohmann::ordered_json(*input.source_id) : nlohmann::ordered_json();
  request["items"] = nlohmann::ordered_json::array();
  for (const auto& item : input.items) {
    nlohmann::ordered_json entry;
    entry["kind"] = item.kind;
    entry["source_id"] = item.source_id;
    entry["quantity"] = item.quantity;
    request["items"].push_back(std::move(entry));
  }
  return core::hex_encode(core::sha256(request.dump()));
}

// Removal errors go into the ignored error_code, and anything resolve_image throws is swallowed,
// so callers can use this during cleanup.
void remove_bundle_picture(const std::string& location) noexcept {
  try {
    std::error_code ignored;
    std::filesystem::remove(resolve_image(location), ignored);
  } catch (...) {
  }
}

// A product as the unit rule reads it.
struct EntertainmentService::UnitProduct {
  // Built by unit_products; available_by_units decides from these fields whether the product can
  // be sold by units.
  std::int64_t id = 0;
  std::string name;
  std::string unit;
  bool active = false;
  bool bulk = false;
  bool controls_expiration = false;
  std::optional<Decimal> stock;  // none without a stock row in the store
  std::optional<Decimal> price;  // rounded to the quantum
};

// One round item with its prices and the products it takes.
struct EntertainmentService::ResolvedItem {
  // Built by resolve and read by check_stock and confirm_round.
  RoundItemInput input;
  std::string name;
  Decimal unit_price;
  json components = json::array();
  std::vector<std::pair<UnitProduct, std::int64_t>> takes;  // product, units for the whole item
};

EntertainmentService::EntertainmentService(VenueService& venue) : venue_(venue), session_(venue.session()) {}

// ---- Products by units ---------------------------------------------------------

std::map<std::int64_t, EntertainmentService::UnitProduct> EntertainmentService::unit_products(
    const std::vector<std::int64_t>& product_ids) {
  // The LEFT JOIN keeps products that have no inventory row in this store, with stock left empty.
  // Prices come from the venue, passed through venue_.amount; a product without a price keeps
  // price empty. Duplicate ids collapse in the map.
  std::map<std::int64_t, UnitProduct> products;
  if (product_ids.empty()) return products;
  for (const auto& row : db::query_in(session_, R"sql(
      SELECT p.id, p.name, p.unit, p.is_bulk, p.is_active, p.controls_expiration, i.quantity AS stock
      FROM products p LEFT JOIN inventory i ON i.product_id = p.id AND i.store_id = ?
      WHERE p.id IN ()sql",
                                      ")", {venue_.store_id()}, id_params(product_ids))) {
    UnitProduct p;
    p.id = row.get_int("id");
    p.name = row.get_text("name");
    p.unit = row.get_text("unit");
    p.active = row.get_bool("is_active");
    p.bulk = row.get_bool("is_bulk");
    p.controls_expiration = row.get_bool("controls_expiration");
    p.stock = row.optional_decimal("stock", core::kQuantityScale);
    products.emplace(p.id, std::move(p));
  }
  for (const auto& [id, price] : venue_.prices_of(product_ids)) {
    if (auto it = products.find(id); it != products.end()) it->second.price = venue_.amount(price);
  }
  return products;
}

// Refused when the product is missing, inactive, has no stock row in this store, is not
// unit-measured, or is bulk. The price is checked afterwards. The reference points into the
// caller's map.
const EntertainmentService::UnitProduct& EntertainmentService::available_by_units(
    const std::map<std::int64_t, UnitProduct>& products, std::int64_t product_id) {
  auto it = products.find(product_id);
  if (it == products.end() || !it->second.active || !it->second.stock || it->second.unit != kUnitProduct ||
      it->second.bulk) {
    refuse("Producto #" + std::to_string(product_id) + " no disponible por unidades en esta tienda.", kConflict);
  }
  if (!it->second.price) refuse(it->second.name + ": no tiene precio vigente.", kConflict);
  return it->second;
}

// ---- Bundles -------------------------------------------------------------------

json EntertainmentService::bundle_configuration(std::int64_t bundle_id) {
  // Filtered by the venue's store, so another store's bundle id reads as not found.
  auto text = session_.scalar_text("SELECT configuration FROM entertainment_bundles WHERE id = ? AND store_id = ?",
                                   {bundle_id, venue_.store_id()});
  if (!text) refuse(kBundleNotFound);
  return json::parse(*text);
}

// Requires only read permission; each configuration is merged into a record after its id and
// store_id.
std::vector<BundleRecord> EntertainmentService::bundles() {
  venue_.authorize(false);
  std::vector<BundleRecord> out;
  for (const auto& row : session_.query(
           "SELECT id, store_id, configuration FROM entertainment_bundles WHERE store_id = ? ORDER BY id",
           {venue_.store_id()})) {
    out.push_back(bundle_record(row.get_int("id"), row.get_int("store_id"), json::parse(row.get_text("configuration"))));
  }
  return out;
}

// Needs write permission. Every component and image product is checked before anything is written.
// An existing configuration is read first because the input carries no image_path and the stored
// one must be kept; every other key is replaced. The UPDATE has no store filter, but
// bundle_configuration has already refused a bundle of another store.
BundleRecord EntertainmentService::save_bundle(std::optional<std::int64_t> bundle_id, const BundleInput& input) {
  venue_.authorize(true);
  json previous;
  if (bundle_id) previous = bundle_configuration(*bundle_id);
  std::vector<std::int64_t> ids;
  for (const auto& component : input.components) ids.push_back(component.product_id);
  if (input.image_product_id) ids.push_back(*input.image_product_id);
  const auto products = unit_products(ids);
  for (std::int64_t id : ids) available_by_units(products, id);

  json configuration = {
      {"name", input.name},
      {"description", input.description},
      {"image_product_id", input.image_product_id ? json(*input.image_product_id) : json()},
      {"components", json::array()},
      {"pricing", input.pricing},
      {"price", input.price.to_string()},
      {"discount", input.discount.to_string()},
      {"available", input.available},
      {"starts_on", input.starts_on ? json(core::format_date(*input.starts_on)) : json()},
      {"ends_on", input.ends_on ? json(core::format_date(*input.ends_on)) : json()},
  };
  for (const auto& component : input.components) {
    configuration["components"].push_back({{"product_id", component.product_id}, {"quantity", component.quantity}});
  }
  if (previous.is_object() && previous.contains("image_path")) configuration["image_path"] = previous["image_path"];
  const std::string text = configuration.dump();
  std::int64_t id = 0;
  if (bundle_id) {
    id = *bundle_id;
    session_.execute("UPDATE entertainment_bundles SET configuration = ? WHERE id = ?", {text, id});
  } else {
    id = session_.insert_returning_id("INSERT INTO entertainment_bundles (store_id, configuration) VALUES (?, ?)",
                                      {venue_.store_id(), text});
  }
  add_audit(session_, "BUNDLE_CONFIGURED", "bundle", id, venue_.actor().user_id, venue_.store_id());
  session_.commit();
  return bundle_record(id, venue_.store_id(), configuration);
}

// Checks the bundle exists, then rolls back so the store is not held during the conversion.
// Afterwards it re-authorizes and rereads the bundle, since it may have changed or gone meanwhile.
// The file gets a random 16-byte hex name, so it never overwrites the current picture.
BundlePictureChange EntertainmentService::upload_bundle_image(std::int64_t bundle_id, std::string_view upload) {
  venue_.authorize(true);
  bundle_configuration(bundle_id);
  // The conversion may take a while: the store is not held meanwhile (nothing
  // was written yet); the bundle is looked up again under the lock below.
  session_.rollback();
  std::string webp;
  try {
    webp = prepare_webp(upload);
  } catch (const core::ServiceError& error) {
    // Size and format errors become kBundleImageInvalid; any other ServiceError propagates.
    if (error.code() == kImageTooLarge || error.code() == kInvalidProductImage) refuse(kBundleImageInvalid);
    throw;
  }
  venue_.authorize(true);
  json configuration = bundle_configuration(bundle_id);
  const std::string prefix = picture_prefix(venue_.store_id(), bundle_id);
  const std::string location = prefix + core::hex_encode(core::random_bytes(16)) + ".webp";
  try {
    write_image(location, webp);
  } catch (const core::ServiceError&) {
    refuse(kBundleImageInvalid);  // a location outside the picture folder
  } catch (const std::system_error&) {
    refuse(kBundleImageNotSaved);
  }
  std::optional<std::string> previous;
  if (auto it = configuration.find("image_path"); it != configuration.end() && it->is_string()) {
    previous = it->get<std::string>();
  }
  // The file is written before the row. If the update or commit fails, the new file is removed so
  // no unreferenced picture stays behind.
  try {
    configuration["image_path"] = location;
    session_.execute("UPDATE entertainment_bundles SET configuration = ? WHERE id = ?",
                     {configuration.dump(), bundle_id});
    add_audit(session_, "BUNDLE_IMAGE_UPDATED", "bundle", bundle_id, venue_.actor().user_id, venue_.store_id());
    session_.commit();
  } catch (...) {
    session_.rollback();
    remove_bundle_picture(location);
    throw;
  }
  // The old file is not deleted here. Its location is returned so the caller can remove it after
  // this commit.
  BundlePictureChange change{bundle_record(bundle_id, venue_.store_id(), configuration), std::nullopt};
  // Only this bundle's own earlier file is removed, never a path that some
  // other record might share.
  if (previous && previous->starts_with(prefix)) change.replaced_location = previous;
  return change;
}

// Read permission only. A location that cannot be resolved or a file that cannot be read both end
// as kBundleImageMissing.
std::string EntertainmentService::bundle_image(std::int64_t bundle_id) {
  venue_.authorize(false);
  const json configuration = bundle_configuration(bundle_id);
  auto it = configuration.find("image_path");
  if (it == configuration.end() || !it->is_string()) refuse(kBundleWithoutImage);
  std::optional<std::string> bytes;
  try {
    bytes = read_image(resolve_image(it->get<std::string>()));
  } catch (const core::ServiceError&) {
  } catch (const std::system_error&) {
  }
  if (!bytes) refuse(kBundleImageMissing);
  return *bytes;
}

// ---- Rounds: reading -----------------------------------------------------------

std::vector<Round> EntertainmentService::rounds(const TableAccount& account) {
  // All rounds of the account, cancelled ones included, in number order.
  std::vector<Round> out;
  for (const auto& row : session_.query("SELECT " + std::string(kRoundColumns) +
                                            " FROM entertainment_rounds WHERE account_id = ? ORDER BY number",
                                        {account.id})) {
    out.push_back(round_from_row(row));
  }
  return out;
}

// One query for all accounts plus one reversal query. Accounts without rounds are absent from the
// map. confirmed and confirmed_total count rounds whose stored status is confirmed, whether or not
// their movements were later given back.
std::map<std::int64_t, AccountRounds> EntertainmentService::rounds_of(const std::vector<std::int64_t>& account_ids) {
  std::map<std::int64_t, AccountRounds> out;
  if (account_ids.empty()) return out;
  std::vector<Round> all;
  for (const auto& row : db::query_in(session_,
                                      "SELECT " + std::string(kRoundColumns) +
                                          " FROM entertainment_rounds WHERE account_id IN (",
                                      ") ORDER BY account_id, number", {}, id_params(account_ids))) {
    all.push_back(round_from_row(row));
  }
  const std::set<std::int64_t> reversed = reversed_movements(session_, all);
  for (const auto& round : all) {
    AccountRounds& entry = out[round.account_id];
    entry.records.push_back(serialize(round, reversed));
    if (round.status == kRoundConfirmed) {
      ++entry.confirmed;
      for (const auto& item : round.items) entry.confirmed_total += item_total(item);
    }
  }
  return out;
}

// This overload runs its own reversal query for one round; rounds_of shares one query across many.
json EntertainmentService::serialize(const Round& round) {
  return serialize(round, reversed_movements(session_, {round}));
}

// The shown status is derived. A confirmed round with 4 movements, 1 of them reversed, shows
// "partially_refunded"; with all 4 reversed, "refunded"; with none, or with no movements, it stays
// as stored. Movement ids are dropped from the shown items, and the total sums every item whatever
// the status.
json EntertainmentService::serialize(const Round& round, const std::set<std::int64_t>& reversed) {
  std::string status = round.status;
  if (status == kRoundConfirmed) {
    std::size_t movements = 0, given_back = 0;
    for (const auto& item : round.items) {
      for (std::int64_t id : item_movements(item)) {
        ++movements;
        if (reversed.count(id)) ++given_back;
      }
    }
    if (given_back > 0) status = given_back == movements ? "refunded" : "partially_refunded";
  }
  json items = json::array();
  Decimal total;
  for (const auto& item : round.items) {
    json shown = item;
    shown.erase("movements");
    items.push_back(std::move(shown));
    total += item_total(item);
  }
  return {{"id", round.id},
          {"number", round.number},
          {"source_id", round.source_id ? json(*round.source_id) : json()},
          {"created_at", core::format_iso(round.created_at) + "Z"},
          {"user", round.user_name},
          {"status", status},
          {"items", std::move(items)},
          {"total", total.to_string()}};
}

// Zero when the account has no rounds; otherwise the confirmed total from rounds_of.
Decimal EntertainmentService::total(const TableAccount& account) {
  auto found = rounds_of({account.id});
  return found.count(account.id) ? found[account.id].confirmed_total : Decimal();
}

// ---- Rounds: confirming and cancelling -----------------------------------------

std::optional<Round> EntertainmentService::round_by_request(std::int64_t account_id, const std::string& request_id) {
  // Looks up an earlier round with the same request id; confirm_round uses it to repeat a request
  // without writing again.
  auto row = session_.query_one("SELECT " + std::string(kRoundColumns) +
                                    " FROM entertainment_rounds WHERE account_id = ? AND request_id = ?",
                                {account_id, request_id});
  if (!row) return std::nullopt;
  return round_from_row(*row);
}

// The first pass reads each bundle configuration once and collects every product id, so one
// unit_products call covers all items. The second pass prices each item and lists what it takes
// from stock, with bundle component quantities multiplied by the item's quantity.
std::vector<EntertainmentService::ResolvedItem> EntertainmentService::resolve(const RoundInput& input) {
  // Every product any item needs, read at once.
  std::map<std::int64_t, json> bundles;
  std::vector<std::int64_t> product_ids;
  for (const auto& item : input.items) {
    if (item.kind == kRoundItemBundle) {
      if (!bundles.count(item.source_id)) bundles[item.source_id] = bundle_configuration(item.source_id);
      for (const auto& component : bundles[item.source_id].at("components")) {
        product_ids.push_back(component.at("product_id").get<std::int64_t>());
      }
    } else {
      product_ids.push_back(item.source_id);
    }
  }
  const auto products = unit_products(product_ids);
  // ISO text, so it can be compared with a bundle's starts_on and ends_on as strings.
  const std::string today = core::format_date(core::local_today());
  std::vector<ResolvedItem> resolved;
  for (const auto& item : input.items) {
    ResolvedItem r{item, "", Decimal(), json::array(), {}};
    if (item.kind == kRoundItemProduct) {
      const UnitProduct& product = available_by_units(products, item.source_id);
      r.name = product.name;
      r.unit_price = *product.price;
      r.components.push_back({{"product_id", product.id},
                              {"name", product.name},
                              {"quantity", item.quantity},
                              {"unit_price", product.price->to_string()}});
      r.takes.emplace_back(product, item.quantity);
    } else {
      const json& bundle = bundles.at(item.source_id);
      r.name = bundle.at("name").get<std::string>();
      const auto date_text = [&](const char* key) {
        return bundle.contains(key) && bundle.at(key).is_string() ? bundle.at(key).get<std::string>() : std::string();
      };
      const std::string starts = date_text("starts_on");
      const std::string ends = date_text("ends_on");
      // ISO dates compare as text.
      if (!bundle.value("available", true) || (!starts.empty() && today < starts) ||
          (!ends.empty() && today > ends)) {
        refuse(r.name + ": no disponible o fuera de vigencia.", kConflict);
      }
      Decimal base;
      for (const auto& component : bundle.at("components")) {
        const auto quantity = component.at("quantity").get<std::int64_t>();
        const UnitProduct& product = available_by_units(products, component.at("product_id").get<std::int64_t>());
        r.components.push_back({{"product_id", product.id},
                                {"name", product.name},
                                {"quantity", quantity * item.quantity},
                                {"unit_price", product.price->to_string()}});
        r.takes.emplace_back(product, quantity * item.quantity);
        base += *product.price * Decimal::from_int(quantity);
      }
      // "fixed" takes the configured price, "percentage" discounts the sum of the components, and
      // anything else keeps the plain sum. A sum of 20.00 with discount 15 gives 20.00 × 85 / 100
      // = 17.00, rounded half up.
      const std::string pricing = bundle.value("pricing", std::string("sum"));
      if (pricing == "fixed") {
        base = Decimal::from_string(bundle.at("price").get<std::string>());
      } else if (pricing == "percentage") {
        const Decimal discount = Decimal::from_string(bundle.at("discount").get<std::string>());
        base = base * (Decimal::from_int(100) - discount);
        base = base.divide(Decimal::from_int(100), base.scale() + 2, core::Rounding::HalfUp);
      }
      // Rounded by the venue the same way product prices are.
      r.unit_price = venue_.amount(base);
    }
    resolved.push_back(std::move(r));
  }
  return resolved;
}

// Adds up each product's need across all items, so a product sold alone and also inside a bundle
// counts once with both quantities. order keeps first appearance for the message. The pointers
// point into items' takes and are valid while items lives.
void EntertainmentService::check_stock(const TableAccount& account, const std::vector<ResolvedItem>& items) {
  std::vector<const UnitProduct*> order;
  std::map<std::int64_t, std::int64_t> need;
  for (const auto& item : items) {
    for (const auto& [product, units] : item.takes) {
      if (!need.count(product.id)) order.push_back(&product);
      need[product.id] += units;
    }
  }
  std::vector<std::int64_t> ids;
  for (const auto* product : order) ids.push_back(product->id);
  std::map<std::int64_t, Decimal> lots;
  for (const auto& row : db::query_in(session_,
                                      "SELECT product_id, quantity FROM inventory_expirations WHERE store_id = ? AND "
                                      "quantity > 0 AND product_id IN (",
                                      ")", {venue_.store_id()}, id_params(ids))) {
    lots[row.get_int("product_id")] += row.get_decimal("quantity", core::kQuantityScale);
  }
  std::map<std::int64_t, Decimal> promised;
  for (const auto& row : db::query_in(session_,
                                      "SELECT product_id, quantity FROM table_account_lines WHERE account_id = ? AND "
                                      "product_id IN (",
                                      ")", {account.id}, id_params(ids))) {
    promised[row.get_int("product_id")] += row.get_decimal("quantity", core::kQuantityScale);
  }
  std::string notes;
  for (const auto* product : order) {
    // With stock 10, lots summing 6 (expiration controlled), 2 already on the account's lines and
    // 5 needed, available is min(10, 6) − 2 = 4, so the product is reported. Every shortage goes
    // into one refusal.
    Decimal available = product->stock.value_or(Decimal(0, core::kQuantityScale));
    if (product->controls_expiration) available = std::min(available, lots[product->id]);
    available -= promised[product->id];
    const Decimal wanted = Decimal::from_int(need[product->id]);
    if (available >= wanted) continue;
    if (!notes.empty()) notes += "; ";
    notes += product->name + ": requiere " + std::to_string(need[product->id]) + ", disponible " +
             (available.sign() > 0 ? available.to_fixed(core::kQuantityScale) : std::string("0"));
  }
  if (!notes.empty()) refuse("Faltan componentes: " + notes, kConflict);
}

// Repeats are idempotent. A known request id with the same hash returns the current account
// unchanged; with a different hash it is refused. A new request is checked against the revision,
// its source round must belong to this account, and stock is checked before any write.
AccountRecord EntertainmentService::confirm_round(std::int64_t account_id, const RoundInput& input) {
  venue_.authorize(true);
  TableAccount account = venue_.account(account_id);
  const std::string hash = round_request_hash(input);
  if (auto earlier = round_by_request(account.id, input.request_id)) {
    if (earlier->request_hash != hash) refuse(kRoundRequestReused);
    return venue_.serialize(account);
  }
  venue_.check_revision(account, input.revision);
  if (input.source_id && !session_.query_one("SELECT 1 FROM entertainment_rounds WHERE id = ? AND account_id = ?",
                                             {*input.source_id, account.id})) {
    refuse(kRoundSourceNotOfAccount);
  }
  std::vector<ResolvedItem> items = resolve(input);
  check_stock(account, items);

  // Counts cancelled rounds too: with 3 earlier rounds the new one is number 4.
  const std::int64_t number =
      *session_.scalar_int("SELECT count(*) FROM entertainment_rounds WHERE account_id = ?", {account.id}) + 1;
  const auto full_name = session_.scalar_text("SELECT full_name FROM users WHERE id = ?", {venue_.actor().user_id});
  const std::string user_name = full_name && !full_name->empty()
                                    ? *full_name
                                    : "Usuario " + std::to_string(venue_.actor().user_id);
  const core::UtcTime now = core::utc_now();
  // Inserted with empty items first, so the stock reason "Ronda <id>" can name it. The items with
  // their movement ids are written once stock has been consumed.
  const std::int64_t round_id = session_.insert_returning_id(R"sql(
      INSERT INTO entertainment_rounds (account_id, number, request_id, request_hash, user_id, user_name, created_at,
                                        status, source_id, items)
      VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?))sql",
                                                             {account.id, number, input.request_id, hash,
                                                              venue_.actor().user_id, user_name, now, kRoundConfirmed,
                                                              input.source_id, std::string("[]")});
  InventoryService inventory(session_);
  const std::string reason = "Ronda " + std::to_string(round_id);
  json stored = json::array();
  std::vector<std::int64_t> all_movements;
  for (const auto& item : items) {
    json movements = json::array();
    for (const auto& [product, units] : item.takes) {
      for (std::int64_t id : inventory.consume(StockProduct{product.id, product.unit, product.controls_expiration},
                                               venue_.store_id(), Decimal::from_int(units), std::nullopt, reason)) {
        movements.push_back(id);
        all_movements.push_back(id);
      }
    }
    if (item.input.kind == kRoundItemBundle) {
      add_audit(session_, "BUNDLE_ADDED", "round", round_id, venue_.actor().user_id, venue_.store_id(),
                {{"bundle_id", item.input.source_id}, {"quantity", item.input.quantity}});
    }
    // The total is stored as unit price × quantity, e.g. 17.00 × 3 = 51.00. rounds_of and
    // serialize read it back from here.
    stored.push_back({{"kind", item.input.kind},
                      {"source_id", item.input.source_id},
                      {"quantity", item.input.quantity},
                      {"name", item.name},
                      {"unit_price", item.unit_price.to_string()},
                      {"total", (item.unit_price * Decimal::from_int(item.input.quantity)).to_string()},
                      {"components", item.components},
                      {"movements", std::move(movements)}});
  }
  session_.execute("UPDATE entertainment_rounds SET items = ? WHERE id = ?", {stored.dump(), round_id});
  // Movements are queued only after the round's items reference them.
  for (std::int64_t id : all_movements) inventory.enqueue_movement(*load_movement(session_, id));
  // Compare-and-set on the revision: if another writer bumped it after check_revision, no row
  // matches and the round is refused.
  if (session_.execute("UPDATE table_accounts SET revision = revision + 1, updated_at = ? WHERE id = ? AND "
                       "revision = ?",
                       {now, account.id, input.revision}) != 1) {
    refuse(kVenueRevisionChanged);
  }
  add_audit(session_, "ROUND_CREATED", "round", round_id, venue_.actor().user_id, venue_.store_id());
  if (input.source_id) {
    add_audit(session_, "ROUND_REPEATED", "round", round_id, venue_.actor().user_id, venue_.store_id(),
              {{"source_id", *input.source_id}});
  }
  // Serialized inside the same transaction, so the record already shows the new round and
  // revision.
  AccountRecord record = venue_.serialize(venue_.account(account.id));
  session_.commit();
  return record;
}

// The round must belong to the account and still be confirmed, and the revision must match. Each
// item's movements are reversed with a reason that includes the caller's text. The status becomes
// cancelled and the revision is bumped by compare-and-set, as in confirm_round.
AccountRecord EntertainmentService::cancel_round(std::int64_t account_id, std::int64_t round_id,
                                                 const RoundCancel& cancel) {
  venue_.authorize(true);
  TableAccount account = venue_.account(account_id);
  auto row = session_.query_one("SELECT " + std::string(kRoundColumns) +
                                    " FROM entertainment_rounds WHERE id = ? AND account_id = ?",
                                {round_id, account.id});
  if (!row) refuse(kRoundNotFound);
  const Round round = round_from_row(*row);
  venue_.check_revision(account, cancel.revision);
  if (round.status != kRoundConfirmed) refuse(kRoundAlreadyCancelled);
  InventoryService inventory(session_);
  const std::string reason = "Anulacion ronda " + std::to_string(round.id) + ": " + cancel.reason;
  for (const auto& item : round.items) {
    inventory.reverse_movements(item_movements(item), venue_.store_id(), reason);
    if (item.at("kind").get<std::string>() == kRoundItemBundle) {
      add_audit(session_, "BUNDLE_CANCELLED", "round", round.id, venue_.actor().user_id, venue_.store_id(),
                {{"bundle_id", item.at("source_id")}, {"reason", cancel.reason}});
    }
  }
  const core::UtcTime now = core::utc_now();
  session_.execute("UPDATE entertainment_rounds SET status = ? WHERE id = ?", {kRoundCancelled, round.id});
  if (session_.execute("UPDATE table_accounts SET revision = revision + 1, updated_at = ? WHERE id = ? AND "
                       "revision = ?",
                       {now, account.id, cancel.revision}) != 1) {
    refuse(kVenueRevisionChanged);
  }
  add_audit(session_, "ROUND_CANCELLED", "round", round.id, venue_.actor().user_id, venue_.store_id(),
            {{"reason", cancel.reason}});
  AccountRecord record = venue_.serialize(venue_.account(account.id));
  session_.commit();
  return record;
}

// ---- Checkout ------------------------------------------------------------------

RoundSaleItems EntertainmentService::sale_items(const TableAccount& account) {
  // Confirmed rounds in number order. A product item sells the product itself. A bundle item gets
  // a service product coded RONDA-<round id>-<index> and labelled "R<number>: <name>", which is
  // also collected in service_product_ids. Quantity and unit price come from the stored item, so
  // checkout charges the prices from confirmation.
  RoundSaleItems out;
  for (const Round& round : rounds(account)) {
    if (round.status != kRoundConfirmed) continue;
    for (std::size_t index = 0; index < round.items.size(); ++index) {
      const json& item = round.items[index];
      std::int64_t product_id = item.at("source_id").get<std::int64_t>();
      if (item.at("kind").get<std::string>() == kRoundItemBundle) {
        product_id = create_service_product(
            session_, "RONDA-" + std::to_string(round.id) + "-" + std::to_string(index),
            "R" + std::to_string(round.number) + ": " + item.at("name").get<std::string>());
        out.service_product_ids.insert(product_id);
      }
      SaleItemCreate sale_item;
      sale_item.product_id = product_id;
      sale_item.quantity = Decimal::from_int(item.at("quantity").get<std::int64_t>());
      sale_item.unit_price = Decimal::from_string(item.at("unit_price").get<std::string>());
      // The link stores the item's position in this list with its round and index, so link_sale
      // can find the matching sale detail.
      out.links.push_back(RoundSaleLink{out.items.size(), round.id, index});
      out.items.push_back(std::move(sale_item));
    }
  }
  return out;
}

// Takes the sale's details in id order and pairs link.position, shifted by offset, with them. With
// offset 2, position 0 maps to the third detail; details.at throws if there are too few. Each
// round's items are parsed once. The item's movement rows are stamped with the sale id.
void EntertainmentService::link_sale(const Sale& sale, const std::vector<RoundSaleLink>& links, std::size_t offset) {
  if (links.empty()) return;
  std::vector<std::int64_t> details;
  for (const auto& row : session_.query("SELECT id FROM sale_details WHERE sale_id = ? ORDER BY id", {sale.id})) {
    details.push_back(row.get_int("id"));
  }
  std::map<std::int64_t, json> items;
  for (const auto& link : links) {
    if (!items.count(link.round_id)) {
      items[link.round_id] =
          json::parse(*session_.scalar_text("SELECT items FROM entertainment_rounds WHERE id = ?", {link.round_id}));
    }
    const std::int64_t detail = details.at(offset + link.position);
    session_.execute("INSERT INTO round_sale_items (sale_detail_id, round_id, item_index) VALUES (?, ?, ?)",
                     {detail, link.round_id, static_cast<std::int64_t>(link.item_index)});
    const auto movements = item_movements(items[link.round_id].at(link.item_index));
    if (!movements.empty()) {
      db::query_in(session_, "UPDATE inventory_movements SET sale_id = ? WHERE id IN (", ")", {sale.id},
                   id_params(movements));
    }
  }
}

}  // namespace tikro::services
