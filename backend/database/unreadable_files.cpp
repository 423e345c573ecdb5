#include "backend/database/unreadable_files.hpp"

#include <cstdio>
#include <string>
#include <system_error>

#include "backend/core/atomic_file.hpp"
#include "backend/core/clock.hpp"

namespace tikro::db {

namespace fs = std::filesystem;

namespace {

fs::path free_name(const fs::path& folder, const std::string& stem, const std::string& file_name) {
  fs::path candidate = folder / (stem + "-" + file_name);
  std::error_code ec;
  for (int n = 2; fs::exists(candidate, ec) || fs::is_symlink(candidate, ec); ++n) {
    char number[16];
    std::snprintf(number, sizeof number, "%02d", n);
    candidate = folder / (stem + "-" + number + "-" + file_name);
  }
  return candidate;
}

}  // namespace

std::vector<fs::path> move_database_files(const fs::path& database_path,
                                          const std::function<fs::path(const std::string& file_name)>& target,
                                          const std::function<void(const fs::path&, const std::error_code&)>& failed) {
  std::vector<fs::path> moved;
  const std::string base = database_path.filename().string();
  for (std::string_view suffix : kDatabaseFileSuffixes) {
    const std::string file_name = base + std::string(suffix);
    const fs::path source = database_path.parent_path() / file_name;
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(source, ec))) continue;
    const fs::path destination = target(file_name);
    fs::rename(source, destination, ec);
    if (!ec) {
      moved.push_back(destination);
    } else if (failed) {
      failed(source, ec);
    }
  }
  return moved;
}

SetAsideResult set_unreadable_files_aside(const fs::path& database_path, std::string_view reason) {
  return set_unreadable_files_aside(database_path, reason,
                                    core::local_time_text(core::utc_now(), "%Y-%m-%d--%H-%M-%S"));
}

SetAsideResult set_unreadable_files_aside(const fs::path& database_path, std::string_view reason,
                                          std::string_view timestamp) {
  const fs::path folder = database_path.parent_path() / "recovery";
  fs::create_directories(folder);
  const std::string stem = "unreadable-" + std::string(timestamp);

  SetAsideResult result;
  result.note = folder / (stem + ".txt");
  std::string note = "TIKRO Brio separo estos archivos porque la base local no se pudo abrir con la llave actual.\n";
  note += "Motivo: " + std::string(reason) + "\n";
  note += "Fecha: " + std::string(timestamp) + "\n";
  note += "La aplicacion iniciara una base local nueva.";
  core::write_file_atomically(result.note, note);

  result.moved = move_database_files(
      database_path, [&](const std::string& file_name) { return free_name(folder, stem, file_name); });
  return result;
}

}  // namespace tikro::db
