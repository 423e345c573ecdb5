/*
 * Writes log lines to standard error or to a given file, each built in full with trailing
 * whitespace stripped and handed to write_all as one line.
 */
#include "backend/core/log.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <string>

namespace tikro::core {
namespace {

std::string_view trim_trailing(std::string_view message) {
  while (!message.empty()) {
    char c = message.back();
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') break;
    message.remove_suffix(1);
  }
  return message;
}

// One write() per line so that lines of concurrent writers never interleave.
bool write_all(int fd, const std::string& line) {
  std::size_t done = 0;
  while (done < line.size()) {
    ssize_t n = ::write(fd, line.data() + done, line.size() - done);
    // An interrupted write is retried; any other error or a zero-byte write gives up, and the rest
    // of the line is dropped silently.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

void log_line(std::string_view level, std::string_view message) {
  // One function-local mutex shared by every thread; it is taken only around the write, after the
  // line is built.
  static std::mutex mutex;
  std::string line;
  line.reserve(level.size() + message.size() + 3);
  line.append(level).append(": ").append(trim_trailing(message)).push_back('\n');
  std::lock_guard lock(mutex);
  (void)write_all(STDERR_FILENO, line);
}

}  // namespace

void log_info(std::string_view message) { log_line("INFO", message); }
void log_error(std::string_view message) { log_line("ERROR", message); }

void append_log_line(const std::filesystem::path& file, std::string_view message) {
  try {
    std::error_code ec;
    if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path(), ec);
    // O_APPEND puts each write at the current end of the file even with other writers; the
    // descriptor is opened and closed on every call, so no handle is kept between lines.
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return;
    std::string line(trim_trailing(message));
    line.push_back('\n');
    (void)write_all(fd, line);
    ::close(fd);
  } catch (...) {
  }
}

}  // namespace tikro::core
