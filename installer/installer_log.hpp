#pragma once
// The installer's log, "tikro-brio-installer.log" in the temporary folder
// (the home folder when TMPDIR is unset). Each entry replaces the file's
// content: only the last one is kept. Writing never fails the installation.
#include <filesystem>
#include <string_view>

namespace tikro::installer {

class InstallerLog {
 public:
  explicit InstallerLog(std::filesystem::path file) : file_(std::move(file)) {}
  const std::filesystem::path& file() const { return file_; }
  void write(std::string_view entry) const noexcept;

 private:
  std::filesystem::path file_;
};

}  // namespace tikro::installer
