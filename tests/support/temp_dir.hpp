#pragma once
// A fresh folder under the system's temporary folder, removed with everything
// in it when the object goes away.
#include <filesystem>
#include <string>
#include <string_view>

namespace tikro::testing {

class TempDir {
 public:
  explicit TempDir(std::string_view prefix = "tikro-test");
  // Under `base` instead (a memory file system such as /dev/shm, for example).
  TempDir(std::string_view prefix, const std::filesystem::path& base);
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view part) const { return path_ / std::filesystem::path(part); }

 private:
  std::filesystem::path path_;
};

// Writes `content` to `file`, creating its folders.
void write_file(const std::filesystem::path& file, const std::string& content);

}  // namespace tikro::testing
