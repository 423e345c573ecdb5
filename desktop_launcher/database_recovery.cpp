/*
 * Opens the local database for the launcher and recovers once from an error the current key cannot
 * get past. open_database_with_recovery runs the start-up routine. On such an error it closes the
 * engine and calls quarantine_database_files, which moves the files into a folder from
 * new_quarantine_folder and writes the recovery marker. It then resets the engine and retries.
 * has_active_store_admin is a separate read-only query on the opened database.
 */
#include "desktop_launcher/database_recovery.hpp"

#include <cctype>
#include <system_error>

#include "backend/core/ascii.hpp"
#include "backend/core/atomic_file.hpp"
#include "backend/core/clock.hpp"
#include "backend/core/recovery_marker.hpp"
#include "backend/core/settings.hpp"
#include "backend/database/encrypted_sqlite.hpp"
#include "backend/database/engine.hpp"
#include "backend/database/session.hpp"
#include "backend/database/unreadable_files.hpp"
#include "backend/services/setup_service.hpp"
#include "backend/startup/startup.hpp"

namespace tikro::launcher {
namespace {

namespace fs = std::filesystem;

fs::path new_quarantine_folder(const fs::path& base) {
  const std::string stamp = core::local_time_text(core::utc_now(), "%Y%m%d-%H%M%S");
  fs::path folder = base / stamp;
  // The folder is named by local time to the second; when that name is taken the loop tries "-2",
  // "-3" and so on, e.g. with {stamp} and {stamp}-2 present it settles on {stamp}-3.
  for (int n = 2; fs::exists(folder); ++n) folder = base / (stamp + "-" + std::to_string(n));
  fs::create_directories(folder);
  return folder;
}

}  // namespace

bool is_recoverable_database_error(std::string_view text) {
  // The text is lowercased so the match ignores the case of the error message.
  const std::string found = core::ascii_lower(text);
  return found.find(db::kSqlcipherDriverMissing) != std::string::npos ||
         found.find(db::kNotADatabaseMessage) != std::string::npos;
}

QuarantineResult quarantine_database_files(const fs::path& database_file, std::string_view reason,
                                           const LogSink& log) {
  QuarantineResult result;
  result.folder = new_quarantine_folder(database_file.parent_path() / "quarantine");
  // Each file keeps its own name inside the new folder; a file that fails to move is logged
  // through the second callback.
  result.moved = db::move_database_files(
      database_file, [&](const std::string& file_name) { return result.folder / file_name; },
      [&](const fs::path& source, const std::error_code& ec) {
        log("No se pudo poner en cuarentena " + source.string() + ": " + ec.message());
      });

  nlohmann::json moved = nlohmann::json::array();
  for (const auto& path : result.moved) moved.push_back(path.string());
  // created_at keeps the first 19 characters of the ISO text (date and time to the second) and
  // appends "Z".
  result.marker = {{"reason", std::string(reason)},
                   {"message", std::string(kRecoveryMessage)},
                   {"quarantine_dir", result.folder.string()},
                   {"moved_files", moved},
                   {"created_at", core::format_iso(core::utc_now()).substr(0, 19) + "Z"}};
  // Texts from the file system may hold bytes that are not UTF-8; they are
  // written replaced rather than failing the marker.
  const std::string content = result.marker.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
  // By now the files are already moved, so a marker that cannot be written is logged rather than
  // thrown.
  try {
    const fs::path marker = core::recovery_marker_path();
    fs::create_directories(marker.parent_path());
    core::write_file_atomically(marker, content + "\n");
  } catch (const std::exception& error) {
    log(std::string("No se pudo escribir marcador de recuperacion: ") + error.what());
  }
  // The marker content is logged even when writing it failed, so the moved paths are still on
  // record.
  log("Base local ilegible puesta en cuarentena: " + content);
  return result;
}

OpenedDatabase open_database_with_recovery(const LogSink& log) {
  // A second recoverable failure quarantines again but returns usable=false instead of looping;
  // any other error is rethrown on either attempt.
  for (int attempt = 1;; ++attempt) {
    try {
      startup::create_db_and_tables();
      return {};
    } catch (const std::exception& error) {
      if (!is_recoverable_database_error(error.what())) throw;
      const std::string reason = error.what();
      try {
        // The engine is dropped before the files are moved; a failure to close it is logged and
        // recovery goes on.
        db::reset_engine();
      } catch (const std::exception& closing) {
        log(std::string("No se pudo cerrar engine SQLite antes de recuperacion: ") + closing.what());
      }
      quarantine_database_files(core::settings().database_file(), reason, log);
      // Reset again after the move so the retry builds a new engine instead of reusing one from
      // before.
      db::reset_engine();
      if (attempt == 2) return {false};
    }
  }
}

bool has_active_store_admin() {
  // Reads through a read-intent session; true when an active store admin exists.
  auto session = db::SessionLocal(db::Intent::kRead);
  return services::first_active_store_admin(*session).has_value();
}

}  // namespace tikro::launcher
