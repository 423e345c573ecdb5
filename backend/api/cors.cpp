/*
 * Implements the cross-origin rules, matching origins with small prefix readers rather than a
 * regex. Each reader consumes from the front of a string_view and reports whether it matched.
 * with_cors wraps normal handling; add_cors_headers is also called alone for admission refusals
 * and server error answers.
 */
#include "backend/api/cors.hpp"

#include <array>
#include <string>

namespace tikro::api {
namespace {

constexpr std::array<std::string_view, 4> kExactOrigins{
    "http://127.0.0.1:5173",
    "http://localhost:5173",
    "http://127.0.0.1:5174",
    "http://localhost:5174",
};

// Reads one or more ASCII digits; returns them, or empty when there are none.
std::string_view take_digits(std::string_view& text) {
  // The matched digits are returned and removed from `text`. Text that does not start with a digit
  // is left unchanged and yields an empty view.
  std::size_t n = 0;
  while (n < text.size() && text[n] >= '0' && text[n] <= '9') ++n;
  std::string_view digits = text.substr(0, n);
  text.remove_prefix(n);
  return digits;
}

bool take(std::string_view& text, std::string_view expected) {
  if (!text.starts_with(expected)) return false;
  text.remove_prefix(expected.size());
  return true;
}

// "\d+\.\d+" (or with `count` groups): `count` digit groups separated by dots.
bool take_groups(std::string_view& text, int count) {
  // With count 2, "1.2:5173" consumes "1.2" and leaves ":5173"; "1.:5173" fails at the second
  // group.
  for (int i = 0; i < count; ++i) {
    if (i > 0 && !take(text, ".")) return false;
    if (take_digits(text).empty()) return false;
  }
  return true;
}

// The whole-origin pattern
// http://(192\.168\.\d+\.\d+|10\.\d+\.\d+\.\d+|172\.(1[6-9]|2\d|3[0-1])\.\d+\.\d+):5173
bool is_private_lan_origin(std::string_view origin) {
  if (!take(origin, "http://")) return false;
  std::string_view rest = origin;
  bool host_ok = false;
  if (take(rest, "192.168.")) {
    host_ok = take_groups(rest, 2);
  } else if (take(rest, "10.")) {
    host_ok = take_groups(rest, 3);
  } else if (take(rest, "172.")) {
    std::string_view second = take_digits(rest);
    // The second octet must be exactly two digits in 16 to 31. "172.32" and "172.016" are both
    // refused.
    bool in_range = second.size() == 2 && ((second[0] == '1' && second[1] >= '6') || second[0] == '2' ||
                                           (second[0] == '3' && second[1] <= '1'));
    host_ok = in_range && take(rest, ".") && take_groups(rest, 2);
  }
  // The remainder must be exactly ":5173", so any other port, a trailing slash or a path rejects
  // the origin.
  return host_ok && rest == ":5173";
}

}  // namespace

bool is_allowed_origin(std::string_view origin) {
  for (auto exact : kExactOrigins) {
    if (origin == exact) return true;
  }
  return is_private_lan_origin(origin);
}

bool is_preflight(const HttpRequest& request) {
  return request.method == "OPTIONS" && request.has_header("Origin") &&
         request.has_header("Access-Control-Request-Method");
}

HttpResponse preflight_response(const HttpRequest& request) {
  std::string origin = request.header("Origin");
  // A disallowed origin gets a 400 without any cross-origin headers, so the browser blocks the
  // actual request.
  if (!is_allowed_origin(origin)) return HttpResponse::text("Disallowed CORS origin", 400);
  HttpResponse response = HttpResponse::text("OK", 200);
  response.set_header("Access-Control-Allow-Origin", origin);
  response.set_header("Access-Control-Allow-Credentials", "true");
  // The requested method is echoed back as given, and the requested headers only when there are
  // any.
  response.set_header("Access-Control-Allow-Methods", request.header("Access-Control-Request-Method"));
  std::string requested_headers = request.header("Access-Control-Request-Headers");
  if (!requested_headers.empty()) response.set_header("Access-Control-Allow-Headers", requested_headers);
  // Browsers may reuse this preflight answer for 600 seconds.
  response.set_header("Access-Control-Max-Age", "600");
  response.set_header("Vary", "Origin");
  return response;
}

void add_cors_headers(const HttpRequest& request, HttpResponse& response) {
  std::string origin = request.header("Origin");
  if (origin.empty() || !is_allowed_origin(origin)) return;
  // A response that already names an origin is left unchanged, so the server's error hook does not
  // overwrite headers added by handle().
  if (!response.header("Access-Control-Allow-Origin").empty()) return;
  response.set_header("Access-Control-Allow-Origin", origin);
  response.set_header("Access-Control-Allow-Credentials", "true");
  response.set_header("Access-Control-Expose-Headers", "Retry-After");
  response.set_header("Vary", "Origin");
}

HttpResponse with_cors(const HttpRequest& request, const std::function<HttpResponse(const HttpRequest&)>& next) {
  if (is_preflight(request)) return preflight_response(request);
  HttpResponse response = next(request);
  add_cors_headers(request, response);
  return response;
}

}  // namespace tikro::api
