#include "backend/api/request.hpp"

#include <algorithm>

#include "backend/core/decimal_json.hpp"

namespace tikro::api {
namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

}  // namespace

bool CaseInsensitiveLess::operator()(std::string_view a, std::string_view b) const noexcept {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                      [](char x, char y) { return lower(x) < lower(y); });
}

std::string HttpRequest::header(std::string_view name) const {
  auto it = headers.find(name);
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
    if (part.name == name) return &part;
  }
  return nullptr;
}

std::optional<std::string> HttpRequest::cookie(std::string_view name) const {
  auto [first, last] = headers.equal_range("Cookie");
  for (auto it = first; it != last; ++it) {
    std::string_view rest = it->second;
    while (!rest.empty()) {
      auto semicolon = rest.find(';');
      std::string_view pair = trim(rest.substr(0, semicolon));
      rest = semicolon == std::string_view::npos ? std::string_view() : rest.substr(semicolon + 1);
      auto equals = pair.find('=');
      if (equals == std::string_view::npos) continue;
      if (trim(pair.substr(0, equals)) != name) continue;
      std::string_view value = trim(pair.substr(equals + 1));
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
        value = value.substr(1, value.size() - 2);
      }
      return std::string(value);
    }
  }
  return std::nullopt;
}

HttpResponse HttpResponse::json(const nlohmann::json& value, int status) {
  HttpResponse response;
  response.status = status;
  response.content_type = "application/json";
  response.body = core::dump_json(value, core::JsonUtf8Handling::replace);
  return response;
}

HttpResponse HttpResponse::text(std::string body, int status, std::string content_type) {
  HttpResponse response;
  response.status = status;
  response.content_type = std::move(content_type);
  response.body = std::move(body);
  return response;
}

HttpResponse HttpResponse::detail(int status, nlohmann::json detail) {
  return json(nlohmann::json{{"detail", std::move(detail)}}, status);
}

HttpResponse& HttpResponse::set_header(std::string name, std::string value) {
  headers.emplace_back(std::move(name), std::move(value));
  return *this;
}

std::string HttpResponse::header(std::string_view name) const {
  CaseInsensitiveLess less;
  for (const auto& [key, value] : headers) {
    if (!less(key, name) && !less(name, key)) return value;
  }
  return {};
}

HttpError::HttpError(int status, nlohmann::json detail, std::vector<std::pair<std::string, std::string>> headers)
    : std::runtime_error("HTTP " + std::to_string(status)),
      status_(status),
      detail_(std::move(detail)),
      headers_(std::move(headers)) {}

std::string_view status_reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 307: return "Temporary Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 422: return "Unprocessable Entity";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "Error";
  }
}

}  // namespace tikro::api
