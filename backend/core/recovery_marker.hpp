#pragma once
// The marker the launcher leaves when it set database files aside:
// "local/sqlite/recovery-required.json" under the data root, a JSON object
// whose `message` is the notice shown to the user. Only the launcher writes
// it; nothing removes it.
#include <filesystem>

namespace tikro::core {

// Its path under the current data root (the folders are not created).
std::filesystem::path recovery_marker_path();

}  // namespace tikro::core
