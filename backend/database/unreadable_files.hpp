#pragma once
// Setting aside database files that no known key can read, so that a new
// empty database can start without destroying them. They go to `recovery/`
// beside the database with a note saying why:
//   recovery/unreadable-{timestamp}.txt
//   recovery/unreadable-{timestamp}-{file name}      (or -02-, -03-, ... when taken)
// The timestamp is local time as "%Y-%m-%d--%H-%M-%S".
#include <array>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace tikro::db {

// The database file P and the companions that belong with it, in the order
// they are moved: P, P.enc, P-wal, P-shm, P.sqlcipher.tmp.
inline constexpr std::array<std::string_view, 5> kDatabaseFileSuffixes{"", ".enc", "-wal", "-shm", ".sqlcipher.tmp"};

// Renames each of the database's files that exists to target(its file name);
// one that cannot be moved stays where it is and is told to `failed` when
// given. Returns where each moved file went.
std::vector<std::filesystem::path> move_database_files(
    const std::filesystem::path& database_path,
    const std::function<std::filesystem::path(const std::string& file_name)>& target,
    const std::function<void(const std::filesystem::path& source, const std::error_code& error)>& failed = {});

struct SetAsideResult {
  std::filesystem::path note;
  std::vector<std::filesystem::path> moved;  // where each file went
};

// Moves the database's files (move_database_files) into recovery/.
SetAsideResult set_unreadable_files_aside(const std::filesystem::path& database_path, std::string_view reason);
SetAsideResult set_unreadable_files_aside(const std::filesystem::path& database_path, std::string_view reason,
                                          std::string_view timestamp);

}  // namespace tikro::db
