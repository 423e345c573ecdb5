#pragma once
// The assistant's own log, `local/logs/ai-auth.log` under the data root: one
// line per event, a UTC time stamp then the message, rotated at 64 KiB with
// one backup ("ai-auth.log.1"). Callers pass fixed texts with reason codes
// only: never a token, a code, an e-mail or an ID token. A log that cannot be
// written is skipped.
#include <cstddef>
#include <filesystem>
#include <mutex>
#include <string_view>

namespace tikro::services {

inline constexpr std::size_t kAssistantLogRotateBytes = 65'536;

class AssistantLog {
 public:
  explicit AssistantLog(std::filesystem::path file);
  void write(std::string_view message);
  const std::filesystem::path& file() const { return file_; }

 private:
  std::filesystem::path file_;
  std::mutex mutex_;
};

// local/logs/ai-auth.log under the data root.
std::filesystem::path assistant_log_file();

}  // namespace tikro::services
