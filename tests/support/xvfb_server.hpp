#pragma once
// An Xvfb server on a display number it picks itself, stopped at the end.
#include <filesystem>
#include <string>

#include "backend/core/process.hpp"

namespace tikro::testing {

class XvfbServer {
 public:
  // Its display number and log are written into `folder`.
  explicit XvfbServer(const std::filesystem::path& folder, const std::string& screen = "1400x900x24");
  ~XvfbServer();
  XvfbServer(const XvfbServer&) = delete;
  XvfbServer& operator=(const XvfbServer&) = delete;
  // Empty when the server did not come up.
  const std::string& display() const { return display_; }

 private:
  core::ChildProcess process_;
  std::string display_;
};

}  // namespace tikro::testing
