#pragma once
// Putting the new executable in place. The new file is written beside the
// old one under a temporary name and renamed over it, so the installation
// always has a complete executable: a copy still running keeps its old file
// (Linux does not lock a running program), and a failed attempt leaves the
// old one where it was (restored from its backup if it had gone).
#include <filesystem>
#include <functional>

namespace tikro::installer {

inline constexpr int kReplaceAttempts = 25;

// Called after failed attempt `attempt` (1-based), before the next: stop
// running copies again and wait min(0.4 × attempt, 3.0) seconds.
using AfterFailedAttempt = std::function<void(int attempt)>;

// Throws std::runtime_error with the Spanish message after 25 failures.
void replace_executable(const std::filesystem::path& new_executable, const std::filesystem::path& target,
                        const AfterFailedAttempt& after_failure);

// Copies the file keeping its modification time and permission bits.
void copy_file_keeping_time(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace tikro::installer
