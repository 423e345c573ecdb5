/*
 * Implements the setting helpers and SystemSettingsService over the app_settings table on the
 * caller's session. Writes go through upsert, which never commits. set adds a read-back and a
 * commit. put keeps an existing row's description. The typed readers go through value_or, so a
 * missing row and an empty value both fall back to the key's default, and then each reader parses
 * its own text. Receipt parameters use one query for all seven keys and write through set, key by
 * key. Changing a store's business mode takes the store lock and checks its open table accounts
 * first.
 */
#include "backend/services/system_settings_service.hpp"

#include <algorithm>
#include <stdexcept>

#include "backend/core/ascii.hpp"
#include "backend/core/decimal.hpp"
#include "backend/core/error.hpp"
#include "backend/core/money.hpp"
#include "backend/core/settings.hpp"
#include "backend/core/url.hpp"

namespace tikro::services {
namespace {

// These are written into the description column by the setters below. Because set overwrites the
// description, each write stores these texts again.
constexpr std::string_view kStoreCurrencyDescription = "Moneda local usada para precios y exportaciones del POS.";
constexpr std::string_view kCreditMaxDebtDescription = "Tope maximo de deuda permitido para cuentas a fiar.";
constexpr std::string_view kBusinessModeDescription = "Modalidad de negocio de la tienda.";
constexpr std::string_view kNimbraApiUrlDescription = "URL base del servicio en la nube de Nimbra.";
constexpr std::string_view kSaleTaxModeDescription = "Cobro de IVA en el mostrador: none o added.";
constexpr std::string_view kSaleTaxRateDescription = "Tarifa de IVA sumada al precio cuando se cobra.";
constexpr std::string_view kSellWithoutRegisterDescription = "Permite ventas en efectivo sin caja abierta.";

AppSetting setting_from_row(const db::Row& row) {
  // The argument order follows AppSetting's fields, and get_row must select each of these columns.
  return AppSetting{row.get_int("id"),          row.get_text("key"),
                    row.get_text("value"),       row.optional_text("description"),
                    row.get_datetime("created_at"), row.get_datetime("updated_at")};
}

}  // namespace

bool is_mobile_cash_register(std::string_view name) {
  // The match is exact and case-sensitive: "caja 2" is not a phone register.
  return name == MOBILE_CASH_REGISTER_NAME || name == LEGACY_MOBILE_CASH_REGISTER_NAME;
}

std::string current_cash_register_name(std::string_view name) {
  // "Caja principal" becomes "Caja 1" and "Caja 2" becomes "Tikro Sendo". Every other name,
  // including "Caja 1", is returned unchanged.
  if (name == kLegacyCounterCashRegisterName) return std::string(kCounterCashRegisterName);
  if (name == LEGACY_MOBILE_CASH_REGISTER_NAME) return std::string(MOBILE_CASH_REGISTER_NAME);
  return std::string(name);
}

std::string business_mode_key(std::int64_t store_id) {
  // Store 12 gives "store:12:business_mode", so each store has its own row in the shared table.
  return "store:" + std::to_string(store_id) + ":business_mode";
}

std::string normalize_credit_max_debt(std::string_view text) {
  // Traced: " 1500.5 " is trimmed and parsed to 1500.5, kept as is because it is above 0, and
  // rounded half to even to "1500". "abc" fails to parse and becomes "0".
  const auto parsed = core::Decimal::parse(core::trim_ascii(text));
  const core::Decimal amount = parsed ? std::max(*parsed, core::Decimal()) : core::Decimal();
  return core::round_half_even(amount, 0).to_string();
}

std::string normalize_nimbra_api_url(std::string_view url) {
  // Trailing slashes are stripped first, so a retired URL written with a final "/" still matches.
  // Otherwise the comparison is exact. An unmatched URL comes back stripped.
  std::string base = core::strip_trailing_slashes(url);
  for (std::string_view retired : LEGACY_NIMBRA_API_URLS) {
    if (base == retired) return std::string(OFFICIAL_NIMBRA_API_URL);
  }
  return base;
}

std::optional<std::string> SystemSettingsService::get(std::string_view key) {
  return session_.scalar_text("SELECT value FROM app_settings WHERE key = ?", {key});
}

std::optional<AppSetting> SystemSettingsService::get_row(std::string_view key) {
  auto row = session_.query_one(
      "SELECT id, key, value, description, created_at, updated_at FROM app_settings WHERE key = ?", {key});
  if (!row) return std::nullopt;
  return setting_from_row(*row);
}

void SystemSettingsService::upsert(std::string_view key, std::string_view value,
                                   std::optional<std::string_view> description) {
  const core::UtcTime now = core::utc_now();
  // On a key conflict the description is replaced too, so a null description clears the stored
  // one. created_at is not touched on update.
  session_.execute(R"sql(
    INSERT INTO app_settings (key, value, description, created_at, updated_at) VALUES (?, ?, ?, ?, ?)
    ON CONFLICT (key) DO UPDATE SET value = excluded.value, description = excluded.description,
                                    updated_at = excluded.updated_at)sql",
                   {key, value, description, now, now});
}

