#pragma once
// The computer's host name, as shown to the cloud service and written into
// backup packages. Empty when the system cannot tell.
#include <string>

namespace tikro::core {

std::string host_name();

}  // namespace tikro::core
