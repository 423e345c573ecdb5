// The installer's windows on a private X display: the options with the
// equipment checks (measured against stand-in services on loopback), the
// progress and the success window, each saved as a picture.
#include <gtest/gtest.h>

#include <ctime>

#include "backend/core/process.hpp"
#include "backend/core/read_file.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/fake_peer.hpp"
#include "tests/support/installer_user.hpp"
#include "tests/support/xvfb_server.hpp"

namespace tikro::testing {
namespace {

namespace fs = std::filesystem;

// Width and height from a PNG file's header.
std::pair<int, int> png_size(const fs::path& file) {
  // A missing or unreadable file becomes an empty string, which fails the length check below, so
  // the function returns {0, 0} and never indexes past the data.
  const std::string bytes = core::read_file(file).value_or("");
  // Per the PNG format, bytes 1 to 3 of the signature spell "PNG", and the IHDR width and height
  // end at byte 24. Anything shorter or different yields {0, 0}, so a size comparison fails
  // instead of reading garbage.
  if (bytes.size() < 24 || bytes.compare(1, 3, "PNG") != 0) return {0, 0};
  auto number = [&](std::size_t at) {
    // Joins four bytes in big-endian order. For example, 00 00 03 34 gives 0x334 = 820. The casts
    // to unsigned char keep bytes of 0x80 and above from sign-extending into the high bits.
    return (static_cast<unsigned char>(bytes[at]) << 24) | (static_cast<unsigned char>(bytes[at + 1]) << 16) |
           (static_cast<unsigned char>(bytes[at + 2]) << 8) | static_cast<unsigned char>(bytes[at + 3]);
  };
  // Offset 16 holds the width and offset 20 the height, right after the IHDR length and type
  // fields.
  return {number(16), number(20)};
}

// Formats a time as an HTTP Date header value in UTC. gmtime_r fills a local struct, and the
// 64-byte buffer is ample for the roughly 29 characters produced.
std::string http_date(std::time_t when) {
  char text[64];
  std::tm parts{};
  ::gmtime_r(&when, &parts);
  std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &parts);
  return text;
}

class InstallerScreens : public ::testing::Test {
 protected:
  void SetUp() override {
    // Runs before each test so that every setup program started by start_setup carries the same
    // payload file and version string.
    user.set_payload("/bin/sleep", "0.2.0");
    // One folder a test: build/screenshots/installer/<test>/.
    shots = fs::path(TIKRO_TEST_SCREENSHOT_DIR) / "installer" /
            ::testing::UnitTest::GetInstance()->current_test_info()->name();
    // Clearing the folder first means the png_size checks can only pass on pictures written by
    // this run.
    fs::remove_all(shots);
    fs::create_directories(shots);
  }
  core::ChildProcess start_setup(const std::string& display, const std::string& cloud, std::time_t site_time) {
    // The site's root answers with an empty HTML page whose Date header carries site_time.
    // Shifting that value is how a test moves the remote clock the installer compares against.
    site.answer("/", PeerAnswer(200, "", "text/html", {{"Date", http_date(site_time)}}));
    core::ProcessOptions options;
    // DISPLAY sends the windows to the Xvfb display. The screenshot variable makes the setup
    // program write its pictures into `shots`. The sync URL aims the health check at the `cloud`
    // peer, and the manifest URL lives on `site`.
    options.env = user.environment({{"DISPLAY", display},
                                    {"NO_AT_BRIDGE", "1"},
                                    {"TIKRO_SETUP_SCREENSHOT_DIR", shots.string()},
                                    {"NIMBRA_SYNC_URL", cloud},
                                    {"TIKRO_UPDATE_MANIFEST_URL", site.base_url() + "/downloads/tikro-brio/update.json"}});
    // Output goes to files under the user's temp folder. Stderr is printed when the first test
    // times out waiting for an exit.
    options.out = core::ProcessOptions::file(user.temp() / "setup-out.txt");
    options.err = core::ProcessOptions::file(user.temp() / "setup-err.txt");
    // hidden_popen returns while the setup program is still running. The tests learn how it ended
    // only by polling the returned child.
    return core::hidden_popen({(user.tree() / "TIKRO-Brio-Setup").string(), "--no-launch"}, std::move(options));
  }

