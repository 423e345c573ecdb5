/*
 * Appends one line per event to the assistant's log under a lock, stamped with the current UTC
 * time. Before each write it creates the folder and, once the file has reached the rotation size,
 * renames it to the single ".1" backup. Errors while preparing the file don't stop the write; a
 * file that won't open, or any exception, drops the line.
 */
#include "backend/services/assistant_log.hpp"

#include <fstream>
#include <string>

#include "backend/core/clock.hpp"
#include "backend/core/paths.hpp"

namespace tikro::services {

AssistantLog::AssistantLog(std::filesystem::path file) : file_(std::move(file)) {}

void AssistantLog::write(std::string_view message) {
  std::lock_guard lock(mutex_);
  try {
    std::error_code error;
    std::filesystem::create_directories(file_.parent_path(), error);
    const auto size = std::filesystem::file_size(file_, error);
    // file_size reports an error when the file doesn't exist yet, so a first write skips rotation;
    // if the rename fails, the line is appended to the same file.
    if (!error && size >= kAssistantLogRotateBytes) {
      std::filesystem::path backup = file_;
      backup += ".1";
      std::filesystem::rename(file_, backup, error);
    }
    std::ofstream out(file_, std::ios::binary | std::ios::app);
    if (!out) return;
    std::string line = core::format_utc_storage(core::utc_now());
    line += ' ';
    line += message;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    out << line << '\n';
  } catch (...) {
    // A log line never stops the assistant.
  }
}

std::filesystem::path assistant_log_file() { return core::data_path({"local", "logs", "ai-auth.log"}); }

}  // namespace tikro::services
