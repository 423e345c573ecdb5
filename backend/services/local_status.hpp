#pragma once
// What the settings and help screens show of this computer: its network
// address and name, the local status (program, store, printers) and the
// configuration warnings.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "backend/core/settings.hpp"
#include "backend/database/session.hpp"
#include "backend/services/local_address.hpp"
#include "backend/services/printer_detection.hpp"

namespace tikro::services {

inline constexpr const char* kLocalPosUrl = "http://127.0.0.1:5173";
inline constexpr const char* kLocalSetupUrl = "http://127.0.0.1:8010";
inline constexpr std::size_t kShortestSafeSecret = 24;

struct NetworkInfo {
  std::optional<std::string> local_ip;
  std::string device_name;
  std::string pos_url = kLocalPosUrl;
  std::string setup_url = kLocalSetupUrl;
};

NetworkInfo network_info(const LocalAddressProbe& probe);

// "{name} debe cambiarse antes de operar en tienda." for JWT_SECRET and then
// SECRET_ENCRYPTION_KEY when the value is empty, contains "change-this" or
// has fewer than 24 characters.
std::vector<std::string> security_warnings(std::string_view jwt_secret, std::string_view secret_encryption_key);

struct LocalSystemStatus {
  std::string app_name = "TIKRO Brio";
  std::string version;
  std::string tikro_mode;
  std::string database_mode;
  std::string sqlite_path;
  std::optional<std::string> store_code;
  std::string currency;
  std::string device_name;
  std::optional<std::string> local_ip;
  PrinterCheck printer;
  std::vector<std::string> security_warnings;
};

// Everything but the printer check, which the caller runs off the request
// thread and sets afterwards. Reads only.
LocalSystemStatus read_local_status(db::Session& session, std::optional<std::int64_t> store_id,
                                    const core::Settings& settings, const LocalAddressProbe& probe);

nlohmann::json network_info_json(const NetworkInfo& info);
nlohmann::json local_status_json(const LocalSystemStatus& status);

}  // namespace tikro::services
