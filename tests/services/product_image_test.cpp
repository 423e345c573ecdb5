// Product pictures: where they live, how uploads are checked and turned into
// the stored 256 x 256 WebP.
#include <gtest/gtest.h>

#include <webp/decode.h>
#include <webp/encode.h>

#include <cstring>
#include <filesystem>
#include <vector>

#include "backend/core/error.hpp"
#include "backend/services/image_storage.hpp"
#include "backend/services/product_image.hpp"
#include "tests/support/isolated_environment.hpp"
#include "tests/support/service_refusal.hpp"
#include "tests/support/test_pictures.hpp"

namespace tikro::services {
namespace {

using testing::refusal;

// The CRC-32 of PNG chunks (polynomial 0xEDB88320).
std::uint32_t crc32_of(const std::string& bytes) {
  // Bitwise reflected CRC-32. 0u - (crc & 1u) is all ones when the low bit is set and zero
  // otherwise, so the polynomial is XORed in only then, without a branch. The register starts at
  // all ones and is inverted at the end.
  std::uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char byte : bytes) {
    crc ^= byte;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return crc ^ 0xFFFFFFFFu;
}

// Pixels are stored row by row, 4 bytes each (RGBA). For example, at(2, 1) on a 256-wide image
// reads index (1 * 256 + 2) * 4 = 1032.
struct Decoded {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;
  const std::uint8_t* at(int x, int y) const { return &rgba[(static_cast<std::size_t>(y) * width + x) * 4]; }
};

// WebPDecodeRGBA allocates the pixel buffer, so it is copied into the vector and released with
// WebPFree. A null result throws, so a bad encoding fails the test loudly instead of reading
// garbage.
Decoded decode(const std::string& webp) {
  Decoded out;
  std::uint8_t* pixels = WebPDecodeRGBA(reinterpret_cast<const std::uint8_t*>(webp.data()), webp.size(), &out.width,
                                        &out.height);
  if (pixels == nullptr) throw std::runtime_error("not a WebP");
  out.rgba.assign(pixels, pixels + static_cast<std::size_t>(out.width) * out.height * 4);
  WebPFree(pixels);
  return out;
}

const testing::Rgb kRed{220, 20, 20};
const testing::Rgb kBlue{20, 20, 220};

// Refused: a missing or empty code, device names in any case (COM1, lpt9, nul), spaces, dots,
// traversal and anything over 80 characters. Exactly 80 characters passes, and COM10 is accepted
// as an ordinary code.
TEST(ImageLocation, AcceptsOnlySafeBarcodesThatAreNoDeviceName) {
  struct Case {
    std::optional<std::string> barcode;
    std::string expected;  // empty: refused
  };
  const Case cases[] = {
      {std::nullopt, ""},
      {"", ""},
      {"COM1", ""},
      {"lpt9", ""},
      {"nul", ""},
      {"a b", ""},
      {"a.b", ""},
      {"../x", ""},
      {std::string(81, '7'), ""},
      {std::string(80, '7'), "imagen de inventario/" + std::string(80, '7') + ".webp"},
      {"COM10", "imagen de inventario/COM10.webp"},
      {"Abc-12_x", "imagen de inventario/Abc-12_x.webp"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.barcode.value_or("(none)"));
    std::string location;
    // refusal runs the lambda and returns the error code raised, or "" when nothing was refused.
    // location is only assigned on success.
    const std::string code = refusal([&] { location = image_location(c.barcode); });
    if (c.expected.empty()) {
      EXPECT_EQ(code, "image_barcode_required");
    } else {
      EXPECT_EQ(code, "");
      EXPECT_EQ(location, c.expected);
    }
  }
}

TEST(ImageStorage, PathsStayInThePictureFolderAndWritesLeaveNoTemporaryFile) {
  testing::IsolatedEnvironment environment;
  // Each path leaves the picture folder, has the wrong extension, lacks the folder prefix, goes
  // into a subfolder or is absolute, and must be refused.
  for (const char* location : {"imagen de inventario/../x.webp", "imagen de inventario/x.png", "x.webp",
                               "imagen de inventario/sub/x.webp", "/etc/x.webp"}) {
    EXPECT_EQ(refusal([&] { resolve_image(location); }), "invalid_image_path") << location;
  }
  const auto folder = environment.home() / "Documents" / "Tikro" / "inventarios" / "imagen de inventario";
  // The extension check ignores case (".WEBP" passes), the file name keeps its case, and the
  // folder part is compared in canonical form.
  EXPECT_EQ(resolve_image("imagen de inventario/A1.WEBP"), std::filesystem::canonical(folder.parent_path()) /
                                                               "imagen de inventario" / "A1.WEBP");
  write_image("imagen de inventario/A1.webp", "first");
  // Writing the same picture twice must leave a single file holding the second contents, with no
  // temporary file left beside it.
  write_image("imagen de inventario/A1.webp", "second");
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"A1.webp"});
  EXPECT_EQ(read_image(folder / "A1.webp"), std::optional<std::string>("second"));
}

