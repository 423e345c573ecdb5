/*
 * Splits a multipart/form-data body into its parts. parse_form_parts takes the boundary from the
 * Content-Type with header_parameter, then walks the body from delimiter to delimiter: it reads
 * each part's header lines and takes the bytes up to the next CRLF-prefixed delimiter as that
 * part's content. The same parameter reader gives each part's name and filename from its
 * Content-Disposition. Any malformed step returns an empty list, even after earlier parts were
 * read, so a caller gets every part or none.
 */
#include "backend/api/multipart.hpp"

#include <algorithm>
#include <optional>

#include "backend/core/ascii.hpp"

namespace tikro::api {

namespace {

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && core::ascii_iequals(text.substr(0, prefix.size()), prefix);
}

// The value of `name=` among the `;`-separated parameters of a header value,
// without its quotes; nullopt when it is not there.
std::optional<std::string> header_parameter(std::string_view value, std::string_view name) {
  // Parameters start after the first ';', so the media or disposition type before it is never read
  // as one. Example: for form-data; name="file"; filename="a.csv" and the name filename, the first
  // round reads name="file" and does not match; the second returns a.csv.
  std::size_t at = value.find(';');
  while (at != std::string_view::npos) {
    std::string_view rest = core::trim_ows(value.substr(at + 1));
    std::size_t next = std::string_view::npos;
    std::string_view item;
    if (!rest.empty() && rest.find('=') != std::string_view::npos) {
      std::size_t eq = rest.find('=');
      std::string_view key = core::trim_ows(rest.substr(0, eq));
      std::string_view tail = core::trim_ows(rest.substr(eq + 1));
      std::string found;
      std::size_t used = 0;
      if (!tail.empty() && tail.front() == '"') {
        std::size_t i = 1;
        // Inside quotes, a backslash takes the next character as it is, so \" does not end the
        // value; used stops just past the closing quote.
        for (; i < tail.size() && tail[i] != '"'; ++i) {
          if (tail[i] == '\\' && i + 1 < tail.size()) ++i;
          found += tail[i];
        }
        used = std::min(i + 1, tail.size());
      } else {
        used = std::min(tail.find(';'), tail.size());
        found = std::string(core::trim_ows(tail.substr(0, used)));
      }
      // The whole key is compared, so asking for name never matches filename.
      if (core::ascii_iequals(key, name)) return found;
      item = tail.substr(used);
      std::size_t semicolon = item.find(';');
      if (semicolon != std::string_view::npos) next = static_cast<std::size_t>(item.data() + semicolon - value.data());
    } else {
      std::size_t semicolon = rest.find(';');
      if (semicolon != std::string_view::npos) next = static_cast<std::size_t>(rest.data() + semicolon - value.data());
    }
    at = next;
  }
  return std::nullopt;
}

}  // namespace

std::vector<FormPart> parse_form_parts(std::string_view content_type, std::string_view body) {
  if (!starts_with_ignoring_case(core::trim_ows(content_type), "multipart/form-data")) return {};
  auto boundary = header_parameter(content_type, "boundary");
  if (!boundary || boundary->empty() || boundary->size() > 200) return {};
  const std::string delimiter = "--" + *boundary;
  const std::string next_delimiter = "\r\n" + delimiter;

  std::vector<FormPart> parts;
  // The body may open with the delimiter itself or with a preamble; after a preamble, the
  // delimiter counts only when a CRLF comes before it.
  std::size_t at = body.rfind(delimiter, 0) == 0 ? 0 : body.find(next_delimiter);
  if (at == std::string_view::npos) return {};
  at = body.find(delimiter, at) + delimiter.size();
  while (true) {
    // After a delimiter there is either -- (anything after it is ignored) or a CRLF and a part's
    // headers; anything else, including a truncated body, refuses the whole body.
    if (body.substr(at, 2) == "--") return parts;  // the closing delimiter
    if (body.substr(at, 2) != "\r\n") return {};
    at += 2;
    std::size_t head_end = body.find("\r\n\r\n", at);
    if (head_end == std::string_view::npos) return {};
    FormPart part;
    std::string_view head = body.substr(at, head_end - at);
    while (!head.empty()) {
      std::size_t eol = head.find("\r\n");
      std::string_view line = head.substr(0, eol);
      head = eol == std::string_view::npos ? std::string_view() : head.substr(eol + 2);
      std::size_t colon = line.find(':');
      if (colon == std::string_view::npos) continue;
      std::string_view field = core::trim_ows(line.substr(0, colon));
      std::string_view value = core::trim_ows(line.substr(colon + 1));
      if (core::ascii_iequals(field, "Content-Disposition")) {
        part.name = header_parameter(value, "name").value_or("");
        part.filename = header_parameter(value, "filename").value_or("");
      } else if (core::ascii_iequals(field, "Content-Type")) {
        part.content_type = std::string(value);
      }
    }
    // The CRLF before the next delimiter belongs to that delimiter, not to the content.
    std::size_t content_start = head_end + 4;
    std::size_t content_end = body.find(next_delimiter, content_start);
    if (content_end == std::string_view::npos) return {};
    part.content = body.substr(content_start, content_end - content_start);
    parts.push_back(std::move(part));
    at = content_end + next_delimiter.size();
  }
}

}  // namespace tikro::api
