#pragma once
// Pictures made in memory for tests of the picture upload: opaque PNG and
// JPEG files whose left half has one colour and right half another.
#include <cstdint>
#include <string>

namespace tikro::testing {

struct Rgb {
  std::uint8_t r, g, b;
};

std::string png_picture(int width, int height, Rgb left = {200, 200, 200}, Rgb right = {200, 200, 200});
// `orientation` 1 to 8 adds an EXIF APP1 segment with that orientation; 0 none.
std::string jpeg_picture(int width, int height, Rgb left, Rgb right, int orientation = 0);

}  // namespace tikro::testing
