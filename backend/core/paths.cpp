/*
 * Resolves the program's folders from the executable's location, environment variables and the
 * account database. bundled_root picks the executable's folder when the packaged marker file sits
 * beside it, else the compiled-in source folder. data_root layers an explicit override, per-user
 * data folders and folder creation on top of that. The *_path helpers append parts to either root.
 * Nothing is cached: each call reads the environment and the file system again.
 */
#include "backend/core/paths.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace tikro::core {
namespace {

namespace fs = std::filesystem;

// An environment value that names an absolute folder, or empty.
fs::path absolute_env_folder(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return {};
  fs::path p(value);
  // A relative value such as "cfg" also yields empty, so callers fall through to their next source
  // instead of resolving it against the working folder.
  return p.is_absolute() ? p : fs::path();
}

fs::path join(const fs::path& base, std::initializer_list<std::string_view> parts) {
  fs::path out = base;
  // Each part is appended with /=, so a part that is itself absolute replaces everything before
  // it.
  for (auto part : parts) out /= fs::path(std::string(part));
  return out;
}

}  // namespace

fs::path executable_path() { return fs::canonical("/proc/self/exe"); }

fs::path executable_folder() {
  std::error_code ec;
  fs::path exe = fs::canonical("/proc/self/exe", ec);
  // Unlike executable_path, a failure here falls back to the working folder instead of throwing.
  if (ec) return fs::current_path();
  return exe.parent_path();
}

bool is_packaged_build() {
  std::error_code ec;
  return fs::is_regular_file(executable_folder() / std::string(kPackagedMarkerName), ec);
}

fs::path bundled_root() {
  if (is_packaged_build()) return executable_folder();
  return fs::path(TIKRO_SOURCE_DIR);
}

fs::path bundled_path(std::initializer_list<std::string_view> parts) { return join(bundled_root(), parts); }

fs::path home_folder() {
  if (auto home = absolute_env_folder("HOME"); !home.empty()) return home;
  // getpwuid_r stores the entry's strings in this buffer. If it is too small the call fails and
  // the temporary folder is used.
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && found->pw_dir[0] == '/') {
    return fs::path(found->pw_dir);
  }
  return fs::temp_directory_path();
}

fs::path user_config_folder() {
  if (auto config = absolute_env_folder("XDG_CONFIG_HOME"); !config.empty()) return config;
  return home_folder() / ".config";
}

fs::path packaged_data_root() {
  fs::path base = absolute_env_folder("LOCALAPPDATA");
  if (base.empty()) base = absolute_env_folder("XDG_DATA_HOME");
  if (base.empty()) base = home_folder() / ".local" / "share";
  return base / std::string(kDataFolderName);
}

fs::path data_root() {
  fs::path root;
  const char* configured = std::getenv("TIKRO_DATA_DIR");
  if (configured != nullptr && *configured != '\0') {
    // A relative override is resolved against the current working folder at the time of this call.
    root = fs::absolute(fs::path(configured));
  } else if (is_packaged_build()) {
    root = packaged_data_root();
  } else {
    root = bundled_root();
  }
  root = root.lexically_normal();
  // lexically_normal keeps a trailing separator, so "/srv/tikro/" has an empty filename and
  // becomes "/srv/tikro". The root "/" has no relative path and is left as it is.
  if (root.has_relative_path() && !root.has_filename()) root = root.parent_path();  // drop a trailing slash
  // Throws filesystem_error when creation fails; folders that already exist are accepted.
  fs::create_directories(root);
  return root;
}

fs::path data_path(std::initializer_list<std::string_view> parts) { return join(data_root(), parts); }

}  // namespace tikro::core
