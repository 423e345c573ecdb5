#pragma once
// Small UTF-8 checks shared by every subsystem. Lengths that people see are
// counted in code points, not bytes.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tikro::core {

// The code point that starts at byte `at` of `text`: its value, or -1 for a
// byte that begins no valid UTF-8 sequence, and its length in bytes (1 for
// such a byte).
struct CodePoint {
  std::int32_t value;
  std::size_t size;
};
CodePoint next_code_point(std::string_view text, std::size_t at);

// Calls f(code point, its bytes) for each code point of `text` (-1 and the
// lone byte for one that begins no valid sequence).
template <class F>
void for_each_code_point(std::string_view text, F&& f) {
  for (std::size_t at = 0; at < text.size();) {
    const CodePoint cp = next_code_point(text, at);
    f(cp.value, text.substr(at, cp.size));
    at += cp.size;
  }
}

// Appends the UTF-8 bytes of a valid code point.
void append_code_point(std::string& out, std::int32_t code_point);

// Unicode lower case, one code point for one; bytes that are not UTF-8 stay.
std::string utf8_lower(std::string_view text);

// The compatibility decomposition (NFKD); text that is not UTF-8 stays as it is.
std::string utf8_decompose_compatibility(std::string_view text);

// Text case-folded without accents, so that "JOSÉ", "josé" and "jose"
// compare alike, as people type a search; malformed text is folded in ASCII
// only.
std::string fold_for_search(std::string_view text);

// True when `text` is well-formed UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF).
bool is_valid_utf8(std::string_view text);

// Number of code points, counting each byte of a malformed sequence as one.
std::size_t utf8_length(std::string_view text);

// The first `count` code points of `text` (counted as utf8_length counts
// them), or the whole text when it is shorter.
std::string utf8_prefix(std::string_view text, std::size_t count);

// `text` without leading and trailing Unicode whitespace (bytes that are not
// UTF-8 count as text).
std::string strip_whitespace(std::string_view text);

// An optional text stripped as above; null when absent or nothing is left
// (optional members of records that store empty text as NULL).
std::optional<std::string> strip_whitespace_or_null(const std::optional<std::string>& text);

}  // namespace tikro::core