TEST(PrepareWebp, RefusesBySizeBeforeDecodingAndByFormat) {
  const std::string small = testing::png_picture(4, 4, kRed, kBlue);
  // Zeros after the end chunk bring the picture to exactly MAX_IMAGE_BYTES, which is accepted. One
  // byte more is refused. An empty upload is also refused as image_too_large, not as an invalid
  // image.
  std::string exact = small + std::string(MAX_IMAGE_BYTES - small.size(), '\0');  // padding after the end chunk
  EXPECT_EQ(refusal([&] { prepare_webp(exact); }), "");
  EXPECT_EQ(refusal([&] { prepare_webp(exact + '\0'); }), "image_too_large");
  EXPECT_EQ(refusal([&] { prepare_webp(""); }), "image_too_large");

  // Only the signature and a header of 5000 x 5000, no picture data at all:
  // decoding would fail, so the answer proves the header alone decided.
  std::string header = testing::png_picture(1, 1, kRed, kRed).substr(0, 33);
  const unsigned char side[] = {0, 0, 0x13, 0x88};  // 5000
  std::memcpy(&header[16], side, 4);
  std::memcpy(&header[20], side, 4);
  // The CRC covers the chunk type and data (17 bytes from offset 12) and is written big-endian at
  // offset 29. This keeps the edited header consistent, so the refusal comes from the size and not
  // from a broken checksum.
  const std::uint32_t crc = crc32_of(header.substr(12, 17));
  for (int i = 0; i < 4; ++i) header[29 + i] = static_cast<char>((crc >> (24 - 8 * i)) & 0xFF);
  EXPECT_EQ(refusal([&] { prepare_webp(header); }), "image_too_large");

  // A GIF header, a PNG cut in half and a JPEG missing its last 200 bytes are each refused as
  // invalid_product_image.
  EXPECT_EQ(refusal([&] { prepare_webp(std::string("GIF89a\x01\x00\x01\x00\x80\x00\x00", 13)); }),
            "invalid_product_image");
  EXPECT_EQ(refusal([&] { prepare_webp(small.substr(0, small.size() / 2)); }), "invalid_product_image");
  const std::string jpeg = testing::jpeg_picture(16, 16, kRed, kBlue, 0);
  EXPECT_EQ(refusal([&] { prepare_webp(jpeg.substr(0, jpeg.size() - 200)); }), "invalid_product_image");
}

TEST(PrepareWebp, ShrinksToTheSquareKeepingProportionsAndCentresOnTransparency) {
  struct Case {
    int width, height;
    int left, top, right, bottom;  // the opaque box: [left, right) x [top, bottom)
  };
  // Worked cases: 300 x 100 shrinks by 256/300 to 256 x 85, so top is (256 - 85) / 2 = 85 and
  // bottom is 170. 100 x 50 is never enlarged, so left is (256 - 100) / 2 = 78 and top is (256 -
  // 50) / 2 = 103. 100 x 400 becomes 64 x 256 with left at 96.
  const Case cases[] = {
      {300, 100, 0, 85, 256, 170},   // scaled to 256 x 85
      {100, 50, 78, 103, 178, 153},  // kept at its size
      {100, 400, 96, 0, 160, 256},   // scaled to 64 x 256
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    const Decoded out = decode(prepare_webp(testing::png_picture(c.width, c.height, kRed, kRed)));
    ASSERT_EQ(out.width, IMAGE_SIZE);
    ASSERT_EQ(out.height, IMAGE_SIZE);
    for (int y = 0; y < IMAGE_SIZE; ++y) {
      for (int x = 0; x < IMAGE_SIZE; ++x) {
        const bool inside = x >= c.left && x < c.right && y >= c.top && y < c.bottom;
        // Alpha must be exactly 255 inside the box and 0 outside on every pixel, so the scaling
        // may leave no soft edge on the transparent margin.
        ASSERT_EQ(out.at(x, y)[3], inside ? 255 : 0) << "at " << x << "," << y;
      }
    }
    const std::uint8_t* middle = out.at((c.left + c.right) / 2, (c.top + c.bottom) / 2);
    // The bounds on red and blue leave room for lossy WebP colour drift while still telling red
    // from blue.
    EXPECT_GT(middle[0], 180);
    EXPECT_LT(middle[2], 60);
  }
}

