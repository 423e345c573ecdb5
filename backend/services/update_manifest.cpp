#include "backend/services/update_manifest.hpp"

#include <algorithm>
#include <array>
#include <optional>

#include <nlohmann/json.hpp>

#include "backend/core/ascii.hpp"
#include "backend/core/error.hpp"
#include "backend/core/url.hpp"

namespace tikro::services {
namespace {

using nlohmann::json;

// Top-level folders that file-mode updates may write into.
constexpr std::array<std::string_view, 3> kAllowedFolders{"apps", "backend", "scripts"};
// Fixed files at the top of the installation that file-mode updates may
// replace. On Linux the program is "TIKRO-Brio" and its window module lies
// beside it: an update that brings a new program must be able to bring the
// module of the same version, else the window falls back to headless.
constexpr std::array<std::string_view, 8> kAllowedTopLevelFiles{
    ".env.example", "version.json", "ESTADO-TIKRO.bat", "ACTIVAR-TIKRO.bat", "DESACTIVAR-TIKRO.bat",
    "TIKRO-Brio.exe", "TIKRO-Brio", "tikro-brio-window.so"};

bool is_sha256(std::string_view text) {
  return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

// url, sha256 and size of an entry, with the path already checked; nullopt
// when any is invalid or the size is above `max_size`.
std::optional<UpdateEntry> entry_metadata(const json& entry, std::string path, std::int64_t max_size) {
  auto url = entry.find("url"), sha = entry.find("sha256"), size = entry.find("size");
  if (url == entry.end() || !url->is_string() || !is_https_url(url->get<std::string>())) return std::nullopt;
  if (sha == entry.end() || !sha->is_string() || !is_sha256(sha->get<std::string>())) return std::nullopt;
  if (size == entry.end() || !size->is_number_integer()) return std::nullopt;
  if (size->is_number_unsigned() && size->get<std::uint64_t>() > static_cast<std::uint64_t>(max_size)) {
    return std::nullopt;
  }
  auto bytes = size->get<std::int64_t>();
  if (bytes <= 0 || bytes > max_size) return std::nullopt;
  return UpdateEntry{std::move(path), url->get<std::string>(), core::ascii_lower(sha->get<std::string>()), bytes};
}

std::string entry_path(const json& entry) {
  auto path = entry.find("path");
  if (path == entry.end() || !path->is_string()) return {};
  return normalized_entry_path(path->get<std::string>());
}

bool is_allowed_file_path(std::string_view path) {
  auto slash = path.find('/');
  if (slash == std::string_view::npos) {
    return std::find(kAllowedTopLevelFiles.begin(), kAllowedTopLevelFiles.end(), path) != kAllowedTopLevelFiles.end();
  }
  return std::find(kAllowedFolders.begin(), kAllowedFolders.end(), path.substr(0, slash)) != kAllowedFolders.end();
}

}  // namespace

std::string normalized_entry_path(std::string_view raw) {
  std::string path(raw);
  std::replace(path.begin(), path.end(), '\\', '/');
  auto first = path.find_first_not_of('/');
  if (first == std::string::npos) return {};
  auto last = path.find_last_not_of('/');
  path = path.substr(first, last - first + 1);
  // What is left is absolute only with a drive ("C:/...", "C:file").
  if (path.size() >= 2 && path[1] == ':') return {};
  std::size_t start = 0;
  while (true) {
    auto end = path.find('/', start);
    auto component = std::string_view(path).substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (component == "..") return {};
    if (end == std::string::npos) return path;
    start = end + 1;
  }
}

bool is_https_url(std::string_view url) {
  auto parts = core::parse_url(url);
  return parts && parts->scheme == "https" && !parts->host.empty();
}

UpdateEntry validate_installer_entry(const json& installer) {
  if (!installer.is_object()) throw core::ServiceError("update_manifest_installer_invalid");
  auto path = entry_path(installer);
  auto lower = core::ascii_lower(path);
  if (path.empty() || !(lower.ends_with(".exe") || lower.ends_with(".zip"))) {
    throw core::ServiceError("update_manifest_installer_path_invalid");
  }
  auto entry = entry_metadata(installer, path, kMaxInstallerBytes);
  if (!entry) throw core::ServiceError("update_manifest_installer_metadata_invalid");
  return *entry;
}

std::vector<UpdateEntry> validate_file_entries(const json& files) {
  if (!files.is_array() || files.empty()) throw core::ServiceError("update_manifest_files_invalid");
  std::vector<UpdateEntry> entries;
  std::int64_t total = 0;
  for (const auto& file : files) {
    if (!file.is_object()) throw core::ServiceError("update_manifest_file_invalid");
    auto path = entry_path(file);
    if (path.empty()) throw core::ServiceError("update_manifest_path_invalid");
    if (!is_allowed_file_path(path)) throw core::ServiceError("update_manifest_path_not_allowed");
    auto entry = entry_metadata(file, path, kMaxUpdateFileBytes);
    if (!entry) throw core::ServiceError("update_manifest_file_metadata_invalid");
    total += entry->size;
    if (total > kMaxUpdateFilesTotalBytes) throw core::ServiceError("update_manifest_too_large");
    entries.push_back(std::move(*entry));
  }
  return entries;
}

}  // namespace tikro::services
