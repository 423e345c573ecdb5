/*
 * Both functions list this user's processes for each executable through ProcInstanceLister.
 * stop_running_copies passes each list to stop_earlier_instances with one shared ProcTreeStopper
 * built with an 8-second duration, excluding this process, and sums how many were stopped.
 * copy_is_running returns at the first pid other than this one and treats a lister that throws as
 * no copy.
 */
#include "installer/running_copies.hpp"

#include <unistd.h>

#include "desktop_launcher/earlier_instances.hpp"

namespace tikro::installer {

std::size_t stop_running_copies(const std::vector<std::filesystem::path>& executables) {
  std::size_t stopped = 0;
  launcher::ProcTreeStopper stopper(std::chrono::seconds(8));
  for (const auto& executable : executables) {
    launcher::ProcInstanceLister lister(executable, ::getuid());
    stopped += launcher::stop_earlier_instances(lister, stopper, ::getpid(), [](std::string_view) {}).size();
  }
  return stopped;
}

bool copy_is_running(const std::vector<std::filesystem::path>& executables) {
  for (const auto& executable : executables) {
    try {
      launcher::ProcInstanceLister lister(executable, ::getuid());
      for (pid_t pid : lister.list()) {
        if (pid != ::getpid()) return true;
      }
    } catch (const std::exception&) {
    }
  }
  return false;
}

}  // namespace tikro::installer
