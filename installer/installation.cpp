/*
 * Installs the program for the current user: run_installer finds the payload, picks the folder
 * (given the recorded earlier installation, if any), and lets the screens change the options
 * unless quiet. It then walks fixed stages, and each one is logged and shown with its percentage.
 * The stages stop running copies, delete stale files, merge the payload into the folder, swap in
 * the executable, and write the marker files, the uninstaller and its record, and the shortcuts,
 * then launch the program. Stages remembers the last stage text so the catch block can name where
 * a failure happened. Record, shortcut and icon failures are only logged; any other exception
 * gives exit code 1.
 */
#include "installer/installation.hpp"

#include <algorithm>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "backend/core/ascii.hpp"
#include "backend/core/atomic_file.hpp"
#include "backend/core/process.hpp"
#include "backend/core/type_name.hpp"
#include "installer/desktop_entries.hpp"
#include "installer/executable_replacement.hpp"
#include "installer/install_names.hpp"
#include "installer/payload.hpp"
#include "installer/running_copies.hpp"
#include "installer/uninstall_entry.hpp"
#include "installer/uninstaller_script.hpp"

namespace tikro::installer {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Read, write and execute for the owner, read and execute for group and others; used for both the
// executable and the uninstaller script.
constexpr auto kExecutableMode = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec;

// Top-level payload entries left out of the copy, compared ignoring ASCII case. The executable
// goes in later through replace_executable, and .env and version.json are deleted beforehand and
// never copied. Entries inside subfolders are not filtered, since merge_tree copies everything.
bool skipped_in_copy(const fs::path& name) {
  const std::string text = name.string();
  return core::ascii_iequals(text, kExecutableName) || core::ascii_iequals(text, ".env") ||
         core::ascii_iequals(text, "version.json");
}

// Folders merge into existing ones; files overwrite, keeping their times.
void merge_tree(const fs::path& from, const fs::path& to) {
  // Creates the target first, so a subfolder that is new in this version exists before its entries
  // are copied in.
  fs::create_directories(to);
  for (const auto& entry : fs::directory_iterator(from)) {
    const fs::path target = to / entry.path().filename();
    // Symlinks are tested first because is_directory follows the link, so a link to a folder would
    // otherwise be merged as a real folder. The old target is removed because copy_symlink fails
    // when the name already exists.
    if (entry.is_symlink()) {
      std::error_code ignored;
      fs::remove(target, ignored);
      fs::copy_symlink(entry.path(), target);
    } else if (entry.is_directory()) {
      merge_tree(entry.path(), target);
    } else {
      copy_file_keeping_time(entry.path(), target);
    }
  }
}

// Sends each stage to the log and, unless quiet, to the progress screen, and keeps the current
// stage text for the failure report.
class Stages {
 public:
  Stages(InstallScreens& screens, bool quiet, const InstallerLog& log) : screens_(screens), quiet_(quiet), log_(log) {}
  void enter(int percent, std::string text) {
    stage_ = text;
    log_.write(std::to_string(percent) + "% " + text);
    if (!quiet_) screens_.progress(percent, text);
  }
  const std::string& current() const { return stage_; }

 private:
  InstallScreens& screens_;
  bool quiet_;
  const InstallerLog& log_;
  // Reported as the stage when a failure comes before the first enter call, such as a missing
  // payload.
  std::string stage_ = "Iniciando";
};

// Starts the installed executable with the installation folder as working directory and standard
// input, output and error all on the null device.
void launch(const fs::path& folder) {
  core::ProcessOptions options;
  options.cwd = folder;
  options.in = core::ProcessOptions::null_device();
  options.out = core::ProcessOptions::null_device();
  options.err = core::ProcessOptions::null_device();
  core::hidden_popen({(folder / std::string(kExecutableName)).string()}, std::move(options));
}

// A shortcut that cannot be written is logged and skipped so the installation still completes;
// only the desktop copy is passed to mark_desktop_entry_trusted.
void write_shortcut(const fs::path& file, const std::string& content, bool on_desktop, const InstallerLog& log) {
  try {
    write_desktop_entry(file, content);
    if (on_desktop) mark_desktop_entry_trusted(file);
  } catch (const std::exception& e) {
    log.write("No se pudo crear el acceso directo " + file.string() + ": " + e.what());
  }
}

}  // namespace

