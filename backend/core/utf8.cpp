/*
 * Wraps utf8proc for decoding, encoding, lower-casing, compatibility decomposition and search
 * folding, and adds byte scans of its own for validation, counting, prefixes and whitespace
 * trimming. Malformed input never throws. Decoding reports -1 with a one-byte step so loops still
 * advance, and the utf8proc mappings fall back to the input unchanged or to ASCII lower-casing.
 * utf8_length and utf8_prefix both count only bytes that are not continuation bytes, so a prefix
 * of n code points always has utf8_length n when the text is long enough.
 */
#include "backend/core/utf8.hpp"

#include <utf8proc.h>

#include <cstdlib>

#include "backend/core/ascii.hpp"

namespace tikro::core {
namespace {

// Besides the Zs, Zl and Zp categories, the control characters 0x09–0x0D, 0x1C–0x1F and U+0085
// count as space, since their category is Cc; a no-break space (U+00A0, Zs) is space too.
bool is_space_code_point(utf8proc_int32_t cp) {
  if (cp == ' ' || (cp >= 0x09 && cp <= 0x0D) || (cp >= 0x1C && cp <= 0x1F) || cp == 0x85) return true;
  auto category = utf8proc_category(cp);
  return category == UTF8PROC_CATEGORY_ZS || category == UTF8PROC_CATEGORY_ZL || category == UTF8PROC_CATEGORY_ZP;
}

// utf8proc_map with `options`; nullopt when the text is not UTF-8.
std::optional<std::string> mapped(std::string_view text, int options) {
  utf8proc_uint8_t* out = nullptr;
  const auto length = utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(text.data()),
                                   static_cast<utf8proc_ssize_t>(text.size()), &out,
                                   static_cast<utf8proc_option_t>(options));
  // A negative length is a utf8proc error code, such as malformed input.
  if (length < 0) return std::nullopt;
  std::string result(reinterpret_cast<const char*>(out), static_cast<std::size_t>(length));
  // utf8proc_map allocates its result with malloc, so it is copied into the string and then
  // released with std::free.
  std::free(out);
  return result;
}

}  // namespace

// `at` must be at most text.size(), or the remaining length wraps around.
CodePoint next_code_point(std::string_view text, std::size_t at) {
  utf8proc_int32_t cp = -1;
  const auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data()) + at,
                                  static_cast<utf8proc_ssize_t>(text.size() - at), &cp);
  // A zero or negative result (malformed bytes, or nothing left) becomes value -1 with size 1, so
  // callers step over exactly one byte.
  if (n <= 0) return {-1, 1};
  return {cp, static_cast<std::size_t>(n)};
}

void append_code_point(std::string& out, std::int32_t code_point) {
  // A code point takes at most four bytes in UTF-8.
  utf8proc_uint8_t buffer[4];
  const auto n = utf8proc_encode_char(code_point, buffer);
  out.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(n));
}

std::string utf8_lower(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for_each_code_point(text, [&](std::int32_t cp, std::string_view bytes) {
    // A byte that begins no valid sequence is copied unchanged, so malformed input survives
    // lower-casing.
    if (cp < 0) {
      out.append(bytes);
    } else {
      // One code point maps to one, but its byte length can change; U+0130 lowers to ASCII 'i',
      // two bytes becoming one, so the reserve is only a hint.
      append_code_point(out, utf8proc_tolower(cp));
    }
  });
  return out;
}

std::string utf8_decompose_compatibility(std::string_view text) {
  // When the text is not UTF-8 the mapping fails and a copy of the input is returned.
  return mapped(text, UTF8PROC_COMPAT | UTF8PROC_DECOMPOSE).value_or(std::string(text));
}

std::string fold_for_search(std::string_view text) {
  // Case folding maps "É" to "é", and the mark stripping then drops the combining accent, so
  // "JOSÉ" folds to "jose".
  auto folded = mapped(text, UTF8PROC_STABLE | UTF8PROC_COMPOSE | UTF8PROC_CASEFOLD | UTF8PROC_STRIPMARK);
  return folded ? std::move(*folded) : ascii_lower(text);
}

// One pass records the byte offset of the first non-space code point and the end of the last one.
// For "  a b " start is 2 and the end is 5, giving "a b". Malformed bytes (value -1) count as text
// and are kept.
std::string strip_whitespace(std::string_view text) {
  std::size_t start = 0;
  std::size_t end = text.size();
  std::size_t last_non_space_end = 0;
  bool seen_non_space = false;
  std::size_t i = 0;
  while (i < text.size()) {
    const CodePoint cp = next_code_point(text, i);
    const std::size_t step = cp.size;
    const bool space = cp.value >= 0 && is_space_code_point(cp.value);
    if (!space) {
      if (!seen_non_space) start = i;
      seen_non_space = true;
      last_non_space_end = i + step;
    }
    i += step;
  }
  // Empty or all-space text gives an empty string.
  if (!seen_non_space) return {};
  end = last_non_space_end;
  return std::string(text.substr(start, end - start));
}

std::optional<std::string> strip_whitespace_or_null(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string stripped = strip_whitespace(*text);
  // Whitespace-only text becomes null, like absent text.
  if (stripped.empty()) return std::nullopt;
  return stripped;
}

// Decodes each multi-byte sequence by hand. The lead bytes 0xC0, 0xC1 and 0xF5 and above are
// refused outright, since they could only start an overlong or out-of-range form.
bool is_valid_utf8(std::string_view text) {
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n) {
    const auto b0 = static_cast<unsigned char>(text[i]);
    if (b0 < 0x80) {
      ++i;
      continue;
    }
    std::size_t len;
    unsigned cp;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
      len = 2;
      cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
      len = 3;
      cp = b0 & 0x0F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      len = 4;
      cp = b0 & 0x07;
    } else {
      return false;
    }
    // A sequence cut off by the end of the text is invalid.
    if (i + len > n) return false;
    for (std::size_t k = 1; k < len; ++k) {
      const auto b = static_cast<unsigned char>(text[i + k]);
      // Each continuation byte must have the form 10xxxxxx; its low six bits are shifted in. For
      // E2 82 AC the value grows from 0x2 to 0x82 to 0x20AC.
      if ((b & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (b & 0x3F);
    }
    // Overlong three- and four-byte forms, values above U+10FFFF (F4 90 80 80 gives 0x110000) and
    // surrogate values are refused.
    if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF)) {
      return false;
    }
    i += len;
  }
  return true;
}

// A lone continuation byte adds nothing to the count, and each lead or ASCII byte adds one.
std::size_t utf8_length(std::string_view text) {
  std::size_t count = 0;
  for (char c : text) {
    // Continuation bytes (10xxxxxx) belong to the code point before them.
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
  }
  return count;
}

std::string utf8_prefix(std::string_view text, std::size_t count) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // The text is cut just before the (count+1)-th lead byte. For "aé" followed by 'b' (61 C3 A9
    // 62) with count 2, the cut falls at byte 3, giving "aé".
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && seen++ == count) return std::string(text.substr(0, i));
  }
  // Fewer than count+1 lead bytes means the whole text is returned.
  return std::string(text);
}

}  // namespace tikro::core
