#pragma once
// Reading and building the URLs of outside calls: splitting an address into
// scheme and host, and percent-encoding query values and form fields so that
// outside text never changes the shape of a request.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tikro::core {

struct UrlParts {
  std::string scheme;  // lower case
  std::string host;    // lower case, without brackets for IPv6
};

// The scheme and host of an absolute URL, or nullopt when the text is not one
// (a relative path, a bare word, control characters or blanks inside).
std::optional<UrlParts> parse_url(std::string_view url);

// The text without its trailing "/" characters (base URLs are kept so).
std::string strip_trailing_slashes(std::string_view text);

// Percent-encodes every byte except the unreserved ones (A-Z a-z 0-9 - . _ ~)
// and those of `also_kept`, with upper-case hex digits.
std::string percent_encode(std::string_view text, std::string_view also_kept);

// A query value or form field: only the unreserved bytes stay.
std::string url_encode(std::string_view text);

// The bytes a path keeps besides the unreserved ones (RFC 3986 pchar and '/').
inline constexpr std::string_view kPathCharacters = "/:@!$&'()*+,;=";

// "name=value&name=value" with both sides percent-encoded, in the given order.
std::string url_encode_form(const std::vector<std::pair<std::string, std::string>>& fields);

// Percent-decoding as browsers encode: %XX is a byte, %uXXXX a code point
// (written as UTF-8); a '%' not followed by hex digits stays as it is; '+'
// is a space when `plus_is_space` (query strings and forms).
std::string percent_decode(std::string_view text, bool plus_is_space);

}  // namespace tikro::core
