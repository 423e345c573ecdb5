#pragma once
// Byte encodings shared by every subsystem: base64 (standard and URL-safe,
// with or without padding), hexadecimal, and random bytes from the system's
// cryptographic source.
#include <optional>
#include <string>
#include <string_view>

namespace tikro::core {

std::string base64_encode(std::string_view bytes);                        // standard, padded
std::string base64url_encode(std::string_view bytes, bool pad = true);    // '-' '_' alphabet
// Decoding is strict about the alphabet; padding is optional. Whitespace is refused.
std::optional<std::string> base64_decode(std::string_view text);
std::optional<std::string> base64url_decode(std::string_view text);

std::string hex_encode(std::string_view bytes);  // lower case
std::optional<std::string> hex_decode(std::string_view text);

// Cryptographically strong random bytes (OpenSSL). Throws std::runtime_error if
// the source fails, which never happens on a working system.
std::string random_bytes(std::size_t count);

// Constant-time comparison of two byte strings (length is not secret).
bool constant_time_equals(std::string_view a, std::string_view b);

}  // namespace tikro::core
