/*
 * Renders text as a QR code PNG. text_qr_png asks libqrencode for the module matrix and paints it
 * into a 1-bit bitmap with a white border. It then hands the row pointers to write_png, which
 * streams libpng's output into a string through PngSink and write_to_sink. text_qr_data_uri wraps
 * that PNG in base64.
 */
#include "backend/security/qr_code.hpp"

#include <png.h>
#include <qrencode.h>

#include <cerrno>
#include <csetjmp>
#include <memory>
#include <stdexcept>
#include <vector>

#include "backend/core/encoding.hpp"

namespace tikro::security {
namespace {

constexpr int kPixelsPerModule = 10;
constexpr int kQuietZoneModules = 4;

struct PngSink {
  std::string* out;
};

// libpng calls this with each chunk of encoded bytes. A failure while appending becomes png_error,
// which longjmps back to write_png's setjmp instead of letting a C++ exception unwind through
// libpng's C frames.
void write_to_sink(png_structp png, png_bytep data, png_size_t size) {
  auto* sink = static_cast<PngSink*>(png_get_io_ptr(png));
  try {
    sink->out->append(reinterpret_cast<const char*>(data), size);
  } catch (...) {
    png_error(png, "out of memory");
  }
}

// The output goes to a string in memory, so there is nothing to flush.
void flush_sink(png_structp) {}

// libpng reports errors by longjmp. Everything this function owns lives in
// objects created before setjmp and is released after it returns, so no C++
// destructor is skipped by the jump.
bool write_png(const std::vector<png_bytep>& rows, png_uint_32 size, std::string& out) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (png == nullptr) return false;
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    return false;
  }
  PngSink sink{&out};
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, &sink, write_to_sink, flush_sink);
  // One bit per pixel, grey: 0 is black, 1 is white.
  png_set_IHDR(png, info, size, size, 1, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  png_write_image(png, const_cast<png_bytepp>(rows.data()));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

std::string text_qr_png(std::string_view text) {
  std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
      QRcode_encodeData(static_cast<int>(text.size()), reinterpret_cast<const unsigned char*>(text.data()), 0,
                        QR_ECLEVEL_M),
      &QRcode_free);
  if (!code) {
    // libqrencode sets errno to ERANGE when the data exceeds the largest version. Any other
    // failure becomes runtime_error.
    if (errno == ERANGE) throw std::length_error("text too long for a QR code");
    throw std::runtime_error("QR encoding failed");
  }

  const int modules = code->width + 2 * kQuietZoneModules;
  // Example: a version 1 code is 21 modules wide, or 29 with the border. That gives 290 pixels
  // square, with (290 + 7) / 8 = 37 bytes per row.
  const auto size = static_cast<png_uint_32>(modules * kPixelsPerModule);
  const std::size_t row_bytes = (size + 7) / 8;
  // Start all white, then clear the bits of dark modules.
  std::vector<unsigned char> pixels(row_bytes * size, 0xff);
  for (int y = 0; y < code->width; ++y) {
    for (int x = 0; x < code->width; ++x) {
      // Only the lowest bit of each module byte marks a dark module.
      if ((code->data[y * code->width + x] & 1) == 0) continue;
      for (int dy = 0; dy < kPixelsPerModule; ++dy) {
        std::size_t row = static_cast<std::size_t>((y + kQuietZoneModules) * kPixelsPerModule + dy);
        for (int dx = 0; dx < kPixelsPerModule; ++dx) {
          std::size_t column = static_cast<std::size_t>((x + kQuietZoneModules) * kPixelsPerModule + dx);
          // Pixels are packed most significant bit first, so column 9 clears bit 0x40 of byte 1.
          pixels[row * row_bytes + column / 8] &= static_cast<unsigned char>(~(0x80u >> (column % 8)));
        }
      }
    }
  }
  std::vector<png_bytep> rows(size);
  // The row pointers point into pixels, which stays alive until write_png returns.
  for (png_uint_32 i = 0; i < size; ++i) rows[i] = pixels.data() + i * row_bytes;

  std::string png;
  if (!write_png(rows, size, png)) throw std::runtime_error("PNG encoding failed");
  return png;
}

std::string text_qr_data_uri(std::string_view text) {
  return "data:image/png;base64," + core::base64_encode(text_qr_png(text));
}

}  // namespace tikro::security