int run_installer(const InstallerRun& run, InstallScreens& screens, const InstallerLog& log) {
  const bool quiet = run.command.quiet;
  Stages stages(screens, quiet, log);
  // True only while a progress screen may be showing, so the catch block closes it before the
  // failure message; failures before the options are chosen never opened one.
  bool progress_open = false;
  try {
    const Payload payload = find_payload(run.resources, run.installer_file);
    const auto existing = existing_installation(run.folders.data_home);
    // The recorded earlier installation is kept here because its copies are stopped too when it
    // lies in another folder.
    const fs::path folder = choose_install_folder(run.command.install_dir, existing, run.folders);
    InstallOptions options;
    options.desktop_shortcut = !run.command.no_desktop_shortcut;
    options.taskbar_pin = run.command.taskbar_pin;
    options.trust_publisher = !run.command.no_trust_publisher;
    // Quiet runs keep the options from the command line; otherwise the screen's answer replaces
    // them, and a cancelled screen returns 1 before anything on disk changes.
    if (!quiet) {
      auto chosen = screens.ask_options(payload.version, folder.string(), options);
      if (!chosen) {
        log.write("Instalacion cancelada por el usuario.");
        return 1;
      }
      options = *chosen;
    }
    progress_open = !quiet;

    stages.enter(8, "Verificando paquete seguro de TIKRO");
    // The path goes into a shell script and desktop entries.
    if (has_control_character(folder.string()) || has_control_character(run.folders.program_data.string())) {
      throw std::runtime_error("La carpeta de instalacion contiene caracteres de control.");
    }
    // Created at this stage so a folder that cannot be made fails before any running copy is
    // stopped.
    fs::create_directories(folder);

    stages.enter(18, "Cerrando procesos anteriores");
    const fs::path executable = folder / std::string(kExecutableName);
    std::vector<fs::path> copies{executable};
    // Copies running from an earlier installation in another folder are stopped as well; with no
    // earlier record, or the same folder, only the new path is checked.
    if (existing && *existing != folder) copies.push_back(*existing / std::string(kExecutableName));
    stop_running_copies(copies);
    // The publisher's certificate is never added to a trust store: the
    // program's own HTTPS calls need no extra root.

    stages.enter(30, "Preparando carpeta de instalacion");
    {
      // Removal errors are ignored: absent files and folders are the normal case on a first
      // installation.
      std::error_code ignored;
      // The screen files' hashed names would otherwise pile up from version
      // to version.
      fs::remove_all(folder / "apps" / "pos-desktop" / "dist", ignored);
      // .env and version.json go from both the installation folder and the data folder;
      // skipped_in_copy keeps the payload's own copies out too.
      for (const auto& base : {folder, run.folders.program_data}) {
        fs::remove(base / ".env", ignored);
        fs::remove(base / "version.json", ignored);
      }
    }

    stages.enter(46, "Copiando componentes de TIKRO");
    fs::create_directories(folder);
    // Top-level walk of the payload. Folders merge into existing ones, so files of the installed
    // copy that the payload lacks stay in place, except under the dist folder deleted above.
    for (const auto& entry : fs::directory_iterator(payload.folder)) {
      if (skipped_in_copy(entry.path().filename())) continue;
      const fs::path target = folder / entry.path().filename();
      if (entry.is_directory() && !entry.is_symlink()) {
        merge_tree(entry.path(), target);
      } else if (entry.is_symlink()) {
        std::error_code ignored;
        fs::remove(target, ignored);
        fs::copy_symlink(entry.path(), target);
      } else {
        copy_file_keeping_time(entry.path(), target);
      }
    }

    stages.enter(64, "Instalando ejecutable principal");
    // The callback stops the copies again and waits 0.4 s times the attempt number, capped at 3 s:
    // attempt 1 waits 0.4 s, attempt 5 waits 2 s, attempt 8 and later 3 s.
    replace_executable(payload.executable, executable, [&](int attempt) {
      stop_running_copies(copies);
      std::this_thread::sleep_for(std::chrono::duration<double>(std::min(0.4 * attempt, 3.0)));
    });
    // perm_options::add sets these bits on top of the copied file's mode, so no existing bit is
    // taken away.
    fs::permissions(executable, kExecutableMode, fs::perm_options::add);
    {
      std::error_code ec;
      // The icon is copied only when the resources hold it; its absence is no error, and ec keeps
      // the check from throwing.
      if (fs::is_regular_file(run.resources / std::string(kIconName), ec)) {
        copy_file_keeping_time(run.resources / std::string(kIconName), folder / std::string(kIconName));
      }
      // The marker file is what the uninstaller script checks before removing anything; without it
      // the script exits 1.
      core::write_file_atomically(folder / std::string(kMarkerName), kMarkerContent,
                                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                      fs::perms::others_read);
      // Beside the executable it makes the program take its folders as an
      // installed copy.
      core::write_file_atomically(folder / "TIKRO-Brio.packaged", "",
                                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                      fs::perms::others_read);
    }

    stages.enter(78, "Registrando instalacion");
    const fs::path uninstaller = folder / std::string(kUninstallerName);
    // The script embeds the installation and data paths, which the control-character check at
    // stage 8 has already examined.
    core::write_file_atomically(uninstaller, uninstaller_script(folder, run.folders), kExecutableMode);
    // A failed record is only logged; existing_installation then finds nothing on the next run.
    try {
      write_uninstall_entry(run.folders.data_home, {payload.version, folder, uninstaller});
    } catch (const std::exception& e) {
      log.write(std::string("No se pudo registrar la desinstalacion: ") + e.what());
    }
    const auto shortcuts = shortcut_paths(run.folders);
    // Written even when no_shortcuts is set, so the uninstaller keeps its menu entry.
    write_shortcut(shortcuts.uninstall_menu_entry, uninstall_desktop_entry(uninstaller, folder), false, log);

    // no_shortcuts skips the program's menu and desktop entries and the icon copy.
    if (!run.command.no_shortcuts) {
      stages.enter(88, "Creando accesos de TIKRO");
      const std::string entry = program_desktop_entry(folder);
      write_shortcut(shortcuts.menu_entry, entry, false, log);
      // Menu and desktop entries share the same text; only the desktop one is marked trusted.
      if (options.desktop_shortcut) write_shortcut(shortcuts.desktop_entry, entry, true, log);
      try {
        std::error_code ec;
        if (fs::is_regular_file(folder / std::string(kIconName), ec)) {
          fs::create_directories(shortcuts.icon.parent_path());
          copy_file_keeping_time(folder / std::string(kIconName), shortcuts.icon);
        }
      } catch (const std::exception& e) {
        log.write("No se pudo copiar el icono " + shortcuts.icon.string() + ": " + e.what());
      }
    }

    stages.enter(96, "Finalizando instalacion");
    // With no_launch the program is left stopped, and the stages still reach 100.
    if (!run.command.no_launch) launch(folder);

    stages.enter(100, "Instalacion completada");
    log.write("Instalacion completada: TIKRO Brio " + payload.version + " en " + folder.string());
    // Keeps the 100% stage on the screen for half a second before the progress screen closes.
    std::this_thread::sleep_for(500ms);
    if (!quiet) {
      screens.close_progress();
      progress_open = false;
      screens.success(payload.version);
    }
    return 0;
  } catch (const std::exception& e) {
    // The log entry adds the failing stage from Stages and the exception's type name to its
    // message.
    std::ostringstream entry;
    entry << "No se pudo instalar TIKRO Brio: " << e.what() << "\n"
          << "Etapa: " << stages.current() << "\n"
          << "Tipo: " << core::exception_type_name(e) << "\n";
    log.write(entry.str());
    if (!quiet) {
      // The failure screen gets only the message, without stage or type.
      if (progress_open) screens.close_progress();
      screens.failure(std::string("No se pudo instalar TIKRO Brio:\n") + e.what());
    }
    return 1;
  }
}

}  // namespace tikro::installer
