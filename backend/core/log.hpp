#pragma once
// Logging. Processes write one line per message to standard error, which the
// launcher appends to each child's log file; log files written directly use
// append_log_line. Never pass a secret to any of these.
#include <filesystem>
#include <string_view>

namespace tikro::core {

// "INFO: {message}" / "ERROR: {message}" on one line of standard error;
// trailing blanks and line breaks of the message are dropped. Thread-safe.
void log_info(std::string_view message);
void log_error(std::string_view message);

// Appends the message as one UTF-8 line to `file` (parent folders created),
// with its trailing blanks and line breaks removed and no time stamp. Errors
// are swallowed: a log line never stops the work that wrote it.
void append_log_line(const std::filesystem::path& file, std::string_view message);

}  // namespace tikro::core
