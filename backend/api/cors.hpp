#pragma once
// Cross-origin rules of the API application. The screen application is
// loaded from the gateway's origin, so every API call is cross-origin.
//
// Allowed origins: exactly "http://127.0.0.1:5173", "http://localhost:5173",
// "http://127.0.0.1:5174", "http://localhost:5174", and the gateway reached at
// a private IPv4 address on port 5173 (the whole origin must be
// "http://" + 192.168.d.d | 10.d.d.d | 172.16-31.d.d + ":5173").
//
// - A preflight (OPTIONS with Origin and Access-Control-Request-Method) is
//   answered here, before routing: 200 "OK" echoing the origin, the requested
//   method and headers, with credentials allowed; 400 "Disallowed CORS origin"
//   for an origin that is not allowed.
// - Any other request from an allowed origin gets Access-Control-Allow-Origin
//   (the origin), Access-Control-Allow-Credentials: true,
//   Access-Control-Expose-Headers: Retry-After and Vary: Origin; a request
//   from another origin gets no cross-origin headers.
#include <functional>
#include <string_view>

#include "backend/api/request.hpp"

namespace tikro::api {

bool is_allowed_origin(std::string_view origin);

// True for an OPTIONS request carrying Origin and Access-Control-Request-Method.
bool is_preflight(const HttpRequest& request);
HttpResponse preflight_response(const HttpRequest& request);

// Adds the headers for an actual request from an allowed origin (nothing otherwise).
void add_cors_headers(const HttpRequest& request, HttpResponse& response);

// Answers a preflight, or lets `next` answer and adds the headers.
HttpResponse with_cors(const HttpRequest& request, const std::function<HttpResponse(const HttpRequest&)>& next);

}  // namespace tikro::api
