#pragma once
// Small UTF-8 checks shared by every subsystem. Lengths that people see are
// counted in code points, not bytes.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tikro::core {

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
