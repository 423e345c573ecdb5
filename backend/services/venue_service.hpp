#pragma once
// The venue of a game hall: its tables (billiards, pool, bolirana and tejo
// lanes) and the accounts (tabs) open on them. An account runs a clock or
// counts games, collects consumption lines, may move to another table
// (leaving a priced segment of the table it left), and ends cancelled or
// paid. Its quote (usage fee, products, the store's automatic discount,
// total) is computed afresh on every read.
//
// A VenueService acts for one user of one store, on the request's session.
// Every operation first passes the gate (authorize): a user with a store, the
// store lock for writes, an active store in the "billiards" mode. Writing
// operations commit their own unit of work; a refusal leaves nothing behind.
// Every change of an account names the revision the client last saw
// (check_revision) and raises it by one; the store lock makes the check and
// the raise one step for the store's writers, and the update itself is
// conditional on the revision as well.
//
// Refusals are core::ServiceError whose code is the Spanish text the screens
// show. Lower layers (stock rules, the sales engine, the store) may raise
// codes of their own; venue_failure_text gives the text the venue answers for
// them.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "backend/core/clock.hpp"
#include "backend/core/decimal.hpp"
#include "backend/database/session.hpp"
#include "backend/services/account_split_service.hpp"
#include "backend/services/system_settings_service.hpp"
#include "backend/services/venue_fees.hpp"

