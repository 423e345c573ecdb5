#pragma once
// The store's run-time configuration: one key-value table, app_settings, read
// and written only through SystemSettingsService. All values are text; each
// typed reader parses its own key and treats a missing row and an empty value
// alike, falling back to the key's default.
//
// The service works on the caller's session. set() commits that session
// (and so anything else the caller left pending in it) and runs the storage
// write-back of the commit; callers that must keep a multi-step change atomic
// call set() last.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "backend/core/clock.hpp"
#include "backend/core/decimal.hpp"
#include "backend/core/deployment.hpp"
#include "backend/database/session.hpp"

namespace tikro::services {

// ---- Well-known keys and values ----------------------------------------------

inline constexpr std::string_view STORE_CURRENCY_KEY = "store_currency";
inline constexpr std::string_view CREDIT_MAX_DEBT_KEY = "credit_max_debt";
inline constexpr std::string_view NIMBRA_API_URL_KEY = "nimbra_api_url";
inline constexpr std::string_view MOBILE_PAIRING_HASH_KEY = "mobile_pairing_hash";
inline constexpr std::string_view MOBILE_SESSION_ID_KEY = "mobile_session_id";
// How the counter charges IVA: "none" (prices include every tax; the
// default) or "added" (the rate below is added on top of the shelf price).
inline constexpr std::string_view SALE_TAX_MODE_KEY = "sale_tax_mode";
inline constexpr std::string_view SALE_TAX_RATE_KEY = "sale_tax_rate";
// Whether a sale that takes cash may be made without an open register
// ("true"/"false", false by default).
inline constexpr std::string_view SELL_WITHOUT_REGISTER_KEY = "sell_without_register";

inline constexpr std::string_view kSaleTaxNone = "none";
inline constexpr std::string_view kSaleTaxAdded = "added";

inline constexpr std::string_view kDefaultStoreCurrency = "COP";
// The codes a store may choose, upper case.
inline constexpr std::array<std::string_view, 7> kStoreCurrencies = {"COP", "USD", "EUR", "MXN",
                                                                      "PEN", "CLP", "ARS"};

inline constexpr std::string_view kRetailMode = "retail";
inline constexpr std::string_view kBilliardsMode = "billiards";

// Cash register names: the counter PC's, the paired phone's, and the two
// older names still found in stored data (read as the first two).
inline constexpr std::string_view kCounterCashRegisterName = "Caja 1";
inline constexpr std::string_view kLegacyCounterCashRegisterName = "Caja principal";
inline constexpr std::string_view MOBILE_CASH_REGISTER_NAME = "Tikro Sendo";
inline constexpr std::string_view LEGACY_MOBILE_CASH_REGISTER_NAME = "Caja 2";

inline constexpr std::string_view OFFICIAL_NIMBRA_API_URL = core::kOfficialNimbraApiUrl;
inline constexpr const auto& LEGACY_NIMBRA_API_URLS = core::kLegacyNimbraApiUrls;

inline constexpr std::string_view kDefaultReceiptFooterMessage = "Gracias por su compra.";

// The receipt keys in the writer's fixed order, with the field of the
// receipt record each one holds and the description written with it.
struct ReceiptSettingKey {
  std::string_view field;
  std::string_view key;
  std::string_view description;
};
inline constexpr std::array<ReceiptSettingKey, 7> RECEIPT_SETTING_KEYS = {{
    {"commercial_name", "receipt_commercial_name", "Nombre comercial impreso en comprobantes."},
    {"phone", "receipt_phone", "Telefono impreso en comprobantes."},
    {"address", "receipt_address", "Direccion impresa en comprobantes."},
    {"logo", "receipt_logo", "Lema de la tienda impreso en comprobantes."},
    {"footer_message", "receipt_footer_message", "Mensaje final impreso en comprobantes."},
    {"auto_print", "receipt_auto_print", "Impresion automatica de comprobantes."},
    {"default_cash_register", "default_cash_register", "Caja por defecto del POS."},
}};

// ---- Refusals (codes are the texts the screens show) -------------------------

// The caller has no store, or its store row is gone.
inline constexpr std::string_view kStoreNotAuthorized = "Usuario sin tienda autorizada.";
// Leaving the billiards mode while a table account is open.
inline constexpr std::string_view kCloseTableAccountsFirst =
    "Cierra las cuentas de las mesas antes de cambiar la modalidad.";

// ---- Records -----------------------------------------------------------------

// One row of app_settings.
struct AppSetting {
  std::int64_t id = 0;
  std::string key;
  std::string value;
  std::optional<std::string> description;
  core::UtcTime created_at{};
  core::UtcTime updated_at{};
};

struct ReceiptParameters {
  std::string commercial_name;
  std::string phone;
  std::string address;
  std::string logo;
  std::string footer_message = std::string(kDefaultReceiptFooterMessage);
  bool auto_print = false;
  std::string default_cash_register = std::string(kCounterCashRegisterName);
};

// A receipt write: each present field is written, absent ones are left as
// they are stored.
struct ReceiptParametersUpdate {
  std::optional<std::string> commercial_name;
  std::optional<std::string> phone;
  std::optional<std::string> address;
  std::optional<std::string> logo;
  std::optional<std::string> footer_message;
  std::optional<bool> auto_print;
  std::optional<std::string> default_cash_register;
};

// How the counter charges IVA. `rate` is kept while IVA is not charged, so
// switching it back on restores the rate last chosen.
struct SaleTaxSettings {
  bool charged = false;
  core::Decimal rate = core::Decimal(19, 2);
  // The rate a sale applies: `rate` when charged, else 0.
  core::Decimal effective_rate() const { return charged ? rate : core::Decimal(); }
};

// ---- Helpers without a session ----------------------------------------------

// True for exactly the phone register's name and its older name.
bool is_mobile_cash_register(std::string_view name);
// The older register names read as their current ones; others unchanged.
std::string current_cash_register_name(std::string_view name);
// "store:{store_id}:business_mode".
std::string business_mode_key(std::int64_t store_id);
// The stored text of a credit limit: the number read from `text` (empty or
// not a number counts as 0), at least 0, rounded half to even to a whole
// number ("2.5" -> "2", "3.5" -> "4", "-10" -> "0").
std::string normalize_credit_max_debt(std::string_view text);
// A cloud base URL without trailing "/", a retired one replaced by the official.
std::string normalize_nimbra_api_url(std::string_view url);

// ---- The service -------------------------------------------------------------

class SystemSettingsService {
 public:
  explicit SystemSettingsService(db::Session& session) : session_(session) {}

