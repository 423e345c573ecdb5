#pragma once
// A request as route handlers see it, independent of the server library:
// percent-decoded path, case-insensitive headers, query parameters, the raw
// body and its multipart parts.
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backend/api/multipart.hpp"

namespace tikro::api {

struct CaseInsensitiveLess {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const noexcept;
};

using HeaderMap = std::multimap<std::string, std::string, CaseInsensitiveLess>;
using QueryMap = std::multimap<std::string, std::string, std::less<>>;

struct HttpRequest {
  std::string method;       // upper case as sent: "GET", "POST", ...
  std::string path;         // percent-decoded, without the query
  std::string query_string;  // raw text after '?', empty when none
  std::string remote_addr;  // peer address as text: "127.0.0.1", "::1", ...
  HeaderMap headers;
  QueryMap query;           // decoded query parameters, in order of appearance per name
  std::string_view body;    // the raw body; owned by whoever built the request
  std::vector<FormPart> form_parts;  // multipart/form-data parts, in order of appearance

  // First value of the header, or empty text.
  std::string header(std::string_view name) const;
  bool has_header(std::string_view name) const;
  // First value of the query parameter; nullopt when it is not there.
  std::optional<std::string> query_value(std::string_view name) const;
  // The first multipart part of that name; nullptr when there is none.
  const FormPart* form_part(std::string_view name) const;
  // Value of the cookie from the Cookie headers; nullopt when it is not there.
  std::optional<std::string> cookie(std::string_view name) const;
};

}  // namespace tikro::api
