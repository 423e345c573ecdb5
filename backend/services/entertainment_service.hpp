#pragma once
// Bundles (fixed sets of products sold at one price, "canastas") and the
// rounds served on a table account. A round takes its stock when it is
// confirmed, so the bar sees what left the shelf; cancelling it while the
// account is open gives that stock back movement by movement. At checkout
// the confirmed rounds become sale lines that move no more stock, and each
// line is linked to the round item it paid.
//
// An EntertainmentService works on top of a VenueService: its user, store,
// gate, revision guard, prices and money rounding. Writing operations commit
// their own unit of work; sale_items and link_sale join the checkout's.
// Refusals are core::ServiceError whose code is the Spanish text the screens
// show; texts that carry values (a product's name, the missing stock) come
// with their status as a hint.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "backend/core/clock.hpp"
#include "backend/core/decimal.hpp"
#include "backend/services/sales_service.hpp"
#include "backend/services/venue_service.hpp"

namespace tikro::services {

// ---- Refusals -------------------------------------------------------------------

// 400
inline constexpr std::string_view kBundleImageInvalid = "Usa una imagen PNG, JPG o WebP de hasta 8 MB.";
// 404
inline constexpr std::string_view kBundleNotFound = "Canasta no encontrada en esta tienda.";
inline constexpr std::string_view kBundleWithoutImage = "La canasta no tiene imagen.";
inline constexpr std::string_view kBundleImageMissing = "Imagen de canasta no encontrada.";
inline constexpr std::string_view kRoundSourceNotOfAccount = "La ronda original no pertenece a esta cuenta.";
inline constexpr std::string_view kRoundNotFound = "Ronda no encontrada.";
// 409
inline constexpr std::string_view kRoundRequestReused = "La solicitud ya existe con otros datos.";
inline constexpr std::string_view kRoundAlreadyCancelled = "La ronda ya fue anulada.";
// 500
inline constexpr std::string_view kBundleImageNotSaved = "No se pudo guardar la imagen de la canasta.";
// Texts with values (409, sent with their status as a hint):
//   "Producto #{id} no disponible por unidades en esta tienda."
//   "{product name}: no tiene precio vigente."
//   "{bundle name}: no disponible o fuera de vigencia."
//   "Faltan componentes: {product}: requiere {need}, disponible {available}; ..."

// Validation texts of the request records (422).
inline constexpr std::string_view kBundleRepeatedComponent = "No repitas componentes.";
inline constexpr std::string_view kBundleFixedPriceRequired = "El precio fijo debe ser positivo.";
inline constexpr std::string_view kBundleWrongValidity = "Vigencia incorrecta.";

inline constexpr std::string_view kRoundConfirmed = "confirmed";
inline constexpr std::string_view kRoundCancelled = "cancelled";
inline constexpr std::string_view kRoundItemProduct = "product";
inline constexpr std::string_view kRoundItemBundle = "bundle";
inline constexpr std::string_view kDefaultRoundCancelReason = "Anulada desde la cuenta";

// ---- Records -------------------------------------------------------------------

struct BundleComponent {
  std::int64_t product_id = 0;
  std::int64_t quantity = 1;
};

struct BundleInput {
  std::string name;
  std::string description;
  std::optional<std::int64_t> image_product_id;
  std::vector<BundleComponent> components;
  std::string pricing = "sum";  // "sum", "fixed" or "percentage"
  core::Decimal price;          // the price of "fixed"
  core::Decimal discount;       // the percentage of "percentage"
  bool available = true;
  std::optional<core::Date> starts_on;
  std::optional<core::Date> ends_on;
};

// {id, store_id, the configuration's keys...}
using BundleRecord = nlohmann::json;

// A picture stored for a bundle, and the file it replaced when that file
// was this bundle's own (to be removed once the change is committed).
struct BundlePictureChange {
  BundleRecord bundle;
  std::optional<std::string> replaced_location;
};

struct RoundItemInput {
  std::string kind;  // "product" or "bundle"
  std::int64_t source_id = 0;
  std::int64_t quantity = 1;
};

// Items are merged by (kind, source_id) before they get here.
struct RoundInput {
  std::int64_t revision = 1;
  std::string request_id;  // canonical lowercase UUID text
  std::optional<std::int64_t> source_id;
  std::vector<RoundItemInput> items;
};

struct RoundCancel {
  std::int64_t revision = 1;
  std::string reason = std::string(kDefaultRoundCancelReason);
};

struct Round {
  std::int64_t id = 0;
  std::int64_t account_id = 0;
  std::int64_t number = 0;
  std::string request_id;
  std::string request_hash;
  std::int64_t user_id = 0;
  std::string user_name;
  core::UtcTime created_at{};
  std::string status;
  std::optional<std::int64_t> source_id;
  nlohmann::json items;  // as stored, stock movements included
};

// The rounds of one account as its record shows them.
struct AccountRounds {
  nlohmann::json records = nlohmann::json::array();  // round records in number order
  core::Decimal confirmed_total;                     // item totals of the confirmed rounds
  std::size_t confirmed = 0;                         // how many rounds are confirmed
};

// Which round item a sale item pays: its position among the round items
// handed to the sale.
struct RoundSaleLink {
  std::size_t position = 0;
  std::int64_t round_id = 0;
  std::size_t item_index = 0;
};

struct RoundSaleItems {
  std::vector<SaleItemCreate> items;
  std::set<std::int64_t> service_product_ids;  // the bundles' own products: they move no stock
  std::vector<RoundSaleLink> links;
};

// The request hash of a round: lowercase hexadecimal SHA-256 of the compact
// JSON {"request_id", "source_id", "items": [{"kind", "source_id",
// "quantity"}]} in exactly that key order.
std::string round_request_hash(const RoundInput& input);

class EntertainmentService {
 public:
  explicit EntertainmentService(VenueService& venue);

