#pragma once
// What the settings' backup card shows: the last official backup tried for
// a store (when, its result and message, the package's name and size when
// one was written) and when the last one succeeded. Kept per store in
// app_settings under "official_backup_last_{store_id}" as JSON text.
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "backend/core/clock.hpp"
#include "backend/database/session.hpp"

namespace tikro::services {

struct BackupOutcome {
  core::UtcTime at{};
  bool ok = false;
  std::string message;
  // The package written, even when its upload failed.
  std::optional<std::string> file_name;
  std::optional<std::int64_t> size_bytes;
};

struct LastBackup {
  std::optional<BackupOutcome> last;
  std::optional<core::UtcTime> last_ok_at;
};

std::string last_backup_key(std::int64_t store_id);

// Records `outcome` as the store's last backup; a failed one keeps the time
// of the last success. Commits `session`.
void record_backup_outcome(db::Session& session, std::int64_t store_id, const BackupOutcome& outcome);

// Nothing recorded (or a value that does not read) is an empty LastBackup.
LastBackup read_last_backup(db::Session& session, std::int64_t store_id);

// {"at", "ok", "message", "file_name", "size_bytes", "last_ok_at"}: times as
// ISO 8601 UTC without zone; every member null when nothing was recorded.
nlohmann::json last_backup_json(const LastBackup& last);

}  // namespace tikro::services
