#pragma once
// Writes of files that must never be half-written: the content goes to a
// uniquely named temporary file beside the target, is flushed to disk, and is
// renamed over the target in one step. The temporary file never survives.
#include <filesystem>
#include <string_view>

namespace tikro::core {

// Throws std::system_error when the write or the rename fails; the target is
// then untouched. `mode` is applied to the temporary file before the rename.
void write_file_atomically(const std::filesystem::path& target, std::string_view content,
                           std::filesystem::perms mode = std::filesystem::perms::owner_read |
                                                         std::filesystem::perms::owner_write);

// Unique temporary name beside the target: "{name}.{pid}.{thread}.{8 hex}.tmp".
std::filesystem::path temporary_sibling(const std::filesystem::path& target);

}  // namespace tikro::core
