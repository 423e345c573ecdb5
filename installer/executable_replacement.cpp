/*
 * Replaces an installed executable by copying the new one to a hidden ".<name>.new" file in the
 * target's folder and renaming it over the target, retrying with the caller's hook between failed
 * attempts.
 */
#include "installer/executable_replacement.hpp"

#include <stdexcept>

namespace tikro::installer {

namespace fs = std::filesystem;

void copy_file_keeping_time(const fs::path& from, const fs::path& to) {
  fs::copy_file(from, to, fs::copy_options::overwrite_existing);
  // Permissions and time are set after the copy, because overwrite_existing keeps the old file's
  // bits when the destination already existed.
  fs::permissions(to, fs::status(from).permissions());
  fs::last_write_time(to, fs::last_write_time(from));
}

void replace_executable(const fs::path& new_executable, const fs::path& target, const AfterFailedAttempt& after_failure) {
  const fs::path backup = target.string() + ".old";
  // Being in the target's own folder keeps the rename on one file system, where it replaces the
  // target in one step.
  const fs::path incoming = target.parent_path() / ("." + target.filename().string() + ".new");
  for (int attempt = 1; attempt <= kReplaceAttempts; ++attempt) {
    std::error_code ignored;
    try {
      // A stale backup would make create_hard_link fail, so it goes first.
      fs::remove(backup, ignored);
      copy_file_keeping_time(new_executable, incoming);
      // The backup is a second name of the old file: nothing is copied, and
      // the old program stays reachable until the new one is in place.
      if (fs::exists(target)) fs::create_hard_link(target, backup);
      fs::rename(incoming, target);
      fs::remove(backup, ignored);
      return;
    } catch (const fs::filesystem_error&) {
      fs::remove(incoming, ignored);
      // Only when the target is gone is the backup renamed back.
      if (!fs::exists(target, ignored) && fs::exists(backup, ignored)) fs::rename(backup, target, ignored);
      if (attempt < kReplaceAttempts && after_failure) after_failure(attempt);
    }
  }
  throw std::runtime_error(
      "El sistema no libero el ejecutable anterior de TIKRO Brio. Cierra TIKRO Brio completamente o reinicia el "
      "equipo e instala nuevamente.");
}

}  // namespace tikro::installer
