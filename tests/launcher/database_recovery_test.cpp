// Setting aside database files the current key cannot read, and the marker
// the first-run setup reads.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "backend/core/read_file.hpp"
#include "backend/core/recovery_marker.hpp"
#include "desktop_launcher/database_recovery.hpp"
#include "tests/support/env_guard.hpp"
#include "tests/support/fixed_clock.hpp"
#include "tests/support/temp_dir.hpp"

namespace tikro::launcher {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Only "file is not a database", matched regardless of case and within longer text, and the
// missing-driver code count as unreadable. A locked database or a missing table does not.
TEST(DatabaseRecovery, RecognisesOnlyTheTwoUnreadableErrors) {
  struct Case {
    std::string text;
    bool recoverable;
  };
  const Case cases[] = {
      {"file is not a database", true},
      {"SQLite: FILE IS NOT A DATABASE (while preparing)", true},
      {"sqlcipher_driver_missing_for_encrypted_database", true},
      {"database is locked", false},
      {"no such table: users", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_recoverable_database_error(c.text), c.recoverable) << c.text;
}

TEST(DatabaseRecovery, MovesTheFilesIntoANewFolderAndWritesTheMarker) {
  testing::TempDir dir("tikro-quarantine");
  testing::EnvGuard env;
  // With TZ set to UTC, the local-time folder name and the marker's UTC time agree.
  env.set("TZ", "UTC");
  // The data folder set here decides where the recovery marker is written.
  env.set("TIKRO_DATA_DIR", dir.path().string());
  testing::FixedClock clock(1781000000);  // 2026-06-09 10:13:20 UTC
  const fs::path sqlite = dir / "local" / "sqlite";
  fs::create_directories(sqlite);
  const fs::path database = sqlite / "tikro_kora_pos.db";
  // Creates the database and its -wal and .enc companions, each holding "data" plus its suffix.
  for (const char* suffix : {"", "-wal", ".enc"}) std::ofstream(database.string() + suffix) << "data" << suffix;
  // A file with another base name must be left in place.
  std::ofstream(sqlite / "other.db") << "stays";

  std::vector<std::string> log;
  auto sink = [&](std::string_view line) { log.emplace_back(line); };
  QuarantineResult first = quarantine_database_files(database, "file is not a database", sink);

  // The folder name is the fixed clock's time, as YYYYMMDD-HHMMSS.
  const fs::path folder = sqlite / "quarantine" / "20260609-101320";
  EXPECT_EQ(first.folder, folder);
  // Equality also checks order: the list names the plain file first, then .enc, then -wal.
  const std::vector<fs::path> moved{folder / "tikro_kora_pos.db", folder / "tikro_kora_pos.db.enc",
                                    folder / "tikro_kora_pos.db-wal"};
  EXPECT_EQ(first.moved, moved);
  EXPECT_EQ(core::read_file(folder / "tikro_kora_pos.db-wal"), "data-wal");
  EXPECT_FALSE(fs::exists(database));
  EXPECT_TRUE(fs::exists(sqlite / "other.db"));

  // Where the first-run setup reads it.
  EXPECT_EQ(core::recovery_marker_path(), sqlite / "recovery-required.json");
  const std::string text = core::read_file(core::recovery_marker_path()).value_or("");
  const json marker = json::parse(text);
  EXPECT_EQ(marker["reason"], "file is not a database");
  EXPECT_EQ(marker["quarantine_dir"], folder.string());
  // moved_files lists the same paths, in the same order as the result.
  EXPECT_EQ(marker["moved_files"], json({moved[0].string(), moved[1].string(), moved[2].string()}));
  EXPECT_EQ(marker["created_at"], "2026-06-09T10:13:20Z");
  EXPECT_EQ(marker["message"].get<std::string>().rfind("La base local anterior no se pudo abrir con la llave actual.", 0),
            0u);
  // The marker file is written with two-space indentation, the same as marker.dump(2) in the log
  // line.
  EXPECT_NE(text.find("\n  \"created_at\""), std::string::npos) << "indented by two spaces";
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0], "Base local ilegible puesta en cuarentena: " + marker.dump(2));

  // A second event in the same second gets its own folder: nothing set aside
  // before is overwritten.
  std::ofstream(database) << "second";
  QuarantineResult second = quarantine_database_files(database, "file is not a database", sink);
  // The second folder has the same timestamp name with the suffix -2.
  EXPECT_EQ(second.folder, sqlite / "quarantine" / "20260609-101320-2");
  // The file moved first is untouched in the original folder.
  EXPECT_EQ(core::read_file(folder / "tikro_kora_pos.db"), "data");
  EXPECT_EQ(core::read_file(second.folder / "tikro_kora_pos.db"), "second");
}

}  // namespace
}  // namespace tikro::launcher
