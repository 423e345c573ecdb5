/*
 * Turns an uploaded PNG, JPEG or still WebP into a WebP of the fixed IMAGE_SIZE square. It sniffs
 * the format from the first bytes and decodes to straight RGBA, reduced where possible. It then
 * turns the picture upright by its EXIF orientation, shrinks it with Lanczos-3 to fit the square,
 * centres it on a transparent canvas and encodes it. Each decoder fills a Decoded, flagging an
 * over-limit header or a failure instead of throwing, and prepare_webp turns those flags into
 * refusals. A process-wide counter lets at most two conversions run at once.
 */
#include "backend/services/product_image.hpp"

#include <jpeglib.h>
#include <jerror.h>
#include <png.h>
#include <webp/decode.h>
#include <webp/encode.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <csetjmp>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

#include "backend/core/error.hpp"

namespace tikro::services {
namespace {

using core::refuse;

// Straight (not premultiplied) RGBA, four bytes per pixel, rows top-down.
struct Image {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;
};

// What a decoder found: the picture, its EXIF orientation (1 when none), or
// that the header alone already exceeds the pixel limit.
struct Decoded {
  Image image;
  int orientation = 1;
  bool too_many_pixels = false;
  bool failed = false;
};

bool too_many(std::uint64_t width, std::uint64_t height) {
  // Widths and heights come from 32-bit header fields, so their product cannot overflow 64 bits.
  return width * height > static_cast<std::uint64_t>(MAX_IMAGE_PIXELS);
}

// ---- Reduced decoding ------------------------------------------------------------------
//
// A picture is decoded at the smallest size whose longer side still holds
// kDecodeSide pixels (twice the stored square, so the Lanczos filter keeps
// its detail), never at full size when it is larger: a 20-megapixel photo
// then costs about a megabyte instead of 80.

constexpr int kDecodeSide = 2 * IMAGE_SIZE;

// The whole factor by which a picture of that size may be reduced (1: none).
int reduction_factor(std::uint64_t width, std::uint64_t height) {
  const std::uint64_t longer = std::max(width, height);
  // Integer division keeps the reduced longer side at least kDecodeSide. Example: a longer side
  // 4.5 times kDecodeSide gives factor 4, leaving about 1.1 times kDecodeSide.
  return static_cast<int>(std::max<std::uint64_t>(1, longer / kDecodeSide));
}

// Averages boxes of factor x factor pixels as rows arrive, on premultiplied
// colour so that transparent pixels lend none; the edge boxes average what
// they hold.
class BoxReducer {
 public:
  BoxReducer(int width, int height, int factor)
      : width_(width), factor_(factor), sums_(static_cast<std::size_t>((width + factor - 1) / factor) * 5) {
    out_.width = (width + factor - 1) / factor;
    out_.height = (height + factor - 1) / factor;
    out_.pixels.reserve(static_cast<std::size_t>(out_.width) * out_.height * 4);
    rows_left_ = height;
  }

  void add_row(const std::uint8_t* rgba) {
    for (int x = 0; x < width_; ++x) {
      const std::uint8_t* p = rgba + static_cast<std::size_t>(x) * 4;
      std::uint64_t* sum = &sums_[static_cast<std::size_t>(x / factor_) * 5];
      sum[0] += static_cast<std::uint64_t>(p[0]) * p[3];
      sum[1] += static_cast<std::uint64_t>(p[1]) * p[3];
      sum[2] += static_cast<std::uint64_t>(p[2]) * p[3];
      sum[3] += p[3];
      sum[4] += 1;
    }
    --rows_left_;
    // A box row is emitted after `factor` rows, or at the picture's last row, so a shorter bottom
    // box is still emitted.
    if (++rows_in_box_ == factor_ || rows_left_ == 0) emit_row();
  }

  Image finish() { return std::move(out_); }

