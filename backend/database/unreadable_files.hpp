#pragma once
// Setting aside database files that no known key can read, so that a new
// empty database can start without destroying them. They go to `recovery/`
// beside the database with a note saying why:
//   recovery/unreadable-{timestamp}.txt
//   recovery/unreadable-{timestamp}-{file name}      (or -02-, -03-, ... when taken)
// The timestamp is local time as "%Y-%m-%d--%H-%M-%S".
#include <filesystem>
#include <string_view>
#include <vector>

namespace tikro::db {

struct SetAsideResult {
  std::filesystem::path note;
  std::vector<std::filesystem::path> moved;  // where each file went
};

// Moves each of P, P-wal, P-shm, P.enc and P.sqlcipher.tmp that exists; a
// file that cannot be moved stays where it is.
SetAsideResult set_unreadable_files_aside(const std::filesystem::path& database_path, std::string_view reason);
SetAsideResult set_unreadable_files_aside(const std::filesystem::path& database_path, std::string_view reason,
                                          std::string_view timestamp);

}  // namespace tikro::db
