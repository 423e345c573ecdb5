/*
 * Lays out a throw-away installer user under a temporary home and runs the installer and
 * uninstaller as child processes. The constructor creates the temporary folder and the installer
 * tree, and places the setup program and an icon in that tree. set_payload or set_payload_script
 * then fills the tree's payload folder with what the installer should install. run_setup and
 * run_uninstaller take their variables from environment(), so both see only this user's home.
 */
#include "tests/support/installer_user.hpp"

#include "tests/support/program_paths.hpp"

namespace tikro::testing {

namespace fs = std::filesystem;

InstallerUser::InstallerUser() : home_("tikro-installer") {
  fs::create_directories(temp());
  fs::create_directories(tree());
  // A second name of the built program (it runs as a file of this tree);
  // a copy where the temporary folder lies on another file system.
  std::error_code ec;
  fs::create_hard_link(setup_exe(), tree() / "TIKRO-Brio-Setup", ec);
  if (ec) fs::copy_file(setup_exe(), tree() / "TIKRO-Brio-Setup");
  write_file(tree() / "tikro-brio.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"/>\n");
}

void InstallerUser::set_payload(const fs::path& program, const std::string& version) const {
  fs::create_directories(payload());
  // overwrite_existing lets a test replace the payload program between runs, for example
  // installing version 1 and then version 2 over it.
  fs::copy_file(program, payload() / "TIKRO-Brio", fs::copy_options::overwrite_existing);
  write_file(payload() / "version.json", "{\"version\": \"" + version + "\"}\n");
  write_file(payload() / "apps" / "pos-desktop" / "dist" / "index.html", "<p>" + version + "</p>\n");
  write_file(payload() / ".env", "JWT_SECRET=from-the-payload\n");
}

void InstallerUser::set_payload_script(const std::string& script, const std::string& version) const {
  fs::create_directories(payload());
  write_file(payload() / "TIKRO-Brio", script);
  // owner_all gives the owner read, write and execute, so the installer can start the script as a
  // program.
  fs::permissions(payload() / "TIKRO-Brio", fs::perms::owner_all);
  write_file(payload() / "version.json", "{\"version\": \"" + version + "\"}\n");
}

std::vector<std::string> InstallerUser::environment(const std::vector<std::pair<std::string, std::string>>& extra) const {
  // The variable list is built from scratch: the child gets these four entries plus `extra`, not
  // the caller's environment.
  std::vector<std::string> env{"HOME=" + home().string(), "TMPDIR=" + temp().string(), "PATH=/usr/bin:/bin",
                               "LANG=C.UTF-8"};
  // Entries from `extra` are appended after the defaults, so a repeated name such as HOME is not
  // replaced here.
  for (const auto& [name, value] : extra) env.push_back(name + "=" + value);
  return env;
}

core::CapturedRun InstallerUser::run_setup(const std::vector<std::string>& arguments,
                                           const std::vector<std::pair<std::string, std::string>>& extra) const {
  std::vector<std::string> argv{(tree() / "TIKRO-Brio-Setup").string()};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  core::ProcessOptions options;
  options.env = environment(extra);
  options.timeout = std::chrono::seconds(120);
  options.err = core::ProcessOptions::file(temp() / "setup-stderr.txt");
  return core::hidden_run_captured(argv, std::move(options));
}

core::CapturedRun InstallerUser::run_uninstaller(const fs::path& install_folder) const {
  core::ProcessOptions options;
  options.env = environment();
  options.timeout = std::chrono::seconds(60);
  // The uninstaller script runs through /bin/sh with the home as its working folder, outside
  // install_folder.
  options.cwd = home();
  return core::hidden_run_captured({"/bin/sh", (install_folder / "Desinstalar TIKRO Brio.sh").string()},
                                   std::move(options));
}

}  // namespace tikro::testing
