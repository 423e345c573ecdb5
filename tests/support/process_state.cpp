#include "tests/support/process_state.hpp"

#include <string>

#include "backend/core/read_file.hpp"

namespace tikro::testing {

bool process_has_ended(pid_t pid) {
  auto stat = core::read_file("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return true;
  // The state follows the command name, which is in parentheses.
  auto close = stat->rfind(')');
  return close == std::string::npos || close + 2 >= stat->size() || (*stat)[close + 2] == 'Z';
}

}  // namespace tikro::testing
