/*
 * Gathers and serializes what the settings and help screens report about this computer.
 * read_local_status fills a LocalSystemStatus from the settings, the store's code, the store
 * currency setting and network_info, which asks the probe for the address and the name; the
 * printer check is left for the caller to set. security_warnings tests both secrets with
 * weak_secret, and the two JSON functions turn the structs into objects in which every absent
 * optional is written as null.
 */
#include "backend/services/local_status.hpp"

#include <nlohmann/json.hpp>

#include "backend/core/host_name.hpp"
#include "backend/core/utf8.hpp"
#include "backend/core/version.hpp"
#include "backend/services/system_settings_service.hpp"

namespace tikro::services {
namespace {

// Weak when empty, when it holds the marker text anywhere, or when core::utf8_length gives fewer
// than kShortestSafeSecret (24); for example, a 30-character value that contains the marker is
// still weak.
bool weak_secret(std::string_view value) {
  return value.empty() || value.find("change-this") != std::string_view::npos ||
         core::utf8_length(value) < kShortestSafeSecret;
}

// An absent value becomes JSON null rather than an empty string, so in the output "unknown" stays
// distinct from an empty text.
nlohmann::json text_or_null(const std::optional<std::string>& value) {
  return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

}  // namespace

NetworkInfo network_info(const LocalAddressProbe& probe) {
  NetworkInfo info;
  info.local_ip = local_ipv4(probe);
  // A probe with no host_name function falls back to core::host_name(), so a probe given only some
  // of its functions still yields a name; the address always comes from local_ipv4.
  info.device_name = probe.host_name ? probe.host_name() : core::host_name();
  return info;
}

std::vector<std::string> security_warnings(std::string_view jwt_secret, std::string_view secret_encryption_key) {
  std::vector<std::string> warnings;
  // The order of this array fixes the order of the warnings, with JWT_SECRET first; each weak
  // secret adds one warning, and two strong ones give an empty list.
  const std::pair<const char*, std::string_view> secrets[] = {{"JWT_SECRET", jwt_secret},
                                                              {"SECRET_ENCRYPTION_KEY", secret_encryption_key}};
  for (const auto& [name, value] : secrets) {
    if (weak_secret(value)) warnings.push_back(std::string(name) + " debe cambiarse antes de operar en tienda.");
  }
  return warnings;
}

LocalSystemStatus read_local_status(db::Session& session, std::optional<std::int64_t> store_id,
                                    const core::Settings& settings, const LocalAddressProbe& probe) {
  LocalSystemStatus status;
  status.version = core::kProgramVersion;
  status.tikro_mode = settings.tikro_mode;
  status.database_mode = settings.database_mode;
  status.sqlite_path = settings.sqlite_path;
  // Without a store id the code stays nullopt and is written as null; with one, whatever
  // scalar_text yields for the row is kept.
  if (store_id) status.store_code = session.scalar_text("SELECT code FROM stores WHERE id = ?", {*store_id});
  status.currency = SystemSettingsService(session).store_currency();
  const NetworkInfo network = network_info(probe);
  status.device_name = network.device_name;
  status.local_ip = network.local_ip;
  status.security_warnings = security_warnings(settings.jwt_secret, settings.secret_encryption_key);
  return status;
}

nlohmann::json network_info_json(const NetworkInfo& info) {
  return {{"local_ip", text_or_null(info.local_ip)},
          {"device_name", info.device_name},
          {"pos_url", info.pos_url},
          {"setup_url", info.setup_url}};
}

nlohmann::json local_status_json(const LocalSystemStatus& status) {
  return {{"app_name", status.app_name},
          {"version", status.version},
          {"tikro_mode", status.tikro_mode},
          {"database_mode", status.database_mode},
          {"sqlite_path", status.sqlite_path},
          {"store_code", text_or_null(status.store_code)},
          {"currency", status.currency},
          {"device_name", status.device_name},
          {"local_ip", text_or_null(status.local_ip)},
          {"printer_available", status.printer.available},
          {"printer_name", text_or_null(status.printer.name)},
          {"printer_status", status.printer.status},
          {"security_warnings", status.security_warnings}};
}

}  // namespace tikro::services