void SystemSettingsService::put(std::string_view key, std::string_view value, std::string_view description_when_new) {
  const core::UtcTime now = core::utc_now();
  // Unlike upsert, a conflict leaves the stored description and created_at as they are.
  session_.execute(R"sql(
    INSERT INTO app_settings (key, value, description, created_at, updated_at) VALUES (?, ?, ?, ?, ?)
    ON CONFLICT (key) DO UPDATE SET value = excluded.value, updated_at = excluded.updated_at)sql",
                   {key, value, description_when_new, now, now});
}

AppSetting SystemSettingsService::set(std::string_view key, std::string_view value,
                                      std::optional<std::string_view> description) {
  upsert(key, value, description);
  // Read back before the commit: the same row as after it, and the session
  // holds no new transaction (nor, in a write session, the write lock) once
  // set() returns.
  auto stored = get_row(key);
  if (!stored) throw std::logic_error("a setting just written could not be read back");
  session_.commit();
  return *stored;
}

std::string SystemSettingsService::value_or(std::string_view key, std::string_view fallback) {
  auto value = get(key);
  // An empty stored value counts as missing.
  if (!value || value->empty()) return std::string(fallback);
  return *value;
}

std::string SystemSettingsService::store_currency() { return value_or(STORE_CURRENCY_KEY, kDefaultStoreCurrency); }

AppSetting SystemSettingsService::set_store_currency(std::string_view currency) {
  // The code is upper-cased, so "usd" is stored as "USD".
  return set(STORE_CURRENCY_KEY, core::ascii_upper(currency), kStoreCurrencyDescription);
}

std::string SystemSettingsService::credit_max_debt() { return value_or(CREDIT_MAX_DEBT_KEY, "0"); }

AppSetting SystemSettingsService::set_credit_max_debt(std::string_view text) {
  return set(CREDIT_MAX_DEBT_KEY, normalize_credit_max_debt(text), kCreditMaxDebtDescription);
}

SaleTaxSettings SystemSettingsService::sale_tax() {
  SaleTaxSettings tax;
  // Only the exact text "added" charges IVA. "Added" or any other text reads as not charged.
  tax.charged = value_or(SALE_TAX_MODE_KEY, kSaleTaxNone) == kSaleTaxAdded;
  const auto rate = core::Decimal::parse(core::trim_ascii(value_or(SALE_TAX_RATE_KEY, "")));
  // A rate outside 0 to 1 inclusive, or one that cannot be read, leaves the default 0.19. For
  // example, "0.05" is kept, while "19" falls back to 0.19.
  if (rate && rate->sign() >= 0 && *rate <= core::Decimal::from_int(1)) tax.rate = *rate;
  return tax;
}

SaleTaxSettings SystemSettingsService::set_sale_tax(const SaleTaxSettings& tax, bool commit) {
  // This is the same range the reader accepts, and it is checked before either key is written.
  if (tax.rate.sign() < 0 || tax.rate > core::Decimal::from_int(1)) throw std::invalid_argument("tax rate outside 0 to 1");
  upsert(SALE_TAX_MODE_KEY, tax.charged ? kSaleTaxAdded : kSaleTaxNone, kSaleTaxModeDescription);
  // The rate is rounded half to even to 4 places, so 0.123456 is stored as 0.1235.
  upsert(SALE_TAX_RATE_KEY, core::round_half_even(tax.rate, 4).normalized_string(), kSaleTaxRateDescription);
  // The settings are read back through sale_tax, so the result is what later reads will parse.
  // Without `commit`, both writes stay in the caller's transaction.
  SaleTaxSettings stored = sale_tax();
  if (commit) session_.commit();
  return stored;
}

bool SystemSettingsService::sell_without_register() {
  // "true" is matched in any letter case; every other value means false.
  return core::ascii_lower(value_or(SELL_WITHOUT_REGISTER_KEY, "false")) == "true";
}

AppSetting SystemSettingsService::set_sell_without_register(bool allowed) {
  return set(SELL_WITHOUT_REGISTER_KEY, allowed ? "true" : "false", kSellWithoutRegisterDescription);
}

