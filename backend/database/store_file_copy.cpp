#include "backend/database/store_file_copy.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <system_error>
#include <vector>

#include "backend/database/database_error.hpp"

namespace tikro::db {
namespace {

constexpr sqlite3_int64 kChunk = 1 << 20;

[[noreturn]] void unreadable(const std::string& what) {
  throw DatabaseError(DatabaseErrorKind::kOther, "the store file cannot be copied: " + what);
}

void write_all(int fd, const char* data, std::size_t size, const std::filesystem::path& to) {
  while (size > 0) {
    const ssize_t written = ::write(fd, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      throw std::filesystem::filesystem_error("write", to, std::error_code(errno, std::generic_category()));
    }
    data += written;
    size -= static_cast<std::size_t>(written);
  }
}

}  // namespace

void copy_main_database_file(sqlite3* db, const std::filesystem::path& to) {
  sqlite3_file* file = nullptr;
  if (sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK || file == nullptr ||
      file->pMethods == nullptr) {
    unreadable("no file handle");
  }
  sqlite3_int64 size = 0;
  if (file->pMethods->xFileSize(file, &size) != SQLITE_OK || size < 0) unreadable("its size is unknown");

  int fd = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) throw std::filesystem::filesystem_error("open", to, std::error_code(errno, std::generic_category()));
  try {
    std::vector<char> buffer(static_cast<std::size_t>(std::min(size, kChunk)));
    for (sqlite3_int64 offset = 0; offset < size;) {
      const int length = static_cast<int>(std::min(kChunk, size - offset));
      if (file->pMethods->xRead(file, buffer.data(), length, offset) != SQLITE_OK) unreadable("a read failed");
      write_all(fd, buffer.data(), static_cast<std::size_t>(length), to);
      offset += length;
    }
    const int closed = ::close(fd);
    fd = -1;
    if (closed != 0) {
      throw std::filesystem::filesystem_error("close", to, std::error_code(errno, std::generic_category()));
    }
  } catch (...) {
    if (fd >= 0) ::close(fd);
    std::error_code ignored;
    std::filesystem::remove(to, ignored);
    throw;
  }
}

}  // namespace tikro::db
