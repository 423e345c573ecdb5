/*
 * Works out the user's folders from the environment and decides whether a candidate folder may
 * receive the installation. A candidate is resolved, rejected on control characters, "%", checkout
 * markers or build-only folder names in any path component, and accepted only when it lies
 * strictly below an allowed root. choose_install_folder tries the requested, existing and default
 * folders in that order through the same test.
 */
#include "installer/install_folder.hpp"

#include <unistd.h>

#include <array>
#include <cstdlib>

#include "backend/core/ascii.hpp"
#include "backend/core/paths.hpp"
#include "backend/core/process.hpp"
#include "installer/install_names.hpp"

namespace tikro::installer {
namespace {

namespace fs = std::filesystem;

// Folder names that only a checkout, a build or a packaging run have.
constexpr std::array kUnsafeComponents = {".git", ".venv", "venv", "_cpack_packages", "release",
                                          "installer-payload"};

fs::path absolute_env(const char* name) {
  const char* value = std::getenv(name);
  // Unset, empty and relative values all come back empty, so the caller falls back;
  // XDG_DATA_HOME=share is ignored.
  if (value == nullptr || *value == '\0') return {};
  fs::path path(value);
  return path.is_absolute() ? path : fs::path();
}

fs::path desktop_folder(const fs::path& home) {
  try {
    core::ProcessOptions options;
    options.timeout = std::chrono::seconds(5);
    options.err = core::ProcessOptions::null_device();
    // Five seconds at most, with its error output discarded; a failure or exception falls back to
    // ~/Desktop.
    auto run = core::hidden_run_captured({"xdg-user-dir", "DESKTOP"}, std::move(options));
    std::string text(core::trim_ascii(run.output));
    // Without a configured desktop folder the tool answers the home folder.
    if (run.exit_code == 0 && !text.empty() && fs::path(text).is_absolute() && fs::path(text) != home) return text;
  } catch (const std::exception&) {
  }
  return home / "Desktop";
}

bool inside(const fs::path& folder, const fs::path& root) {
  auto relative = folder.lexically_relative(root);
  // Relative "." is the root itself and a leading ".." lies outside it, so /opt gives false and
  // /opt/x gives true; an empty result, as for an unrelated root name, is false too.
  return !relative.empty() && *relative.begin() != ".." && relative != ".";
}

}  // namespace

UserFolders UserFolders::from_environment() {
  UserFolders folders;
  folders.home = core::home_folder();
  folders.data_home = absolute_env("XDG_DATA_HOME");
  if (folders.data_home.empty()) folders.data_home = folders.home / ".local" / "share";
  folders.desktop = desktop_folder(folders.home);
  folders.temp = absolute_env("TMPDIR");
  if (folders.temp.empty()) folders.temp = folders.home;
  folders.program_data = core::user_application_folder();
  auto local_lib = folders.home / ".local" / "lib";
  folders.allowed_roots.push_back(resolved_folder(local_lib));
  // /opt is allowed only when this user may write to it.
  if (::access("/opt", W_OK) == 0) folders.allowed_roots.push_back(resolved_folder("/opt"));
  folders.default_install_folder = local_lib / std::string(kDefaultFolderName);
  return folders;
}

bool has_control_character(std::string_view text) {
  for (unsigned char c : text) {
    // Bytes below 0x20 and DEL count; bytes from 0x80 up pass, so UTF-8 names are allowed.
    if (c < 0x20 || c == 0x7f) return true;
  }
  return false;
}

bool looks_like_source_checkout(const fs::path& folder) {
  std::error_code ec;
  for (std::string_view marker : kCheckoutMarkers) {
    if (fs::exists(folder / std::string(marker), ec)) return true;
  }
  return false;
}

fs::path resolved_folder(const fs::path& folder) {
  std::error_code ec;
  auto resolved = fs::weakly_canonical(folder, ec);
  // When resolving fails the folder is only made absolute and normalised, with no symbolic links
  // followed.
  if (ec) return fs::absolute(folder, ec).lexically_normal();
  // weakly_canonical leaves a trailing separator of the input.
  if (!resolved.has_filename() && resolved.has_relative_path()) resolved = resolved.parent_path();
  return resolved;
}

bool is_safe_install_folder(const fs::path& folder, const std::vector<fs::path>& allowed_roots) {
  // A "%" cannot be named in a desktop entry's Exec line that GLib accepts
  // (it checks the program before it reads "%%" as "%").
  auto unwritable = [](const std::string& text) {
    return has_control_character(text) || text.find('%') != std::string::npos;
  };
  if (folder.empty() || unwritable(folder.string())) return false;
  auto resolved = resolved_folder(folder);
  // Checked again after resolving, since followed links can bring in characters the given text
  // lacked.
  if (unwritable(resolved.string())) return false;
  if (looks_like_source_checkout(resolved)) return false;
  for (const auto& part : resolved) {
    for (const char* unsafe : kUnsafeComponents) {
      // Matched case-insensitively against each component, so ".../Release/..." is refused too.
      if (core::ascii_iequals(part.string(), unsafe)) return false;
    }
  }
  // Strictly inside: the uninstaller removes the installation folder whole,
  // so a root itself is never one.
  for (const auto& root : allowed_roots) {
    if (inside(resolved, root)) return true;
  }
  return false;
}

fs::path expand_home(const std::string& path, const fs::path& home) {
  // "~user" and "~other/..." are returned unchanged.
  if (path == "~") return home;
  if (path.starts_with("~/")) return home / path.substr(2);
  return path;
}

fs::path choose_install_folder(const std::optional<std::string>& requested, const std::optional<fs::path>& existing,
                               const UserFolders& folders) {
  std::vector<fs::path> candidates;
  // An empty request is skipped rather than tested.
  if (requested && !requested->empty()) candidates.push_back(expand_home(*requested, folders.home));
  if (existing) candidates.push_back(*existing);
  candidates.push_back(folders.default_install_folder);
  for (const auto& candidate : candidates) {
    if (is_safe_install_folder(candidate, folders.allowed_roots)) return resolved_folder(candidate);
  }
  // The default is returned even when it failed the test, so callers always get a folder.
  return resolved_folder(folders.default_install_folder);
}

}  // namespace tikro::installer
