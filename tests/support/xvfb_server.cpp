/*
 * Starts Xvfb with -displayfd 1, so the server writes the display number it picks to stdout, which
 * is redirected into folder/xvfb-display. The constructor polls that file for up to 20 seconds
 * until a complete line appears, then keeps it with a leading ':'. The destructor terminates the
 * process and waits up to 5 seconds for it to exit.
 */
#include "tests/support/xvfb_server.hpp"

#include "backend/core/read_file.hpp"
#include "tests/support/eventually.hpp"

namespace tikro::testing {

XvfbServer::XvfbServer(const std::filesystem::path& folder, const std::string& screen) {
  const std::filesystem::path number_file = folder / "xvfb-display";
  core::ProcessOptions options;
  options.out = core::ProcessOptions::file(number_file);
  options.err = core::ProcessOptions::file(folder / "xvfb.log");
  process_ = core::hidden_popen({"Xvfb", "-displayfd", "1", "-screen", "0", screen, "-nolisten", "tcp", "-noreset"},
                                options);
  eventually(
      [&] {
        const std::string text = core::read_file(number_file).value_or("");
        // A partial write without a newline is not used yet. Example: a file holding "99\n" gives
        // ":99".
        if (text.find('\n') == std::string::npos) return false;
        display_ = ":" + text.substr(0, text.find('\n'));
        return true;
      },
      std::chrono::seconds(20));
}

XvfbServer::~XvfbServer() {
  process_.terminate();
  process_.wait(std::chrono::seconds(5));
}

}  // namespace tikro::testing