 private:
  void emit_row() {
    for (std::size_t i = 0; i < sums_.size(); i += 5) {
      const std::uint64_t* sum = &sums_[i];
      const std::uint64_t alpha_total = sum[3];
      // Alpha is the rounded mean over the box's pixel count, and colour is the alpha-weighted
      // mean. Example: opaque red beside a fully transparent black gives alpha (255 + 1) / 2 = 128
      // and red 255, not a dark red.
      std::uint8_t pixel[4] = {0, 0, 0, static_cast<std::uint8_t>((alpha_total + sum[4] / 2) / sum[4])};
      if (alpha_total > 0) {
        for (int c = 0; c < 3; ++c) pixel[c] = static_cast<std::uint8_t>((sum[c] + alpha_total / 2) / alpha_total);
      }
      out_.pixels.insert(out_.pixels.end(), pixel, pixel + 4);
    }
    // The accumulators are cleared for the next row of boxes.
    std::fill(sums_.begin(), sums_.end(), 0);
    rows_in_box_ = 0;
  }

  int width_;
  int factor_;
  int rows_left_ = 0;
  int rows_in_box_ = 0;
  std::vector<std::uint64_t> sums_;  // per output column: r*a, g*a, b*a, a, count
  Image out_;
};

// The picture reduced by its factor (itself when there is none).
Image reduced(Image image) {
  const int factor = reduction_factor(image.width, image.height);
  // Decoders that already scaled usually land here. A JPEG so large that 1/8 scale still leaves
  // twice kDecodeSide is reduced again.
  if (factor <= 1) return image;
  BoxReducer reducer(image.width, image.height, factor);
  for (int y = 0; y < image.height; ++y) reducer.add_row(&image.pixels[static_cast<std::size_t>(y) * image.width * 4]);
  return reducer.finish();
}

// ---- At most two conversions at once -----------------------------------------------

constexpr int kConversionSlots = 2;
constexpr auto kConversionWait = std::chrono::seconds(10);

class ConversionSlots {
 public:
  // False when no slot came free within the wait.
  bool acquire() {
    std::unique_lock lock(mutex_);
    // The predicate form retries after spurious wakeups and returns false only when the wait ran
    // out with no slot free.
    if (!freed_.wait_for(lock, kConversionWait, [this] { return free_ > 0; })) return false;
    --free_;
    return true;
  }
  void release() {
    {
      std::lock_guard lock(mutex_);
      ++free_;
    }
    // Notified after the lock is released, so the woken waiter can take the mutex at once.
    freed_.notify_one();
  }

