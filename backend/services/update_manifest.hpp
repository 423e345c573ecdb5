#pragma once
// Validation of the published update manifest's entries. Nothing downloaded
// is ever written outside its work folder or started unless it came from an
// entry that passed these rules. Failures are core::ServiceError codes.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "backend/services/update_status.hpp"

namespace tikro::services {

inline constexpr std::int64_t kMaxInstallerBytes = 800'000'000;
inline constexpr std::int64_t kMaxUpdateFileBytes = 100'000'000;
inline constexpr std::int64_t kMaxUpdateFilesTotalBytes = 750'000'000;

// The entry path with a backslash read as "/" and leading and trailing "/"
// removed; empty when nothing is left, when it names a drive, or when it
// has a ".." component.
std::string normalized_entry_path(std::string_view path);

// Whether an https URL with a host.
bool is_https_url(std::string_view url);

// The manifest's `installer` object ("update_manifest_installer_invalid",
// "update_manifest_installer_path_invalid",
// "update_manifest_installer_metadata_invalid").
UpdateEntry validate_installer_entry(const nlohmann::json& installer);

// The manifest's `files` list ("update_manifest_files_invalid",
// "update_manifest_file_invalid", "update_manifest_path_invalid",
// "update_manifest_path_not_allowed", "update_manifest_file_metadata_invalid",
// "update_manifest_too_large").
std::vector<UpdateEntry> validate_file_entries(const nlohmann::json& files);

}  // namespace tikro::services
