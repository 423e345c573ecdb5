/*
 * Gives lookups over a parsed HttpRequest. Headers are keyed with an ASCII case-insensitive
 * comparator, and cookies are parsed out of the Cookie header entries.
 */
#include "backend/api/http_request.hpp"

#include <algorithm>

#include "backend/core/ascii.hpp"

namespace tikro::api {

bool CaseInsensitiveLess::operator()(std::string_view a, std::string_view b) const noexcept {
  // Folding is ASCII only, so "authorization" finds "Authorization", while other bytes must match
  // exactly.
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                      [](char x, char y) { return core::ascii_lower(x) < core::ascii_lower(y); });
}

std::string HttpRequest::header(std::string_view name) const {
  auto it = headers.find(name);
  // An absent header and an empty one both read as an empty string; has_header tells them apart.
  return it == headers.end() ? std::string() : it->second;
}

bool HttpRequest::has_header(std::string_view name) const { return headers.find(name) != headers.end(); }

std::optional<std::string> HttpRequest::query_value(std::string_view name) const {
  auto it = query.find(name);
  if (it == query.end()) return std::nullopt;
  return it->second;
}

const FormPart* HttpRequest::form_part(std::string_view name) const {
  for (const FormPart& part : form_parts) {
    // The first part with the name wins; the search is linear.
    if (part.name == name) return &part;
  }
  return nullptr;
}

std::optional<std::string> HttpRequest::cookie(std::string_view name) const {
  // Every Cookie entry that equal_range finds in the headers is searched in order.
  auto [first, last] = headers.equal_range("Cookie");
  for (auto it = first; it != last; ++it) {
    std::string_view rest = it->second;
    while (!rest.empty()) {
      auto semicolon = rest.find(';');
      std::string_view pair = core::trim_ows(rest.substr(0, semicolon));
      rest = semicolon == std::string_view::npos ? std::string_view() : rest.substr(semicolon + 1);
      auto equals = pair.find('=');
      // A segment without '=' is skipped, and so is one whose trimmed name differs.
      if (equals == std::string_view::npos) continue;
      if (core::trim_ows(pair.substr(0, equals)) != name) continue;
      std::string_view value = core::trim_ows(pair.substr(equals + 1));
      // One pair of surrounding double quotes is removed, so a="xy" yields xy. The first matching
      // cookie is returned.
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
        value = value.substr(1, value.size() - 2);
      }
      return std::string(value);
    }
  }
  return std::nullopt;
}

}  // namespace tikro::api
