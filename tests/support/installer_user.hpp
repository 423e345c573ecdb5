#pragma once
// A throw-away user for the installer's tests: a home folder with its data,
// desktop and temporary folders, an installer tree (the built
// TIKRO-Brio-Setup beside a payload), and a run of the installer as another
// process with that user's environment.
#include <filesystem>
#include <string>
#include <vector>

#include "backend/core/process.hpp"
#include "tests/support/temp_dir.hpp"

namespace tikro::testing {

class InstallerUser {
 public:
  InstallerUser();

  const std::filesystem::path& home() const { return home_.path(); }
  std::filesystem::path default_folder() const { return home() / ".local" / "lib" / "TIKRO Brio"; }
  std::filesystem::path data_folder() const { return home() / ".local" / "share" / "TIKRO Brio"; }
  std::filesystem::path applications() const { return home() / ".local" / "share" / "applications"; }
  std::filesystem::path desktop() const { return home() / "Desktop"; }
  std::filesystem::path temp() const { return home() / "tmp"; }
  std::filesystem::path entry_file() const { return home() / ".local" / "share" / "tikro-brio" / "uninstall.conf"; }
  std::filesystem::path tree() const { return home_.path() / "setup-tree"; }
  std::filesystem::path payload() const { return tree() / "payload"; }

  // The payload's executable is a copy of `program` (a binary that runs
  // anywhere) with `version` in version.json.
  void set_payload(const std::filesystem::path& program, const std::string& version) const;
  // A shell script as the payload's executable.
  void set_payload_script(const std::string& script, const std::string& version) const;

  // The installer's environment: this home, no display.
  std::vector<std::string> environment(const std::vector<std::pair<std::string, std::string>>& extra = {}) const;

  core::CapturedRun run_setup(const std::vector<std::string>& arguments,
                              const std::vector<std::pair<std::string, std::string>>& extra = {}) const;
  core::CapturedRun run_uninstaller(const std::filesystem::path& install_folder) const;

 private:
  TempDir home_;
};

}  // namespace tikro::testing