  // ---- Bundles.
  std::vector<BundleRecord> bundles();
  BundleRecord save_bundle(std::optional<std::int64_t> bundle_id, const BundleInput& input);
  // Converts the upload, writes the new file and stores its location;
  // commits. The replaced file is left for the caller to remove after the
  // commit (remove_bundle_picture).
  BundlePictureChange upload_bundle_image(std::int64_t bundle_id, std::string_view upload);
  std::string bundle_image(std::int64_t bundle_id);

  // ---- Rounds of an account.
  AccountRecord confirm_round(std::int64_t account_id, const RoundInput& input);
  AccountRecord cancel_round(std::int64_t account_id, std::int64_t round_id, const RoundCancel& cancel);

  // ---- For the account record and the checkout (a passed gate).
  std::vector<Round> rounds(const TableAccount& account);  // number order, all statuses
  // The rounds of many accounts, reading each kind of row once.
  std::map<std::int64_t, AccountRounds> rounds_of(const std::vector<std::int64_t>& account_ids);
  nlohmann::json serialize(const Round& round);
  core::Decimal total(const TableAccount& account);
  // The confirmed rounds' items as sale items; creates the bundles' own
  // products (not committed).
  RoundSaleItems sale_items(const TableAccount& account);
  // Records which detail row of the sale paid which round item (the row at
  // offset + position) and names the sale on the item's stock movements.
  void link_sale(const Sale& sale, const std::vector<RoundSaleLink>& links, std::size_t offset);

 private:
  struct ResolvedItem;
  struct UnitProduct;
  nlohmann::json serialize(const Round& round, const std::set<std::int64_t>& reversed);
  std::map<std::int64_t, UnitProduct> unit_products(const std::vector<std::int64_t>& product_ids);
  const UnitProduct& available_by_units(const std::map<std::int64_t, UnitProduct>& products,
                                        std::int64_t product_id);
  nlohmann::json bundle_configuration(std::int64_t bundle_id);
  std::vector<ResolvedItem> resolve(const RoundInput& input);
  void check_stock(const TableAccount& account, const std::vector<ResolvedItem>& items);
  std::optional<Round> round_by_request(std::int64_t account_id, const std::string& request_id);

  VenueService& venue_;
  db::Session& session_;
};

// Removes a bundle's replaced picture file; failures are ignored (the new
// picture is already kept).
void remove_bundle_picture(const std::string& location) noexcept;

}  // namespace tikro::services
