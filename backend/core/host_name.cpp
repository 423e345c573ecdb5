/*
 * Returns the system host name, or empty when gethostname fails. The buffer is zeroed and passed
 * one byte short, so the name stays terminated.
 */
#include "backend/core/host_name.hpp"

#include <unistd.h>

#include <climits>

namespace tikro::core {

std::string host_name() {
  char buffer[HOST_NAME_MAX + 1] = {};
  if (::gethostname(buffer, sizeof buffer - 1) != 0) return {};
  return buffer;
}

}  // namespace tikro::core