  InstallerUser user;
  FakePeer site;
  FakePeer cloud;
  fs::path shots;
};

TEST_F(InstallerScreens, ReadyMachineInstallsThroughTheThreeWindows) {
  // An empty display name means no X server came up, and the ASSERT then stops the test before the
  // setup program is started.
  XvfbServer xvfb(user.temp());
  ASSERT_FALSE(xvfb.display().empty());
  cloud.answer("/api/tikro/health.php", PeerAnswer(200, "{\"ok\": true}"));
  // The site time is the current time, so the clock comparison finds no difference and nothing
  // blocks the install.
  auto setup = start_setup(xvfb.display(), cloud.base_url(), std::time(nullptr));
  std::optional<int> exit_code;
  // The lambda stores the poll result in exit_code, so the value outlives the wait. Setup's stderr
  // is shown only if 90 s pass without an exit.
  ASSERT_TRUE(eventually([&] { return (exit_code = setup.poll()).has_value(); }, std::chrono::seconds(90)))
      << core::read_file(user.temp() / "setup-err.txt").value_or("");
  EXPECT_EQ(*exit_code, 0);
  EXPECT_TRUE(fs::exists(user.default_folder() / "TIKRO-Brio"));
  // Each window saved a picture of a fixed size. A missing picture reads as (0, 0) and fails here.
  EXPECT_EQ(png_size(shots / "options.png"), std::make_pair(820, 700));
  EXPECT_EQ(png_size(shots / "progress.png"), std::make_pair(560, 260));
  EXPECT_EQ(png_size(shots / "success.png"), std::make_pair(620, 360));
  // Both network checks asked with the installer's name.
  ASSERT_FALSE(cloud.requests_to("/api/tikro/health.php").empty());
  EXPECT_EQ(cloud.requests_to("/api/tikro/health.php")[0].header("User-Agent"), "TIKRO-Brio-Installer");
  ASSERT_FALSE(site.requests_to("/").empty());
  // The clock check reaches the site with a HEAD request, so only headers such as Date are needed.
  EXPECT_EQ(site.requests_to("/")[0].method, "HEAD");
}

TEST_F(InstallerScreens, ClockElevenMinutesOffBlocksTheInstallation) {
  XvfbServer xvfb(user.temp());
  ASSERT_FALSE(xvfb.display().empty());
  cloud.answer("/api/tikro/health.php", PeerAnswer(200, "{\"ok\": true}"));
  // The site's Date lies 11 minutes in the past, which the installer must treat as a clock
  // difference.
  auto setup = start_setup(xvfb.display(), cloud.base_url(), std::time(nullptr) - 11 * 60);
  // The options window has to be shown before the re-checks below are counted.
  ASSERT_TRUE(eventually([&] { return fs::exists(shots / "options.png"); }, std::chrono::seconds(60)));
  // Re-checks keep finding the difference: the button stays inert.
  ASSERT_TRUE(eventually([&] { return site.requests_to("/").size() >= 3; }, std::chrono::seconds(30)));
  // An empty poll means the setup program is still waiting and has not exited.
  EXPECT_FALSE(setup.poll().has_value());
  EXPECT_FALSE(fs::exists(user.default_folder()));
  // Once the clock agrees, a re-check lets the installation go on.
  site.answer("/", PeerAnswer(200, "", "text/html", {{"Date", http_date(std::time(nullptr))}}));
  std::optional<int> exit_code;
  // This is an EXPECT, not an ASSERT, so a timeout still reaches the kill and wait below.
  EXPECT_TRUE(eventually([&] { return (exit_code = setup.poll()).has_value(); }, std::chrono::seconds(60)));
  // If no exit came, the child is killed and reaped so that it does not outlive the test.
  if (!exit_code) {
    setup.kill();
    setup.wait();
  }
  // This compares the optional itself, so an empty exit_code also fails.
  EXPECT_EQ(exit_code, 0);
  EXPECT_TRUE(fs::exists(user.default_folder() / "TIKRO-Brio"));
}

}  // namespace
}  // namespace tikro::testing
