/*
 * Parses URLs with libcurl's URL API only far enough to get a lower-cased scheme and host, and
 * does percent-encoding and decoding by hand. The encoders share percent_encode, which keeps
 * unreserved bytes plus a caller-chosen extra set; percent_decode walks the text once, trying
 * %uXXXX, then %XX, then the plus rule at each position.
 */
#include "backend/core/url.hpp"

#include <curl/curl.h>

#include <memory>

#include "backend/core/ascii.hpp"

namespace tikro::core {
namespace {

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct CurlTextDeleter {
  void operator()(char* text) const { curl_free(text); }
};

// Copies one part out of the parsed handle and frees libcurl's buffer through the owning pointer;
// a part libcurl cannot give, or a null one, becomes nullopt.
std::optional<std::string> url_part(CURLU* url, CURLUPart part) {
  char* raw = nullptr;
  if (curl_url_get(url, part, &raw, 0) != CURLUE_OK || raw == nullptr) return std::nullopt;
  std::unique_ptr<char, CurlTextDeleter> owned(raw);
  return std::string(raw);
}

}  // namespace

std::optional<UrlParts> parse_url(std::string_view text) {
  // libcurl would quietly accept some of these; an address with them is not
  // one the program should call.
  for (unsigned char c : text) {
    // Bytes above 0x7f pass this check and are left to libcurl.
    if (c <= 0x20 || c == 0x7f) return std::nullopt;
  }
  std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
  if (!url) return std::nullopt;
  // Copied because curl_url_set needs a NUL-terminated string and a string_view need not be one.
  std::string owned(text);
  // No default scheme: "example.com/x" is not an absolute URL.
  if (curl_url_set(url.get(), CURLUPART_URL, owned.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return std::nullopt;
  }
  auto scheme = url_part(url.get(), CURLUPART_SCHEME);
  auto host = url_part(url.get(), CURLUPART_HOST);
  if (!scheme || !host || host->empty()) return std::nullopt;
  UrlParts parts{ascii_lower(*scheme), ascii_lower(*host)};
  if (parts.host.size() >= 2 && parts.host.front() == '[' && parts.host.back() == ']') {
    parts.host = parts.host.substr(1, parts.host.size() - 2);
  }
  return parts;
}

std::string strip_trailing_slashes(std::string_view text) {
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  return std::string(text);
}

std::string percent_encode(std::string_view text, std::string_view also_kept) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() * 3);
  for (unsigned char c : text) {
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                            c == '.' || c == '_' || c == '~';
    // NUL is always encoded, even if also_kept contains it; a space becomes "%20" and the UTF-8
    // bytes of 'é' become "%C3%A9".
    if (unreserved || (c != 0 && also_kept.find(static_cast<char>(c)) != std::string_view::npos)) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0x0f]);
    }
  }
  return out;
}

std::string url_encode(std::string_view text) { return percent_encode(text, {}); }

std::string url_encode_form(const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string out;
  for (const auto& [name, value] : fields) {
    // An empty list gives an empty string; '&' goes only between pairs.
    if (!out.empty()) out.push_back('&');
    out += url_encode(name);
    out.push_back('=');
    out += url_encode(value);
  }
  return out;
}

namespace {

int percent_hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Code points below 0x10000 in UTF-8 form (what %uXXXX can name).
void append_bmp_utf8(std::string& out, unsigned code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    // Three bytes cover everything up to 0xFFFF; 0x20AC becomes E2 82 AC.
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

}  // namespace

std::string percent_decode(std::string_view text, bool plus_is_space) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    // i + 5 < size guarantees all four digits exist; "%u00E9" becomes the two bytes C3 A9 and
    // consumes six characters.
    if (c == '%' && i + 5 < text.size() && text[i + 1] == 'u') {
      int a = percent_hex_value(text[i + 2]), b = percent_hex_value(text[i + 3]);
      int d = percent_hex_value(text[i + 4]), e = percent_hex_value(text[i + 5]);
      if (a >= 0 && b >= 0 && d >= 0 && e >= 0) {
        append_bmp_utf8(out, static_cast<unsigned>((a << 12) | (b << 8) | (d << 4) | e));
        i += 5;
        continue;
      }
    }
    // A %u without four hex digits falls through here and, since 'u' is not hex, its '%' stays
    // literal; "%2" at the end or "%zz" also stays as written.
    if (c == '%' && i + 2 < text.size()) {
      int high = percent_hex_value(text[i + 1]), low = percent_hex_value(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out += static_cast<char>((high << 4) | low);
        i += 2;
        continue;
      }
    }
    // The plus rule applies only to a literal '+', so an encoded "%2B" still decodes to '+'.
    out += (plus_is_space && c == '+') ? ' ' : c;
  }
  return out;
}

}  // namespace tikro::core