ReceiptParameters SystemSettingsService::receipt_parameters() {
  // One query for the seven keys.
  auto rows = session_.query(
      "SELECT key, value FROM app_settings WHERE key IN (?, ?, ?, ?, ?, ?, ?)",
      {RECEIPT_SETTING_KEYS[0].key, RECEIPT_SETTING_KEYS[1].key, RECEIPT_SETTING_KEYS[2].key,
       RECEIPT_SETTING_KEYS[3].key, RECEIPT_SETTING_KEYS[4].key, RECEIPT_SETTING_KEYS[5].key,
       RECEIPT_SETTING_KEYS[6].key});
  // A missing key gives empty text, the same as an empty stored value.
  auto stored = [&rows](std::string_view key) -> std::string {
    for (const auto& row : rows) {
      if (row.get_text("key") == key) return row.get_text("value");
    }
    return {};
  };
  ReceiptParameters parameters;
  parameters.commercial_name = stored("receipt_commercial_name");
  parameters.phone = stored("receipt_phone");
  parameters.address = stored("receipt_address");
  parameters.logo = stored("receipt_logo");
  // An empty footer or register name keeps the record's default. A stored register name also has
  // its older name mapped to the current one.
  if (auto footer = stored("receipt_footer_message"); !footer.empty()) parameters.footer_message = footer;
  parameters.auto_print = core::ascii_lower(stored("receipt_auto_print")) == "true";
  if (auto name = stored("default_cash_register"); !name.empty()) {
    parameters.default_cash_register = current_cash_register_name(name);
  }
  return parameters;
}

ReceiptParameters SystemSettingsService::set_receipt_parameters(const ReceiptParametersUpdate& update) {
  // The bool becomes "true" or "false" text, so it fits the same array as the text fields.
  const std::optional<std::string> auto_print =
      update.auto_print ? std::optional<std::string>(*update.auto_print ? "true" : "false") : std::nullopt;
  // Entry i is written to RECEIPT_SETTING_KEYS[i], so this order must match that array.
  const std::array<const std::optional<std::string>*, 7> values = {
      &update.commercial_name, &update.phone,    &update.address,
      &update.logo,            &update.footer_message, &auto_print,
      &update.default_cash_register};
  for (std::size_t i = 0; i < RECEIPT_SETTING_KEYS.size(); ++i) {
    // Each present field is committed on its own, so a failure partway leaves the earlier fields
    // written.
    if (*values[i]) set(RECEIPT_SETTING_KEYS[i].key, **values[i], RECEIPT_SETTING_KEYS[i].description);
  }
  return receipt_parameters();
}

std::string SystemSettingsService::nimbra_api_url() {
  std::string url = value_or(NIMBRA_API_URL_KEY, "");
  // Sources are tried in this order, and whichever is used is normalised, so a retired URL from
  // any source is replaced.
  if (url.empty()) url = core::settings().nimbra_sync_url;
  if (url.empty()) url = std::string(OFFICIAL_NIMBRA_API_URL);
  return normalize_nimbra_api_url(url);
}

AppSetting SystemSettingsService::set_nimbra_api_url(std::string_view url) {
  return set(NIMBRA_API_URL_KEY, normalize_nimbra_api_url(url), kNimbraApiUrlDescription);
}

std::string SystemSettingsService::mobile_session_id() { return value_or(MOBILE_SESSION_ID_KEY, ""); }

std::string SystemSettingsService::business_mode(std::int64_t store_id) {
  // Any stored value other than exactly "billiards", including a missing one, reads as retail.
  return value_or(business_mode_key(store_id), "") == kBilliardsMode ? std::string(kBilliardsMode)
                                                                      : std::string(kRetailMode);
}

std::int64_t SystemSettingsService::authorized_store(std::optional<std::int64_t> store_id) {
  // Both an absent id and an id with no stores row give the same refusal.
  if (!store_id || !session_.query_one("SELECT 1 FROM stores WHERE id = ?", {*store_id})) {
    throw core::ServiceError(std::string(kStoreNotAuthorized));
  }
  return *store_id;
}

AppSetting SystemSettingsService::set_business_mode(std::optional<std::int64_t> store_id, std::string_view mode) {
  // The mode is checked before the store lookup and before the lock is taken.
  if (mode != kRetailMode && mode != kBilliardsMode) throw std::invalid_argument("unknown business mode");
  const std::int64_t store = authorized_store(store_id);
  // The store lock keeps a table account from being opened between the
  // check below and the change; the commit in set() releases it.
  session_.lock_store(store);
  // Only leaving billiards checks for open table accounts; switching to billiards is never refused
  // for them.
  if (mode != kBilliardsMode &&
      session_.query_one("SELECT 1 FROM table_accounts WHERE store_id = ? AND status = 'open' LIMIT 1", {store})) {
    throw core::ServiceError(std::string(kCloseTableAccountsFirst));
  }
  // The commit in set() writes the key for this store and releases the store lock.
  return set(business_mode_key(store), mode, kBusinessModeDescription);
}

}  // namespace tikro::services
