#pragma once
// Conversion of an uploaded picture into the stored form: a 256 x 256 WebP
// with transparency. PNG, JPEG and WebP are read (the format is told by the
// bytes, not by a name); the size limits are checked before any decoding
// work: the byte count first, then the pixel count from the header.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tikro::services {

inline constexpr std::size_t MAX_IMAGE_BYTES = 8'388'608;
inline constexpr std::int64_t MAX_IMAGE_PIXELS = 20'000'000;
inline constexpr int IMAGE_SIZE = 256;
inline constexpr std::string_view kImageTooLarge = "image_too_large";
inline constexpr std::string_view kInvalidProductImage = "invalid_product_image";
inline constexpr std::string_view kServerBusy = "server_busy";
inline constexpr std::int64_t kServerBusyRetryAfterSeconds = 10;  // sent as Retry-After

// 1. empty or more than MAX_IMAGE_BYTES: "image_too_large"; at most two
//    pictures are converted at once, and one that finds no turn within 10 s
//    is refused "server_busy";
// 2. not PNG, JPEG or WebP, or undecodable (also truncated data and decoder
//    warnings): "invalid_product_image";
// 3. width x height above MAX_IMAGE_PIXELS: "image_too_large";
// 4. decoded at a reduced size where the picture is much larger than the
//    square (JPEG DCT scaling, WebP scaled decoding, PNG rows averaged as
//    they are read), so that its full bitmap is never held;
//    the EXIF orientation applied (JPEG APP1, PNG eXIf, WebP EXIF), RGBA,
//    shrunk with a Lanczos filter to fit IMAGE_SIZE square keeping its
//    proportions (never enlarged);
// 5. centred on a transparent IMAGE_SIZE square (offsets rounded down);
// 6. WebP with alpha, quality 80, method 4.
// Failures are core::ServiceError with the codes above.
std::string prepare_webp(std::string_view bytes);

}  // namespace tikro::services
