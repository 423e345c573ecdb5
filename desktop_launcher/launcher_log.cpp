#include "desktop_launcher/launcher_log.hpp"

#include "backend/core/log.hpp"
#include "backend/core/paths.hpp"

namespace tikro::launcher {

std::filesystem::path launcher_log_path() { return core::data_path({"local", "logs", "launcher.log"}); }

void launcher_log(std::string_view message) {
  core::log_info(message);
  try {
    core::append_log_line(launcher_log_path(), message);
  } catch (...) {
    // The data root could not be made: the line still went to standard error.
  }
}

}  // namespace tikro::launcher
