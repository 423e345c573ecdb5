#pragma once
// Version texts of the program and of published updates: three numbers,
// optionally followed by "-" or "+" and a suffix ("0.1.1011-hotfix").
// Comparison looks at the three numbers only, so a suffix never makes a
// version newer. Numbers of any length compare exactly.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tikro::services {

bool is_valid_version(std::string_view text);

// Negative, zero or positive as `a` is older than, equal to or newer than
// `b`. Throws core::ServiceError "update_version_invalid" for an invalid text.
int compare_versions(std::string_view a, std::string_view b);

// The running version: `built_in` when it is valid; otherwise the highest
// valid `version` member of the given "version.json" files; "0.0.0" when none.
std::string running_version(std::string_view built_in, const std::vector<std::filesystem::path>& version_files);

}  // namespace tikro::services
