#pragma once
// Whole-file reads for small files (settings, secrets, markers).
#include <filesystem>
#include <optional>
#include <string>

namespace tikro::core {

// The file's bytes, or nothing when it cannot be opened or read.
std::optional<std::string> read_file(const std::filesystem::path& file);

}  // namespace tikro::core