  // The stored value (exact, case-sensitive key); nothing when there is no row.
  std::optional<std::string> get(std::string_view key);
  // The whole row, if any.
  std::optional<AppSetting> get_row(std::string_view key);
  // Inserts or overwrites the row (value and description; no description
  // clears a stored one), commits the session and returns the row as stored.
  AppSetting set(std::string_view key, std::string_view value,
                 std::optional<std::string_view> description = std::nullopt);
  // Writes the value within the caller's unit of work (no commit): a new row
  // gets `description_when_new`, an existing row keeps its description.
  void put(std::string_view key, std::string_view value, std::string_view description_when_new);

  // Stored value, else "COP".
  std::string store_currency();
  // Stores `currency` upper-cased.
  AppSetting set_store_currency(std::string_view currency);

  // Stored text, else "0".
  std::string credit_max_debt();
  // Stores normalize_credit_max_debt(text).
  AppSetting set_credit_max_debt(std::string_view text);

  // The stored IVA settings; a missing or unreadable value reads as its
  // default (not charged, 0.19).
  SaleTaxSettings sale_tax();
  // Writes both keys; commits only when `commit` (the first-run registration
  // writes them inside its own unit of work).
  SaleTaxSettings set_sale_tax(const SaleTaxSettings& tax, bool commit = true);

  // Whether sales that take cash may be made without an open register.
  bool sell_without_register();
  AppSetting set_sell_without_register(bool allowed);

  ReceiptParameters receipt_parameters();
  // Writes each present field to its key in the fixed order (one commit
  // each), then reads the parameters back.
  ReceiptParameters set_receipt_parameters(const ReceiptParametersUpdate& update);

  // The stored cloud base URL, else the installation's setting, else the
  // official one; normalised.
  std::string nimbra_api_url();
  AppSetting set_nimbra_api_url(std::string_view url);

  // The current phone session identifier; empty when no phone is paired.
  std::string mobile_session_id();

  // The store's mode: "billiards" when so stored, else "retail".
  std::string business_mode(std::int64_t store_id);
  // Changes the store's mode under the store lock. Refuses kStoreNotAuthorized
  // when `store_id` is absent or names no store, and
  // kCloseTableAccountsFirst when leaving "billiards" while a table
  // account is open; nothing is written then. `mode` must be "retail" or
  // "billiards" (std::invalid_argument otherwise). Commits.
  AppSetting set_business_mode(std::optional<std::int64_t> store_id, std::string_view mode);
  // Checks that the store exists (kStoreNotAuthorized otherwise).
  std::int64_t authorized_store(std::optional<std::int64_t> store_id);

 private:
  // Inserts or overwrites the row without committing.
  void upsert(std::string_view key, std::string_view value, std::optional<std::string_view> description);
  // The stored value, or `fallback` when there is no row or it is empty.
  std::string value_or(std::string_view key, std::string_view fallback);

  db::Session& session_;
};

}  // namespace tikro::services