namespace tikro::services {

// ---- Refusals (codes are the texts the screens show) -------------------------

// 403
inline constexpr std::string_view kVenueUserWithoutStore = kStoreNotAuthorized;  // "Usuario sin tienda autorizada."
inline constexpr std::string_view kVenueStoreNotAuthorized = "Tienda no autorizada.";
// 404
inline constexpr std::string_view kVenueTableNotFound = "Mesa no encontrada.";
inline constexpr std::string_view kVenueAccountNotFound = "Cuenta no encontrada.";
inline constexpr std::string_view kVenueProductUnavailable = "Producto no disponible en esta tienda.";
inline constexpr std::string_view kVenueLineNotFound = "Consumo no encontrado.";
// 409
inline constexpr std::string_view kVenueRequiresBilliards = "Las mesas requieren la modalidad bolirana / billar.";
inline constexpr std::string_view kVenueCloseAccountBeforeEditing = "Cierra la cuenta de la mesa antes de modificarla.";
inline constexpr std::string_view kVenueTableNameTaken = "Ya existe una mesa con ese nombre.";
inline constexpr std::string_view kVenueTableLimit = "El negocio admite hasta 200 mesas registradas.";
inline constexpr std::string_view kVenueCloseAccountBeforeDeleting =
    "Cierra o traslada la cuenta antes de eliminar la mesa.";
inline constexpr std::string_view kVenueTableInMaintenance = "Mesa en mantenimiento.";
inline constexpr std::string_view kVenueBoldOrderOpen =
    "La cuenta tiene un cobro Bold abierto. Retomalo o cancelalo antes de modificarla.";
inline constexpr std::string_view kVenueAccountClosed = "La cuenta ya esta cerrada.";
inline constexpr std::string_view kVenueRevisionChanged =
    "La cuenta cambio en otra ventana. Actualiza antes de continuar.";
inline constexpr std::string_view kVenueBilledByGames = "Esta mesa se cobra por partidas.";
inline constexpr std::string_view kVenueBilledByTime = "Esta mesa se cobra por tiempo.";
inline constexpr std::string_view kVenueUnitsOnly =
    "Esta modalidad solo permite productos por unidad; no admite granel.";
inline constexpr std::string_view kVenueProductWithoutPrice = "El producto no tiene precio para esta tienda.";
inline constexpr std::string_view kVenueStockShort = "Existencias insuficientes para este consumo.";
inline constexpr std::string_view kVenueChooseAnotherTable = "Selecciona otra mesa disponible.";
inline constexpr std::string_view kVenueDestinationUnavailable =
    "La mesa de destino no esta disponible. La cuenta sigue en su mesa actual.";
inline constexpr std::string_view kVenueCancelRefused =
    "Solo se puede cancelar una cuenta sin consumos ni uso facturable.";

// Checkout (409).
inline constexpr std::string_view kVenuePauseBeforeCheckout = "Pausa el tiempo antes de confirmar el cobro.";
inline constexpr std::string_view kVenueChooseOpenRegister = "Selecciona una caja abierta de esta tienda.";
inline constexpr std::string_view kVenueTotalChanged = "El total cambio. Actualiza la cuenta antes de cobrar.";
inline constexpr std::string_view kVenueBulkLineAtCheckout =
    "La cuenta contiene un consumo antiguo a granel. Retiralo antes de cobrar; no se convertira automaticamente.";
inline constexpr std::string_view kVenueWholePesosOnly = "El pago debe expresarse en pesos enteros, sin centavos.";
inline constexpr std::string_view kVenueNothingToCharge = "La cuenta no tiene cargos para cobrar.";

// What the venue answers (409) for a failure of a lower layer: a stock or
// payment code of its own, and for anything else (another code, a busy store,
// a constraint of the store) the general text.
inline constexpr std::string_view kVenueInsufficientStock =
    "Existencias insuficientes. Revisa los consumos antes de cobrar.";
inline constexpr std::string_view kVenueInsufficientCash = "El efectivo recibido no cubre el cobro.";
inline constexpr std::string_view kVenueMixedPaymentMismatch = "Efectivo y transferencia deben sumar el total.";
inline constexpr std::string_view kVenueNotSaved =
    "No se pudo guardar. Actualiza la cuenta y revisa cantidades y pago.";
std::string_view venue_failure_text(std::string_view lower_layer_code);

// A product that a sale line names but that moves no stock (a bundle served
// in a round, the use of a table): inactive, "UND", not bulk, no lots.
// Returns its id. Joins the caller's unit of work.
std::int64_t create_service_product(db::Session& session, const std::string& sku, const std::string& name);

// Validation text of a billed table without a rate (a 422 of the request).
inline constexpr std::string_view kVenueRateRequired = "La tarifa debe ser mayor que cero.";

// ---- Fixed values --------------------------------------------------------------

inline constexpr std::string_view kAccountOpen = "open";
inline constexpr std::string_view kAccountClosed = "closed";
inline constexpr std::string_view kAccountCancelled = "cancelled";
// A store holds at most this many tables (not deleted) through batch creation.
inline constexpr std::int64_t kMaxVenueTables = 200;
inline constexpr std::size_t kVenueProductSearchLimit = 40;
inline constexpr std::size_t kVenueHistoryLimit = 50;

// ---- Records -----------------------------------------------------------------

struct VenueActor {
  std::int64_t user_id = 0;
  std::optional<std::int64_t> store_id;
};

struct VenueStore {
  std::int64_t id = 0;
  std::optional<std::int64_t> zone_id;
};

struct VenueTable {
  std::int64_t id = 0;
  std::int64_t store_id = 0;
  std::string name;
  std::string kind;
  std::string billing;
  core::Decimal rate;
  bool is_active = true;
};

struct TableAccount {
  std::int64_t id = 0;
  std::int64_t store_id = 0;
  std::int64_t table_id = 0;
  std::optional<std::int64_t> active_table_id;
  std::int64_t user_id = 0;
  std::string label;
  std::string table_name;
  std::string billing;
  core::Decimal rate;
  std::string status;
  std::int64_t revision = 1;
  std::int64_t elapsed_seconds = 0;
  std::optional<core::UtcTime> running_since;
  std::int64_t games = 0;
  std::optional<std::int64_t> sale_id;
  std::optional<core::UtcTime> closed_at;
  core::UtcTime created_at{};
  core::UtcTime updated_at{};
};

struct AccountSegment {
  std::int64_t id = 0;
  std::int64_t account_id = 0;
  std::int64_t table_id = 0;
  std::int64_t destination_id = 0;
  std::int64_t user_id = 0;
  std::string table_name;
  std::string billing;
  core::Decimal rate;
  std::int64_t elapsed_seconds = 0;
  std::int64_t games = 0;
  core::Decimal amount;
  core::UtcTime started_at{};
  core::UtcTime ended_at{};
};

struct AccountLine {
  std::int64_t id = 0;
  std::int64_t account_id = 0;
  std::int64_t product_id = 0;
  std::string name;
  std::string unit;
  core::Decimal quantity;
  core::Decimal unit_price;
};

struct AccountQuote {
  std::int64_t elapsed_seconds = 0;
  std::int64_t billed_minutes = 0;
  core::Decimal service_total;
  core::Decimal products_total;
  core::Decimal discount_total;
  core::Decimal total;
};

// A line as the account record shows it: the unit price and total of an open
// account (rounded to the quantum) or of a paid one (as stored).
struct AccountLineView {
  AccountLine line;
  core::Decimal unit_price;
  core::Decimal total;
};

// The account record (serialize).
struct AccountRecord {
  TableAccount account;
  nlohmann::json split_payment;  // null while the account has no stored split
  AccountQuote quote;
  nlohmann::json rounds;  // array of round records
  std::size_t confirmed_rounds = 0;
  std::vector<AccountSegment> segments;
  std::vector<AccountLineView> lines;
};

struct TableOverview {
  VenueTable table;
  std::optional<AccountRecord> account;  // the open account on the table
};

struct RegisterRef {
  std::int64_t id = 0;
  std::string name;
};

struct VenueOverview {
  std::vector<TableOverview> tables;  // in id order
  std::vector<RegisterRef> registers;  // the store's open registers, highest id first
};

struct VenueProduct {
  std::int64_t id = 0;
  std::string name;
  std::string sku;
  std::optional<std::string> barcode;
  std::string unit;
  core::Decimal stock;
  core::Decimal price;  // rounded to the quantum
};

struct TableInput {
  std::string name;
  std::string kind = "pool";
  std::string billing = std::string(kBillingTime);
  core::Decimal rate;
  bool is_active = true;
};

struct TableBatchInput {
  std::string kind;
  std::string billing = std::string(kBillingTime);
  core::Decimal rate;
  std::int64_t count = 1;
};

struct AccountChange {
  std::int64_t revision = 1;
  std::string action;  // pause, resume, games, add, remove, cancel, transfer
  std::optional<std::int64_t> destination_id;
  std::int64_t games = 0;
  std::optional<std::int64_t> product_id;
  std::optional<std::int64_t> line_id;
  std::int64_t quantity = 1;
};

// The payment of a checkout. With a split, the division's payment replaces
// the method and amounts given here.
struct AccountPayment {
  std::int64_t revision = 1;
  std::int64_t cash_register_id = 0;
  std::string payment_method = "cash";  // "cash", "transfer" or "mixed"
  core::Decimal cash_received;
  core::Decimal transfer_received;
  std::optional<core::Decimal> cash_tendered;
  core::Decimal expected_total;
  std::optional<SplitInput> split;
};

// ---- The service -------------------------------------------------------------

class VenueService {
 public:
  VenueService(db::Session& session, VenueActor actor) : session_(session), actor_(actor) {}

