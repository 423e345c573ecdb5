#include "backend/security/qr_code.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "backend/core/encoding.hpp"
#include "backend/core/process.hpp"
#include "tests/support/temp_dir.hpp"

namespace tikro::security {
namespace {

// What zbarimg read from the image (fixed argument list, no shell), or
// nullopt when it found no code.
std::optional<std::string> decode_with_zbarimg(const std::filesystem::path& image) {
  core::ProcessOptions options;
  options.err = core::ProcessOptions::null_device();
  options.timeout = std::chrono::seconds(30);
  auto run = core::hidden_run_captured({"zbarimg", "--quiet", "--raw", "-Sbinary", image.string()}, options);
  if (run.exit_code != 0) return std::nullopt;
  return run.output;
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
  tikro::testing::TempDir dir("tikro-qr");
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
