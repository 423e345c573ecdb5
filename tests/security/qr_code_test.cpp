#include "backend/security/qr_code.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "backend/core/encoding.hpp"

extern char** environ;

namespace tikro::security {
namespace {

// Runs zbarimg on a file with a fixed argument list and returns what it
// printed, or nullopt when it did not exit with status 0.
std::optional<std::string> decode_with_zbarimg(const std::filesystem::path& image) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  std::string path = image.string();
  char* argv[] = {const_cast<char*>("zbarimg"), const_cast<char*>("--quiet"), const_cast<char*>("--raw"),
                  const_cast<char*>("-Sbinary"), path.data(), nullptr};
  pid_t pid = 0;
  int spawned = posix_spawnp(&pid, "zbarimg", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(pipe_fds[1]);
  std::string output;
  char buffer[4096];
  ssize_t n;
  while (spawned == 0 && (n = read(pipe_fds[0], buffer, sizeof buffer)) > 0) output.append(buffer, n);
  close(pipe_fds[0]);
  if (spawned != 0) return std::nullopt;
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return output;
}

// Width, height, bit depth and colour type from the PNG header.
struct PngHeader {
  std::uint32_t width, height;
  int bit_depth, color_type;
};
PngHeader read_header(const std::string& png) {
  auto be32 = [&](std::size_t at) {
    return (std::uint32_t(std::uint8_t(png[at])) << 24) | (std::uint32_t(std::uint8_t(png[at + 1])) << 16) |
           (std::uint32_t(std::uint8_t(png[at + 2])) << 8) | std::uint32_t(std::uint8_t(png[at + 3]));
  };
  return {be32(16), be32(20), std::uint8_t(png[24]), std::uint8_t(png[25])};
}

TEST(QrCode, ImageDecodesBackToItsText) {
  const std::string texts[] = {
      "otpauth://totp/TIKRO%20PULSO%3Aana?secret=JBSWY3DPEHPK3PXPJBSWY3DPEHPK3PXP&issuer=TIKRO%20PULSO"
      "&algorithm=SHA256&digits=8&period=30",
      R"({"host":"192.168.1.20","key":"a-b_c","caja":"Tikro Sendo Ã± ð"})",
  };
  const std::string prefix = "data:image/png;base64,";
  const auto dir = std::filesystem::temp_directory_path() / ("tikro-qr-" + core::hex_encode(core::random_bytes(6)));
  std::filesystem::create_directories(dir);
  struct Cleanup {
    std::filesystem::path dir;
    ~Cleanup() {
      std::error_code ignored;
      std::filesystem::remove_all(dir, ignored);
    }
  } cleanup{dir};
  for (const auto& text : texts) {
    const std::string uri = text_qr_data_uri(text);
    ASSERT_TRUE(uri.starts_with(prefix));
    auto png = core::base64_decode(uri.substr(prefix.size()));
    ASSERT_TRUE(png);
    ASSERT_EQ(png->substr(0, 8), "\x89PNG\r\n\x1a\n");
    {
      std::ofstream(dir / "code.png", std::ios::binary | std::ios::trunc) << *png;
    }
    auto decoded = decode_with_zbarimg(dir / "code.png");
    ASSERT_TRUE(decoded) << "zbarimg could not read the image of " << text;
    EXPECT_EQ(*decoded, text);
  }
}

TEST(QrCode, ImageHasTenPixelModulesAndAFourModuleQuietZone) {
  // "1" fits version 1 (21 modules): (21 + 2 * 4) * 10 pixels a side.
  PngHeader header = read_header(text_qr_png("1"));
  EXPECT_EQ(header.width, 290u);
  EXPECT_EQ(header.height, 290u);
  EXPECT_EQ(header.bit_depth, 1);
  EXPECT_EQ(header.color_type, 0);  // grey: black on white
  // A longer text needs a larger version; the side stays a multiple of 10
  // with 8 quiet modules: (17 + 4 * version + 8) * 10.
  PngHeader larger = read_header(text_qr_png(std::string(100, 'x')));
  EXPECT_GT(larger.width, 290u);
  EXPECT_EQ((larger.width / 10 - 8 - 17) % 4, 0u);
}

TEST(QrCode, TextBeyondTheLargestVersionIsRefused) {
  EXPECT_THROW(text_qr_png(std::string(5000, 'x')), std::length_error);
}

}  // namespace
}  // namespace tikro::security
