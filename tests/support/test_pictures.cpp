/*
 * Builds small two-colour PNG and JPEG files in memory for upload tests, splitting every row at
 * column width / 2 so columns before it take `left` and the rest take `right`. The PNG goes
 * through libpng's simplified write API in two calls: one to measure the output, one to write it.
 * The JPEG goes through libjpeg's memory destination, and a hand-built EXIF APP1 segment is
 * written after compression starts and before the first scanline whenever `orientation` is
 * non-zero.
 */
#include "tests/support/test_pictures.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <vector>

#include <jpeglib.h>
#include <png.h>

namespace tikro::testing {

// An opaque PNG whose left half has one colour and right half another.
std::string png_picture(int width, int height, Rgb left, Rgb right) {
  // Four bytes a pixel (RGBA); the width is widened to size_t before multiplying so the byte count
  // is not computed in int.
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * 4);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // Example: width 5 gives width / 2 = 2, so columns 0 and 1 take `left` and columns 2 to 4
      // take `right`; an odd width gives the extra column to `right`.
      const Rgb c = x < width / 2 ? left : right;
      std::uint8_t* p = &pixels[(static_cast<std::size_t>(y) * width + x) * 4];
      p[0] = c.r, p[1] = c.g, p[2] = c.b, p[3] = 255;
    }
  }
  png_image image;
  // The simplified API expects the struct zeroed apart from the fields set below.
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(width);
  image.height = static_cast<png_uint_32>(height);
  image.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  // With a null buffer this call only stores the needed byte count in `size`.
  png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), 0, nullptr);
  std::string out(size, '\0');
  if (!png_image_write_to_memory(&image, out.data(), &size, 0, pixels.data(), 0, nullptr)) {
    throw std::runtime_error("png encoding failed");
  }
  // The real write may use fewer bytes than the estimate, so the string is trimmed to what was
  // written.
  out.resize(size);
  return out;
}

// A JPEG like png_picture, with an EXIF orientation in APP1 when given.
std::string jpeg_picture(int width, int height, Rgb left, Rgb right, int orientation) {
  jpeg_compress_struct info;
  jpeg_error_mgr error;
  info.err = jpeg_std_error(&error);
  jpeg_create_compress(&info);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&info, &buffer, &size);
  info.image_width = static_cast<JDIMENSION>(width);
  info.image_height = static_cast<JDIMENSION>(height);
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, 95, TRUE);
  jpeg_start_compress(&info, TRUE);
  // libjpeg accepts markers only between jpeg_start_compress and the first jpeg_write_scanlines,
  // which is why this block sits here.
  if (orientation != 0) {
    const unsigned char exif[] = {'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 0x12, 0x01, 3, 0,
                                  1,   0,   0,   0,   static_cast<unsigned char>(orientation), 0, 0, 0, 0, 0, 0, 0};
    jpeg_write_marker(&info, JPEG_APP0 + 1, exif, sizeof exif);
  }
  // Every row is identical, so one row buffer is built once and written `height` times.
  std::vector<unsigned char> row(static_cast<std::size_t>(width) * 3);
  for (int x = 0; x < width; ++x) {
    const Rgb c = x < width / 2 ? left : right;
    row[x * 3] = c.r, row[x * 3 + 1] = c.g, row[x * 3 + 2] = c.b;
  }
  while (info.next_scanline < info.image_height) {
    JSAMPROW line = row.data();
    jpeg_write_scanlines(&info, &line, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  // The output is copied into the string before the buffer that jpeg_mem_dest allocated is
  // released with std::free.
  std::string out(reinterpret_cast<char*>(buffer), size);
  std::free(buffer);
  return out;
}

}  // namespace tikro::testing