TEST(PrepareWebp, AJpegTurnedByItsExifOrientationComesOutUpright) {
  // Stored 60 x 30, red left and blue right, to be turned a quarter clockwise:
  // upright it is 30 x 60 with red on top.
  const Decoded out = decode(prepare_webp(testing::jpeg_picture(60, 30, kRed, kBlue, 6)));
  // The upright picture is 30 x 60, so the box starts at left (256 - 30) / 2 = 113 and top (256 -
  // 60) / 2 = 98.
  const int left = (IMAGE_SIZE - 30) / 2;
  const int top = (IMAGE_SIZE - 60) / 2;
  // Each pair probes one pixel outside and one inside the box edge, on the left at the top and on
  // the right at the bottom.
  EXPECT_EQ(out.at(left - 1, top + 5)[3], 0);
  EXPECT_EQ(out.at(left, top + 5)[3], 255);
  EXPECT_EQ(out.at(left + 29, top + 59)[3], 255);
  EXPECT_EQ(out.at(left + 30, top + 59)[3], 0);
  const std::uint8_t* upper = out.at(left + 15, top + 10);
  const std::uint8_t* lower = out.at(left + 15, top + 50);
  EXPECT_GT(upper[0], upper[2]) << "red on top";
  EXPECT_GT(lower[2], lower[0]) << "blue below";
}

// Columns below width / 2 take the left colour. For 3001 that is columns 0 to 1499, and columns
// 1500 and up take the right colour. Each pixel has 3 bytes, and the stride is width * 3.
std::string webp_picture(int width, int height, testing::Rgb left, testing::Rgb right) {
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(width) * height * 3);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const testing::Rgb c = x < width / 2 ? left : right;
      std::uint8_t* p = &rgb[(static_cast<std::size_t>(y) * width + x) * 3];
      p[0] = c.r;
      p[1] = c.g;
      p[2] = c.b;
    }
  }
  std::uint8_t* out = nullptr;
  // The encoder allocates out, which must be freed with WebPFree after copying.
  const std::size_t size = WebPEncodeRGB(rgb.data(), width, height, width * 3, 90.0f, &out);
  std::string bytes(reinterpret_cast<const char*>(out), size);
  WebPFree(out);
  return bytes;
}

// Pictures many times the square are decoded reduced (JPEG by its DCT, WebP
// by its decoder, PNG row by row, edge boxes included): the geometry and the
// colours come out as from a full decoding.
TEST(PrepareWebp, ALargePictureOfEachFormatComesOutAsItsSmallForm) {
  struct Case {
    const char* format;
    std::string bytes;
  };
  const Case cases[] = {
      {"png", testing::png_picture(3001, 1001, kRed, kBlue)},
      {"jpeg", testing::jpeg_picture(3001, 1001, kRed, kBlue, 0)},
      {"webp", webp_picture(3001, 1001, kRed, kBlue)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    const Decoded out = decode(prepare_webp(c.bytes));
    ASSERT_EQ(out.width, IMAGE_SIZE);
    // 3001 x 1001 fits as 256 x 85, centred: rows 85 to 169.
    EXPECT_EQ(out.at(128, 84)[3], 0);
    EXPECT_EQ(out.at(128, 86)[3], 255);
    EXPECT_EQ(out.at(128, 168)[3], 255);
    EXPECT_EQ(out.at(128, 171)[3], 0);
    // Columns 40 and 215 lie well inside each colour half, away from the seam near the middle
    // where the colours blend.
    const std::uint8_t* left = out.at(40, 128);
    const std::uint8_t* right = out.at(215, 128);
    EXPECT_GT(left[0], 180);
    EXPECT_LT(left[2], 60);
    EXPECT_GT(right[2], 180);
    EXPECT_LT(right[0], 60);
  }
}

}  // namespace
}  // namespace tikro::services
