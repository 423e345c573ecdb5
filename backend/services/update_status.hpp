#pragma once
// The state of the update check (and of an update being applied), as kept in
// memory, mirrored into "local/updates/status.json" and answered to screens.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "backend/core/clock.hpp"

namespace tikro::services {

inline constexpr const char* kUpToDateTitle = "TIKRO Brio esta actualizado";
inline constexpr const char* kUpToDateMessage = "No hay actualizaciones pendientes.";

// A validated installer or file of a manifest.
struct UpdateEntry {
  std::string path;    // relative, "/"-separated, no ".." component
  std::string url;     // https with a host
  std::string sha256;  // 64 lower-case hexadecimal digits
  std::int64_t size = 0;

  bool operator==(const UpdateEntry&) const = default;
};

struct UpdateStatus {
  std::string current_version;
  std::optional<std::string> latest_version;
  bool update_available = false;
  bool mandatory = false;
  std::string title = kUpToDateTitle;
  std::string message = kUpToDateMessage;
  std::optional<core::UtcTime> checked_at;
  bool applying = false;
  std::string stage = "idle";
  int progress_percent = 0;
  std::int64_t downloaded_bytes = 0;
  std::int64_t total_bytes = 0;
  std::optional<std::string> error;
  bool requires_restart = false;
  std::optional<UpdateEntry> installer;
  std::vector<UpdateEntry> files;
};

// Every field, as written to the status file. `checked_at` is seconds since
// 1970 (UTC) with fractions.
nlohmann::ordered_json update_status_to_json(const UpdateStatus& status);
// The fields from current_version to requires_restart (the screens' view).
nlohmann::ordered_json update_status_read_json(const UpdateStatus& status);
// A status from the file's object; nullopt when it is not an object, holds a
// member that is not a status field, or a member of the wrong type.
std::optional<UpdateStatus> update_status_from_json(const nlohmann::json& value);

}  // namespace tikro::services
