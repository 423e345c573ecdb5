/*
 * Writes a file so that readers see either the old content or all of the new one. The bytes go to
 * a uniquely named temporary sibling, which gets its mode, is synced to disk and is renamed over
 * the target; the folder is synced afterwards. Each failure up to and including the rename unlinks
 * the temporary file and throws std::system_error carrying the errno saved at the failing call.
 */
#include "backend/core/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <sstream>
#include <system_error>
#include <thread>

#include "backend/core/encoding.hpp"

namespace tikro::core {

// The process id, the thread's hash and four random bytes keep writers in different processes or
// threads from picking the same name. O_EXCL in the open below refuses any clash that is still
// left.
std::filesystem::path temporary_sibling(const std::filesystem::path& target) {
  std::ostringstream name;
  name << target.filename().string() << '.' << ::getpid() << '.'
       << std::hash<std::thread::id>{}(std::this_thread::get_id()) << '.' << hex_encode(random_bytes(4)) << ".tmp";
  return target.parent_path() / name.str();
}

void write_file_atomically(const std::filesystem::path& target, std::string_view content,
                           std::filesystem::perms mode) {
  auto tmp = temporary_sibling(target);
  // The file is created 0600, so other users cannot read the content before fchmod sets the final
  // mode.
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "open " + tmp.string());
  auto fail = [&](const char* what) {
    // errno is saved first because close and unlink may overwrite it before the exception is
    // built.
    int err = errno;
    ::close(fd);
    ::unlink(tmp.c_str());
    throw std::system_error(err, std::generic_category(), std::string(what) + " " + tmp.string());
  };
  const char* p = content.data();
  std::size_t left = content.size();
  // write may store fewer bytes than asked. The loop carries on from where it stopped, and it
  // retries when a signal interrupts the call.
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail("write");
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  if (::fchmod(fd, static_cast<mode_t>(mode)) != 0) fail("chmod");
  if (::fsync(fd) != 0) fail("fsync");
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    throw std::system_error(err, std::generic_category(), "close " + tmp.string());
  }
  // rename replaces the target in one step only within one file system, which is why the temporary
  // file sits in the target's own folder.
  if (::rename(tmp.c_str(), target.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    throw std::system_error(err, std::generic_category(), "rename " + target.string());
  }
  // Make the rename itself durable.
  int dir = ::open(target.parent_path().empty() ? "." : target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // A failure to open or sync the folder is not reported, because the new content is already in
  // place by then.
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
}

}  // namespace tikro::core
