#pragma once
// Stopping copies of the installed program before its files are replaced:
// only processes of this user whose /proc/PID/exe is the installed
// executable (also when that file was replaced since they started). A
// listening port alone never names a process to stop: 8010, 8011 and 5173
// are common ports of other programs.
#include <filesystem>
#include <vector>

namespace tikro::installer {

// Each process with its descendants, never this process; failures are
// ignored. Returns how many were stopped.
std::size_t stop_running_copies(const std::vector<std::filesystem::path>& executables);

// Whether a process of this user runs one of them.
bool copy_is_running(const std::vector<std::filesystem::path>& executables);

}  // namespace tikro::installer
