#pragma once
// Opening the database from the launcher, with one recovery attempt for a
// file the current key cannot read: the database files are moved into a new
// folder quarantine/{YYYYmmdd-HHMMSS}/ beside the database file under their
// own names, and the recovery marker (core::recovery_marker_path(),
// local/sqlite/recovery-required.json) tells the first-run setup why:
//
//   {"reason": error text, "message": notice for the user,
//    "quarantine_dir": folder, "moved_files": [new paths],
//    "created_at": "%Y-%m-%dT%H:%M:%SZ" (UTC)}
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "desktop_launcher/launcher_log.hpp"

namespace tikro::launcher {

inline constexpr std::string_view kRecoveryMessage =
    "La base local anterior no se pudo abrir con la llave actual. TIKRO inicio en modo de configuracion: "
    "registra el administrador y pide ayuda para recuperar los datos anteriores.";

// Whether the text of a database error (any case) is one the launcher
// recovers from: "sqlcipher_driver_missing_for_encrypted_database" or
// "file is not a database".
bool is_recoverable_database_error(std::string_view text);

struct QuarantineResult {
  std::filesystem::path folder;
  std::vector<std::filesystem::path> moved;
  nlohmann::json marker;
};

// Moves the database file and its .enc, -wal, -shm and .sqlcipher.tmp
// companions that exist into a new quarantine folder beside them (a folder of
// the same second gets "-2", "-3", ... so nothing set aside earlier is
// overwritten) and writes the marker. A file that cannot be moved, or a
// marker that cannot be written, is logged and the rest goes on.
QuarantineResult quarantine_database_files(const std::filesystem::path& database_file, std::string_view reason,
                                           const LogSink& log);

struct OpenedDatabase {
  bool usable = true;  // false when even the fresh start failed as unreadable
};

// Runs the start-up routine on the process engine; on a recoverable error
// sets the files aside, tears the database layer down and tries once more.
// Other errors escape.
OpenedDatabase open_database_with_recovery(const LogSink& log);

// Whether the database holds an active user with the role "store_admin".
bool has_active_store_admin();

}  // namespace tikro::launcher