  // The gate; returns the store. A writing gate takes the store lock first.
  VenueStore authorize(bool write);

  // ---- Reads for the operations below and for checkout and card payments.
  // They need a passed gate.
  db::Session& session() { return session_; }
  const VenueActor& actor() const { return actor_; }
  std::int64_t store_id() const;
  VenueTable table(std::int64_t table_id);        // not deleted; else kVenueTableNotFound
  TableAccount account(std::int64_t account_id);  // any status; else kVenueAccountNotFound
  std::vector<AccountLine> lines(const TableAccount& account);
  std::vector<AccountSegment> segments(const TableAccount& account);
  std::int64_t elapsed(const TableAccount& account, core::UtcTime now) const;
  core::Decimal money_quantum();
  core::Decimal amount(const core::Decimal& value);
  // The fee of the current table for `seconds`, or for the time used now.
  core::Decimal current_fee(const TableAccount& account, std::optional<std::int64_t> seconds = std::nullopt);
  AccountQuote quote(const TableAccount& account);
  core::Decimal line_total(const AccountLine& line, bool closed);
  // Refuses kVenueBoldOrderOpen, kVenueAccountClosed, kVenueRevisionChanged, in that order.
  void check_revision(const TableAccount& account, std::int64_t revision);
  // The product's selling price in this store's currency: the store's own,
  // else its zone's, else the global one (the highest id among equals).
  std::optional<core::Decimal> price(std::int64_t product_id);
  // The same for many products at once; products without a price are left out.
  std::map<std::int64_t, core::Decimal> prices_of(const std::vector<std::int64_t>& product_ids);
  AccountRecord serialize(const TableAccount& account);
  // The card-payment order on whose behalf the service runs: the guard lets
  // that one open order through.
  void set_bold_order_id(std::optional<std::string> order_id) { bold_order_id_ = std::move(order_id); }

  // ---- The operations of the endpoints.
  VenueOverview overview();
  std::vector<VenueProduct> products(const std::string& query);
  std::vector<AccountRecord> history();
  // Creates (no id) or edits a table; returns its id.
  std::int64_t save_table(std::optional<std::int64_t> table_id, const TableInput& input);
  std::vector<std::int64_t> create_tables(const TableBatchInput& input);
  std::int64_t delete_table(std::int64_t table_id);
  AccountRecord open(std::int64_t table_id, const std::string& label);
  AccountRecord change(std::int64_t account_id, const AccountChange& change);
  // Closes the open account into one sale paid into an open register of the
  // store. All of it is one step inside a savepoint: a refusal leaves the
  // caller's session as it was. With commit false nothing is committed, and
  // the caller may still undo the whole checkout (a card payment whose
  // order fails). An account already closed is answered as it is when the
  // request acts for no card-payment order, or for the order whose sale
  // closed it; else kVenueAccountClosed.
  AccountRecord checkout(std::int64_t account_id, const AccountPayment& payment, bool commit = true);
  // A preview of the division of an open account's bill (reading gate).
  nlohmann::json split_preview(std::int64_t account_id, std::int64_t revision, const SplitInput& split);

 private:
  // Account records of many accounts, reading each kind of row once.
  std::vector<AccountRecord> serialize_all(const std::vector<TableAccount>& accounts);
  const std::optional<std::string>& discount_rule();
  std::optional<TableAccount> open_account_on(std::int64_t table_id);
  void add_line(const TableAccount& account, const AccountChange& change, core::UtcTime now);
  void transfer(TableAccount& account, std::optional<std::int64_t> destination_id, core::UtcTime now);
  // Writes the account's state with the revision raised; refuses
  // kVenueRevisionChanged when the stored revision is no longer `revision`.
  void store_change(TableAccount& account, std::int64_t revision, core::UtcTime now);

  db::Session& session_;
  VenueActor actor_;
  std::optional<VenueStore> store_;
  std::optional<core::Decimal> quantum_;
  std::optional<std::optional<std::string>> discount_rule_;
  std::optional<std::string> bold_order_id_;
};

}  // namespace tikro::services
