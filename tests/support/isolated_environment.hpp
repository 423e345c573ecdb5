#pragma once
// A throw-away user and data root for one test: HOME, XDG_CONFIG_HOME,
// XDG_DATA_HOME and TIKRO_DATA_DIR point into a temporary folder,
// LOCALAPPDATA/APPDATA are unset, and every configuration variable of
// Settings (in any letter case) is removed, so nothing of the real user or of
// the caller's environment is read or written. settings() is reset on entry
// and on exit.
//
// In a central run (test_database.hpp) the environment selects the central
// mode: DATABASE_MODE=central and POSTGRES_DSN naming a fresh schema of the
// test server, so the program's own store and every store the test builds
// through database_url() live there.
#include <filesystem>
#include <memory>
#include <string>

#include "tests/support/env_guard.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_database.hpp"

namespace tikro::testing {

class IsolatedEnvironment {
 public:
  IsolatedEnvironment();
  ~IsolatedEnvironment();

  const std::filesystem::path& root() const { return temp_.path(); }
  std::filesystem::path home() const { return temp_ / "home"; }
  std::filesystem::path config_dir() const { return temp_ / "config"; }  // XDG_CONFIG_HOME
  std::filesystem::path data_dir() const { return temp_ / "data"; }      // TIKRO_DATA_DIR (not created)
  EnvGuard& env() { return env_; }
  // The address of this test's store: the SQLite file given, or in a central
  // run this environment's schema.
  std::string database_url(const std::filesystem::path& sqlite_file) const;

 private:
  TempDir temp_;
  std::unique_ptr<CentralSchema> schema_;
  EnvGuard env_;
};

}  // namespace tikro::testing
