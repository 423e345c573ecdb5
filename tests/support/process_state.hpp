#pragma once
// Whether a process has ended, read from /proc independently of the code
// under test: gone, or a zombie waiting for its parent to reap it.
#include <sys/types.h>

namespace tikro::testing {

bool process_has_ended(pid_t pid);

}  // namespace tikro::testing
