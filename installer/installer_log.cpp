/*
 * Replaces the log file's content with each entry, newline-terminated, and swallows any exception
 * so logging cannot stop the caller.
 */
#include "installer/installer_log.hpp"

#include "backend/core/atomic_file.hpp"

namespace tikro::installer {

void InstallerLog::write(std::string_view entry) const noexcept {
  try {
    std::string text(entry);
    if (!text.ends_with('\n')) text += '\n';
    core::write_file_atomically(file_, text);
  } catch (...) {
  }
}

}  // namespace tikro::installer
