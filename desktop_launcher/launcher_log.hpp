#pragma once
// The launcher's log, local/logs/launcher.log under the data root: one UTF-8
// line per message, appended, without time stamps. Each line is also written
// to standard error for whoever started the launcher from a terminal.
#include <filesystem>
#include <functional>
#include <string_view>

namespace tikro::launcher {

// Where the launcher's parts send their lines (tests collect them).
using LogSink = std::function<void(std::string_view message)>;

std::filesystem::path launcher_log_path();

// Appends to launcher_log_path(); failures are swallowed.
void launcher_log(std::string_view message);

}  // namespace tikro::launcher
