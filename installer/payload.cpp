/*
 * Locates the executable the installer carries and derives the payload folder and version from it.
 * find_payload tries a fixed path under the resources, then a recursive search limited to folders
 * named payload, then a search of release/installer-payload, and throws when all three fail. The
 * version comes from version.json beside the executable, falling back to the installer's file
 * name.
 */
#include "installer/payload.hpp"

#include <algorithm>
#include <regex>
#include <stdexcept>
#include <vector>

#include <nlohmann/json.hpp>

#include "backend/core/read_file.hpp"
#include "installer/install_names.hpp"

namespace tikro::installer {
namespace {

namespace fs = std::filesystem;

// True when any folder between base and the file is named payload; parent_path drops the file
// name, so base/x/payload/y/<executable> qualifies and base/x/<executable> does not.
bool names_payload_folder(const fs::path& path, const fs::path& base) {
  for (const auto& part : path.lexically_relative(base).parent_path()) {
    if (part == "payload") return true;
  }
  return false;
}

std::optional<fs::path> first_executable_below(const fs::path& base, bool in_payload_folder) {
  std::error_code ec;
  if (!fs::is_directory(base, ec)) return std::nullopt;
  std::vector<fs::path> found;
  // Unreadable folders are skipped, and any other iteration error ends the walk with what was
  // found so far.
  for (fs::recursive_directory_iterator it(base, fs::directory_options::skip_permission_denied, ec), end;
       !ec && it != end; it.increment(ec)) {
    if (it->path().filename() != kExecutableName || !it->is_regular_file(ec)) continue;
    if (!in_payload_folder || names_payload_folder(it->path(), base)) found.push_back(it->path());
  }
  if (found.empty()) return std::nullopt;
  // The lexicographically smallest path wins, so the choice does not depend on directory order.
  return *std::min_element(found.begin(), found.end());
}

std::string version_of(const fs::path& version_file, const fs::path& installer_file) {
  if (auto text = core::read_file(version_file)) {
    // Parsing without exceptions: malformed text yields a discarded value, which fails is_object
    // and falls through to the file name.
    auto parsed = nlohmann::json::parse(*text, nullptr, false);
    if (parsed.is_object() && parsed.contains("version") && parsed["version"].is_string() &&
        !parsed["version"].get<std::string>().empty()) {
      return parsed["version"].get<std::string>();
    }
  }
  static const std::regex in_name("TIKRO-Brio-Setup-([0-9]+\\.[0-9]+\\.[0-9]+)");
  std::smatch match;
  const std::string name = installer_file.filename().string();
  // Example: the required prefix followed by 1.4.2-linux gives 1.4.2.
  if (std::regex_search(name, match, in_name)) return match[1].str();
  return "0.0.0";
}

}  // namespace

Payload find_payload(const fs::path& resources, const fs::path& installer_file) {
  std::error_code ec;
  std::optional<fs::path> executable;
  if (auto direct = resources / "payload" / std::string(kExecutableName); fs::is_regular_file(direct, ec)) {
    executable = direct;
  }
  if (!executable) executable = first_executable_below(resources, true);
  if (!executable) executable = first_executable_below(resources / "release" / "installer-payload", false);
  if (!executable) throw std::runtime_error("No se encontro el ejecutable interno de TIKRO.");
  Payload payload;
  payload.folder = executable->parent_path();
  payload.executable = *executable;
  payload.version = version_of(payload.folder / "version.json", installer_file);
  return payload;
}

}  // namespace tikro::installer