 private:
  std::mutex mutex_;
  std::condition_variable freed_;
  int free_ = kConversionSlots;
};

ConversionSlots& conversion_slots() {
  // A function-local static is initialised once, even when the first calls are concurrent.
  static ConversionSlots slots;
  return slots;
}

// ---- EXIF orientation (tag 0x0112 of the first TIFF directory) ---------------------

int exif_orientation(const std::uint8_t* data, std::size_t size) {
  static constexpr std::uint8_t kExifPrefix[] = {'E', 'x', 'i', 'f', 0, 0};
  // JPEG APP1 payloads start with the "Exif" prefix, while PNG eXIf and WebP EXIF data may start
  // straight at the TIFF header; both forms are accepted.
  if (size >= 6 && std::memcmp(data, kExifPrefix, 6) == 0) {
    data += 6;
    size -= 6;
  }
  // The TIFF header holds the byte-order mark, the number 42 and the offset of the first directory
  // in 8 bytes.
  if (size < 8) return 1;
  bool little;
  if (data[0] == 'I' && data[1] == 'I') {
    little = true;
  } else if (data[0] == 'M' && data[1] == 'M') {
    little = false;
  } else {
    return 1;
  }
  auto u16 = [&](std::size_t at) -> std::uint32_t {
    return little ? data[at] | (data[at + 1] << 8) : (data[at] << 8) | data[at + 1];
  };
  auto u32 = [&](std::size_t at) -> std::uint32_t {
    return little ? u16(at) | (u16(at + 2) << 16) : (u16(at) << 16) | u16(at + 2);
  };
  if (u16(2) != 42) return 1;
  const std::uint32_t ifd = u32(4);
  // The directory offset counts from the TIFF header and must leave room for the 2-byte entry
  // count.
  if (ifd > size || size - ifd < 2) return 1;
  const std::uint32_t entries = u16(ifd);
  for (std::uint32_t i = 0; i < entries; ++i) {
    const std::size_t at = ifd + 2 + 12 * static_cast<std::size_t>(i);
    // A count claiming more entries than the data holds stops the search at the last whole entry.
    if (at + 12 > size) break;
    // Type 3 is SHORT, whose value sits in the first two bytes of the entry's value field at +8;
    // values outside 1 to 8 read as 1.
    if (u16(at) == 0x0112 && u16(at + 2) == 3) {
      const std::uint32_t value = u16(at + 8);
      return value >= 1 && value <= 8 ? static_cast<int>(value) : 1;
    }
  }
  return 1;
}

// ---- JPEG (libjpeg-turbo) -------------------------------------------------------------

struct JpegError {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
};

// The manager is JpegError's first member, so the library's err pointer is the JpegError itself.
// The long jump returns to decode_jpeg's setjmp instead of ending the process.
void jpeg_fail(j_common_ptr info) { std::longjmp(reinterpret_cast<JpegError*>(info->err)->jump, 1); }

// A stream that ends early is a broken picture, not one to fill with grey.
void jpeg_message(j_common_ptr info, int level) {
  // A negative level is a warning; only the early-end warning is made fatal.
  if (level < 0 && info->err->msg_code == JWRN_JPEG_EOF) jpeg_fail(info);
}

// No object with a destructor may be created between setjmp and the end of
// this function: a long jump would skip it.
void decode_jpeg(const std::uint8_t* data, std::size_t size, Decoded& out) {
  jpeg_decompress_struct info;
  JpegError error;
  info.err = jpeg_std_error(&error.manager);
  error.manager.error_exit = jpeg_fail;
  error.manager.emit_message = jpeg_message;
  JSAMPROW row = nullptr;
  // After any libjpeg error control comes back here with a nonzero value. The decompressor is
  // destroyed to free its memory, and failed is set.
  if (setjmp(error.jump) != 0) {
    jpeg_destroy_decompress(&info);
    out.failed = true;
    return;
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, data, static_cast<unsigned long>(size));
  // APP1 markers are kept, up to 0xFFFF bytes each, so the EXIF block can be found after the
  // header.
  jpeg_save_markers(&info, JPEG_APP0 + 1, 0xFFFF);
  jpeg_read_header(&info, TRUE);
  // The header alone decides this, before any pixel memory is allocated.
  if (too_many(info.image_width, info.image_height)) {
    out.too_many_pixels = true;
    jpeg_destroy_decompress(&info);
    return;
  }
  for (jpeg_saved_marker_ptr marker = info.marker_list; marker != nullptr; marker = marker->next) {
    if (marker->marker == JPEG_APP0 + 1 && marker->data_length >= 6 && std::memcmp(marker->data, "Exif\0\0", 6) == 0) {
      out.orientation = exif_orientation(marker->data, marker->data_length);
      break;
    }
  }
  const bool cmyk = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
  // CMYK stays CMYK and is converted below; every other space is written by libjpeg-turbo straight
  // as RGBA with alpha 255.
  info.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_RGBA;
  // The DCT scales by n/8: the smallest n that keeps kDecodeSide pixels.
  {
    const unsigned longer = std::max(info.image_width, info.image_height);
    unsigned eighths = 8;
    // Example: a longer side 3 times kDecodeSide stops at eighths 3, since 2/8 of it would fall
    // below kDecodeSide. The scale is 3/8, giving 1.125 times kDecodeSide.
    while (eighths > 1 && static_cast<std::uint64_t>(longer) * (eighths - 1) / 8 >= static_cast<unsigned>(kDecodeSide)) {
      --eighths;
    }
    info.scale_num = eighths;
    info.scale_denom = 8;
  }
  jpeg_start_decompress(&info);
  out.image.width = static_cast<int>(info.output_width);
  out.image.height = static_cast<int>(info.output_height);
  // output_width and output_height are the scaled size set by jpeg_start_decompress.
  out.image.pixels.resize(static_cast<std::size_t>(info.output_width) * info.output_height * 4);
  while (info.output_scanline < info.output_height) {
    // Each scanline is decoded straight into its row of the output.
    row = out.image.pixels.data() + static_cast<std::size_t>(info.output_scanline) * info.output_width * 4;
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  if (cmyk) {
    // Adobe writes CMYK inverted: each channel already holds 255 - ink.
    for (std::size_t i = 0; i < out.image.pixels.size(); i += 4) {
      std::uint8_t* p = &out.image.pixels[i];
      const unsigned k = p[3];
      // Example: a stored channel of 255 (no ink) with K 255 (no black) gives 255. K 0 gives 0
      // whatever the channel.
      p[0] = static_cast<std::uint8_t>(p[0] * k / 255);
      p[1] = static_cast<std::uint8_t>(p[1] * k / 255);
      p[2] = static_cast<std::uint8_t>(p[2] * k / 255);
      p[3] = 255;
    }
  }
}

// ---- PNG (libpng) -------------------------------------------------------------------

struct PngSource {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t at;
};

void png_read_memory(png_structp png, png_bytep into, png_size_t length) {
  auto* source = static_cast<PngSource*>(png_get_io_ptr(png));
  // png_error long-jumps and never returns, so a short read fails the decode instead of copying
  // past the input.
  if (source->size - source->at < length) png_error(png, "truncated");
  std::memcpy(into, source->data + source->at, length);
  source->at += length;
}

// Warnings are ignored; errors go through png_fail.
void png_quiet(png_structp, png_const_charp) {}

// Jumps back to the setjmp in decode_png.
[[noreturn]] void png_fail(png_structp png, png_const_charp) { png_longjmp(png, 1); }

std::uint32_t be32(const std::uint8_t* p) {
  return (std::uint32_t(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
}

void decode_png(const std::uint8_t* data, std::size_t size, Decoded& out) {
  // The first chunk must be IHDR: its size is read here, before the library
  // reads anything after it.
  if (size >= 24 && std::memcmp(data + 12, "IHDR", 4) == 0 && too_many(be32(data + 16), be32(data + 20))) {
    out.too_many_pixels = true;
    return;
  }
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, png_fail, png_quiet);
  if (png == nullptr) {
    out.failed = true;
    return;
  }
  png_infop info = png_create_info_struct(png);
  png_infop end = png_create_info_struct(png);
  PngSource source{data, size, 0};
  // These are declared before setjmp. A long jump back leaves them in scope, and they are
  // destroyed normally on return.
  std::vector<png_bytep> rows;
  std::vector<std::uint8_t> row_buffer;
  std::optional<BoxReducer> reducer;
  // setjmp returns nonzero when png_fail jumps back. An allocation failure of either info struct
  // takes the same exit.
  if (info == nullptr || end == nullptr || setjmp(png_jmpbuf(png)) != 0) {
    png_destroy_read_struct(&png, &info, &end);
    out.failed = true;
    return;
  }
  png_set_read_fn(png, &source, png_read_memory);
  png_read_info(png, info);
  const png_uint_32 width = png_get_image_width(png, info);
  const png_uint_32 height = png_get_image_height(png, info);
  if (too_many(width, height)) {
    out.too_many_pixels = true;
    png_destroy_read_struct(&png, &info, &end);
    return;
  }
  // Palette and low-bit images are expanded and 16-bit samples are cut to 8. Gray becomes RGB, and
  // an opaque alpha is added when absent, so every pixel becomes 4 bytes.
  png_set_expand(png);
  png_set_strip_16(png);
  png_set_gray_to_rgb(png);
  png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
  // It returns the number of passes, more than 1 for an interlaced picture.
  const bool interlaced = png_set_interlace_handling(png) > 1;
  png_read_update_info(png, info);
  // Stops if the transforms did not yield exactly RGBA at 8 bits.
  if (png_get_rowbytes(png, info) != static_cast<png_size_t>(width) * 4) png_error(png, "unexpected layout");
  if (!interlaced && reduction_factor(width, height) > 1) {
    // Row by row into the reduced picture: the full one is never held.
    // (An interlaced picture needs all its rows before the first is whole.)
    row_buffer.resize(static_cast<std::size_t>(width) * 4);
    reducer.emplace(static_cast<int>(width), static_cast<int>(height), reduction_factor(width, height));
    for (png_uint_32 y = 0; y < height; ++y) {
      png_read_row(png, row_buffer.data(), nullptr);
      reducer->add_row(row_buffer.data());
    }
    out.image = reducer->finish();
  } else {
    out.image.width = static_cast<int>(width);
    out.image.height = static_cast<int>(height);
    out.image.pixels.resize(static_cast<std::size_t>(width) * height * 4);
    rows.resize(height);
    for (png_uint_32 y = 0; y < height; ++y) rows[y] = out.image.pixels.data() + static_cast<std::size_t>(y) * width * 4;
    png_read_image(png, rows.data());
  }
  // The end is read so that an eXIf chunk after the image data is found as well.
  png_read_end(png, end);
  png_uint_32 exif_size = 0;
  png_bytep exif = nullptr;
  // eXIf may come before or after the image data, so both info structs are asked.
  if (png_get_eXIf_1(png, info, &exif_size, &exif) != 0 || png_get_eXIf_1(png, end, &exif_size, &exif) != 0) {
    out.orientation = exif_orientation(exif, exif_size);
  }
  png_destroy_read_struct(&png, &info, &end);
}

// ---- WebP (libwebp) -------------------------------------------------------------------

std::uint32_t le32(const std::uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (std::uint32_t(p[3]) << 24); }

// The payload of the RIFF chunk "EXIF", if any.
int webp_orientation(const std::uint8_t* data, std::size_t size) {
  std::size_t at = 12;
  while (at + 8 <= size) {
    // Each RIFF chunk is a 4-byte id, a 4-byte little-endian length, then the payload; the scan
    // starts after the 12-byte file header.
    const std::uint32_t length = le32(data + at + 4);
    // A length running past the data ends the scan.
    if (length > size - at - 8) break;
    if (std::memcmp(data + at, "EXIF", 4) == 0) return exif_orientation(data + at + 8, length);
    // A chunk of odd length is followed by one padding byte.
    at += 8 + length + (length & 1);
  }
  return 1;
}

void decode_webp(const std::uint8_t* data, std::size_t size, Decoded& out) {
  WebPBitstreamFeatures features;
  // Only still pictures are accepted; an animation counts as a failed decode.
  if (WebPGetFeatures(data, size, &features) != VP8_STATUS_OK || features.has_animation) {
    out.failed = true;
    return;
  }
  if (too_many(static_cast<std::uint64_t>(features.width), static_cast<std::uint64_t>(features.height))) {
    out.too_many_pixels = true;
    return;
  }
  WebPDecoderConfig config;
  if (!WebPInitDecoderConfig(&config)) {
    out.failed = true;
    return;
  }
  config.output.colorspace = MODE_RGBA;
  const int factor = reduction_factor(features.width, features.height);
  if (factor > 1) {
    // The decoder scales while it decodes: the full picture is never held.
    config.options.use_scaling = 1;
    // Floor division, but never 0. Example: 5000 x 3000 with factor 4 decodes at 1250 x 750.
    config.options.scaled_width = std::max(1, features.width / factor);
    config.options.scaled_height = std::max(1, features.height / factor);
  }
  if (WebPDecode(data, size, &config) != VP8_STATUS_OK) {
    WebPFreeDecBuffer(&config.output);
    out.failed = true;
    return;
  }
  const WebPRGBABuffer& rgba = config.output.u.RGBA;
  out.image.width = config.output.width;
  out.image.height = config.output.height;
  out.image.pixels.resize(static_cast<std::size_t>(out.image.width) * out.image.height * 4);
  // Rows are copied one by one because the decoder's stride may exceed width * 4.
  for (int y = 0; y < out.image.height; ++y) {
    std::memcpy(&out.image.pixels[static_cast<std::size_t>(y) * out.image.width * 4], rgba.rgba + y * rgba.stride,
                static_cast<std::size_t>(out.image.width) * 4);
  }
  WebPFreeDecBuffer(&config.output);
  out.orientation = webp_orientation(data, size);
}

// ---- Geometry -------------------------------------------------------------------------

// The picture turned upright as its EXIF orientation says (2 mirrors, 3 turns
// half round, 4 flips, 5 transposes, 6 turns a quarter clockwise, 7
// transverses, 8 turns a quarter anticlockwise).
Image upright(const Image& in, int orientation) {
  // Any orientation of 5 or more swaps width and height. Example: a 2-wide, 3-high picture with
  // orientation 6 becomes 3 x 2, and output (0,0) takes source (0,2), its bottom-left pixel.
  if (orientation <= 1 || orientation > 8) return in;
  const int w = in.width;
  const int h = in.height;
  const bool swaps = orientation >= 5;
  Image out;
  out.width = swaps ? h : w;
  out.height = swaps ? w : h;
  out.pixels.resize(in.pixels.size());
  for (int y = 0; y < out.height; ++y) {
    for (int x = 0; x < out.width; ++x) {
      int sx = x, sy = y;
      switch (orientation) {
        case 2: sx = w - 1 - x; sy = y; break;
        case 3: sx = w - 1 - x; sy = h - 1 - y; break;
        case 4: sx = x; sy = h - 1 - y; break;
        case 5: sx = y; sy = x; break;
        case 6: sx = y; sy = h - 1 - x; break;
        case 7: sx = w - 1 - y; sy = h - 1 - x; break;
        case 8: sx = w - 1 - y; sy = x; break;
      }
      std::memcpy(&out.pixels[(static_cast<std::size_t>(y) * out.width + x) * 4],
                  &in.pixels[(static_cast<std::size_t>(sy) * w + sx) * 4], 4);
    }
  }
  return out;
}

// The size within the square that keeps the proportions, each side rounded
// to whichever neighbour keeps the aspect closest (at least 1).
std::pair<int, int> fitted_size(int width, int height) {
  // A picture that already fits is never enlarged.
  if (width <= IMAGE_SIZE && height <= IMAGE_SIZE) return {width, height};
  const double aspect = static_cast<double>(width) / height;
  int x = IMAGE_SIZE;
  int y = IMAGE_SIZE;
  // Wider than the square: the height is reduced; otherwise the width. Example with a 512 square
  // and 3000 x 2000: the aspect is 1.5, so the height is wanted at 341.33. 341 misses the aspect
  // by 0.0015 and 342 by 0.003, so the result is 512 x 341.
  if (static_cast<double>(x) / y >= aspect) {
    const double wanted = y * aspect;
    const int low = std::max(1, static_cast<int>(std::floor(wanted)));
    const int high = std::max(1, static_cast<int>(std::ceil(wanted)));
    x = std::abs(aspect - static_cast<double>(low) / y) <= std::abs(aspect - static_cast<double>(high) / y) ? low : high;
  } else {
    const double wanted = x / aspect;
    const int low = std::max(1, static_cast<int>(std::floor(wanted)));
    const int high = std::max(1, static_cast<int>(std::ceil(wanted)));
    y = std::abs(aspect - static_cast<double>(x) / low) <= std::abs(aspect - static_cast<double>(x) / high) ? low : high;
  }
  return {x, y};
}

double sinc(double x) {
  if (x == 0.0) return 1.0;
  // The normalised sinc: sin(pi x) / (pi x), with 1 at zero.
  x *= M_PI;
  return std::sin(x) / x;
}

// Lanczos-3: zero outside (-3, 3).
double lanczos(double x) { return (x > -3.0 && x < 3.0) ? sinc(x) * sinc(x / 3.0) : 0.0; }

// The normalised Lanczos-3 weights of each output position over the input.
struct Taps {
  std::vector<int> first;
  std::vector<int> count;
  std::vector<double> weights;  // `stride` per output position
  int stride = 0;
};

Taps lanczos_taps(int in_size, int out_size) {
  const double scale = static_cast<double>(in_size) / out_size;
  const double filter_scale = std::max(scale, 1.0);
  // When shrinking, the filter is widened by the scale so every input pixel contributes. Example:
  // 1000 to 500 gives scale 2, support 6 and a stride of 13 weights.
  const double support = 3.0 * filter_scale;
  Taps taps;
  taps.stride = static_cast<int>(std::ceil(support)) * 2 + 1;
  taps.first.resize(out_size);
  taps.count.resize(out_size);
  taps.weights.assign(static_cast<std::size_t>(out_size) * taps.stride, 0.0);
  for (int i = 0; i < out_size; ++i) {
    const double center = (i + 0.5) * scale;
    // Adding 0.5 before truncating rounds the window's ends. The window is clipped to the input,
    // so edge outputs get fewer taps.
    const int lo = std::max(static_cast<int>(center - support + 0.5), 0);
    const int hi = std::min(static_cast<int>(center + support + 0.5), in_size);
    const int n = std::min(hi - lo, taps.stride);
    double total = 0.0;
    double* w = &taps.weights[static_cast<std::size_t>(i) * taps.stride];
    for (int k = 0; k < n; ++k) {
      w[k] = lanczos((k + lo - center + 0.5) / filter_scale);
      total += w[k];
    }
    // Weights are normalised to sum 1, so clipped edge windows keep full brightness.
    if (total != 0.0) {
      for (int k = 0; k < n; ++k) w[k] /= total;
    }
    taps.first[i] = lo;
    taps.count[i] = n;
  }
  return taps;
}

std::uint8_t clamp_byte(double value) {
  // Lanczos lobes overshoot, so values are rounded and then clamped to 0..255.
  return static_cast<std::uint8_t>(std::clamp(std::lround(value), 0L, 255L));
}

// Lanczos shrink, horizontal then vertical, on premultiplied colour so that
// transparent pixels lend no colour to their neighbours.
Image shrink(const Image& in, int width, int height) {
  if (width == in.width && height == in.height) return in;
  const Taps across = lanczos_taps(in.width, width);
  const Taps down = lanczos_taps(in.height, height);
  // Colour is multiplied by alpha as a fraction, while alpha stays in 0..255. A transparent pixel
  // then weighs nothing in its neighbours' colour.
  std::vector<float> premultiplied(in.pixels.size());
  for (std::size_t i = 0; i < in.pixels.size(); i += 4) {
    const float alpha = in.pixels[i + 3] / 255.0f;
    premultiplied[i] = in.pixels[i] * alpha;
    premultiplied[i + 1] = in.pixels[i + 1] * alpha;
    premultiplied[i + 2] = in.pixels[i + 2] * alpha;
    premultiplied[i + 3] = in.pixels[i + 3];
  }
  std::vector<float> middle(static_cast<std::size_t>(width) * in.height * 4);
  for (int y = 0; y < in.height; ++y) {
    const float* source = &premultiplied[static_cast<std::size_t>(y) * in.width * 4];
    float* target = &middle[static_cast<std::size_t>(y) * width * 4];
    for (int x = 0; x < width; ++x) {
      const double* w = &across.weights[static_cast<std::size_t>(x) * across.stride];
      double sum[4] = {0, 0, 0, 0};
      const float* p = source + static_cast<std::size_t>(across.first[x]) * 4;
      for (int k = 0; k < across.count[x]; ++k, p += 4) {
        sum[0] += w[k] * p[0];
        sum[1] += w[k] * p[1];
        sum[2] += w[k] * p[2];
        sum[3] += w[k] * p[3];
      }
      for (int c = 0; c < 4; ++c) target[x * 4 + c] = static_cast<float>(sum[c]);
    }
  }
  Image out;
  out.width = width;
  out.height = height;
  out.pixels.resize(static_cast<std::size_t>(width) * height * 4);
  for (int y = 0; y < height; ++y) {
    const double* w = &down.weights[static_cast<std::size_t>(y) * down.stride];
    for (int x = 0; x < width; ++x) {
      double sum[4] = {0, 0, 0, 0};
      for (int k = 0; k < down.count[y]; ++k) {
        const float* p = &middle[(static_cast<std::size_t>(down.first[y] + k) * width + x) * 4];
        sum[0] += w[k] * p[0];
        sum[1] += w[k] * p[1];
        sum[2] += w[k] * p[2];
        sum[3] += w[k] * p[3];
      }
      std::uint8_t* q = &out.pixels[(static_cast<std::size_t>(y) * width + x) * 4];
      const std::uint8_t alpha = clamp_byte(sum[3]);
      q[3] = alpha;
      // Dividing by alpha undoes the premultiplying; a fully transparent result gets black colour.
      for (int c = 0; c < 3; ++c) q[c] = alpha == 0 ? 0 : clamp_byte(sum[c] * 255.0 / alpha);
    }
  }
  return out;
}

// The picture centred on a transparent white square.
Image on_square(const Image& picture) {
  Image canvas;
  canvas.width = IMAGE_SIZE;
  canvas.height = IMAGE_SIZE;
  canvas.pixels.resize(static_cast<std::size_t>(IMAGE_SIZE) * IMAGE_SIZE * 4);
  for (std::size_t i = 0; i < canvas.pixels.size(); i += 4) {
    canvas.pixels[i] = canvas.pixels[i + 1] = canvas.pixels[i + 2] = 255;
    canvas.pixels[i + 3] = 0;
  }
  // Integer division: an odd gap leaves one more column or row on the right or bottom.
  const int left = (IMAGE_SIZE - picture.width) / 2;
  const int top = (IMAGE_SIZE - picture.height) / 2;
  for (int y = 0; y < picture.height; ++y) {
    std::memcpy(&canvas.pixels[(static_cast<std::size_t>(top + y) * IMAGE_SIZE + left) * 4],
                &picture.pixels[static_cast<std::size_t>(y) * picture.width * 4],
                static_cast<std::size_t>(picture.width) * 4);
  }
  return canvas;
}

std::string encode_webp(const Image& image) {
  WebPConfig config;
  // Preset and quality 80, method 4 trading encoding time against size.
  if (!WebPConfigPreset(&config, WEBP_PRESET_DEFAULT, 80.0f)) throw std::runtime_error("webp configuration");
  config.quality = 80.0f;
  config.method = 4;
  WebPPicture picture;
  if (!WebPPictureInit(&picture)) throw std::runtime_error("webp picture");
  picture.use_argb = 1;
  picture.width = image.width;
  picture.height = image.height;
  WebPMemoryWriter writer;
  WebPMemoryWriterInit(&writer);
  picture.writer = WebPMemoryWrite;
  picture.custom_ptr = &writer;
  // Importing straight RGBA fills the ARGB picture that use_argb asks for.
  const bool ok = WebPPictureImportRGBA(&picture, image.pixels.data(), image.width * 4) &&
                  WebPEncode(&config, &picture);
  // The picture and the writer are freed whether or not encoding worked; the bytes are copied out
  // first.
  WebPPictureFree(&picture);
  std::string bytes;
  if (ok) bytes.assign(reinterpret_cast<const char*>(writer.mem), writer.size);
  WebPMemoryWriterClear(&writer);
  if (!ok) throw std::runtime_error("webp encoding failed");
  return bytes;
}

}  // namespace

std::string prepare_webp(std::string_view bytes) {
  // Size is checked before a conversion slot is waited for.
  if (bytes.empty() || bytes.size() > MAX_IMAGE_BYTES) refuse(kImageTooLarge);
  if (!conversion_slots().acquire()) refuse(kServerBusy, {.retry_after_seconds = kServerBusyRetryAfterSeconds});
  // The slot is released in a destructor, so every refusal or exception below gives it back.
  struct SlotRelease {
    ~SlotRelease() { conversion_slots().release(); }
  } release;
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  const std::size_t size = bytes.size();
  static constexpr std::uint8_t kPngSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  Decoded decoded;
  // The format is chosen by its leading signature, never by a name or type given with the upload.
  if (size >= 8 && std::memcmp(data, kPngSignature, 8) == 0) {
    decode_png(data, size, decoded);
  } else if (size >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF) {
    decode_jpeg(data, size, decoded);
  } else if (size >= 12 && std::memcmp(data, "RIFF", 4) == 0 && std::memcmp(data + 8, "WEBP", 4) == 0) {
    decode_webp(data, size, decoded);
  } else {
    refuse(kInvalidProductImage);
  }
  if (decoded.too_many_pixels) refuse(kImageTooLarge);
  // A decoder that reported success but produced an empty picture is refused the same way as a
  // broken one.
  if (decoded.failed || decoded.image.width <= 0 || decoded.image.height <= 0) refuse(kInvalidProductImage);
  // What the decoder could not reduce (an interlaced PNG) is reduced now.
  decoded.image = reduced(std::move(decoded.image));
  const Image turned = upright(decoded.image, decoded.orientation);
  // The reduced picture is freed before shrinking and encoding, so only the upright copy is held.
  decoded.image = Image{};
  const auto [width, height] = fitted_size(turned.width, turned.height);
  return encode_webp(on_square(shrink(turned, width, height)));
}

}  // namespace tikro::services
