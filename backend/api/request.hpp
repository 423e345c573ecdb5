#pragma once
// The HTTP exchange as route handlers see it, independent of the server
// library: a request (percent-decoded path, case-insensitive headers, query
// parameters, raw body) and a response (status, content type, body, extra
// headers). HttpError is what the caller's identification throws to answer
// a status with a `detail` and headers directly (401 with its challenge);
// every other refusal is a core::ServiceError that the route's table maps.
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace tikro::api {

struct CaseInsensitiveLess {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const noexcept;
};

using HeaderMap = std::multimap<std::string, std::string, CaseInsensitiveLess>;
using QueryMap = std::multimap<std::string, std::string, std::less<>>;

// One part of a multipart/form-data body. The server splits such bodies
// into their parts; the content points into the body and is owned, like the
// body, by whoever built the request.
struct FormPart {
  std::string name;
  std::string filename;
  std::string content_type;
  std::string_view content;
};

// The parts of a multipart/form-data body under that Content-Type, each
// content a view into `body`. Empty when the type is another one or the
// body is not well formed (no boundary, a part without its closing line).
std::vector<FormPart> parse_form_parts(std::string_view content_type, std::string_view body);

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

class DeferredAnswer;

struct HttpResponse {
  int status = 200;
  std::string content_type = "application/json";
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;  // Set-Cookie may repeat
  // Set when the answer comes later (see DeferredAnswer); the headers above
  // are then added to it, the rest is ignored.
  std::shared_ptr<DeferredAnswer> deferred;

  // The placeholder of an answer that `answer` will complete.
  static HttpResponse later(std::shared_ptr<DeferredAnswer> answer);

  // Compact UTF-8 JSON (invalid UTF-8 in texts is replaced, never thrown).
  static HttpResponse json(const nlohmann::json& value, int status = 200);
  static HttpResponse text(std::string body, int status = 200,
                           std::string content_type = "text/plain; charset=utf-8");
  // {"detail": detail} with the status.
  static HttpResponse detail(int status, nlohmann::json detail);

  HttpResponse& set_header(std::string name, std::string value);
  // Value of the first header of that name (case-insensitive), or empty text.
  std::string header(std::string_view name) const;
};

// An answer a handler gives later, from another thread (for example when an
// outbound call returns): the server parks the connection, holding no worker,
// until complete() is called. Only the first complete() counts.
class DeferredAnswer {
 public:
  void complete(HttpResponse response);
  // Runs `then` with the answer once it is complete: at once, on this thread,
  // when it already is; else on the thread that completes it.
  void on_complete(std::function<void(HttpResponse)> then);

 private:
  std::mutex mutex_;
  std::optional<HttpResponse> answer_;
  std::function<void(HttpResponse)> then_;
  bool completed_ = false;
};

// What a server does with a request whose body has not been read yet.
inline constexpr std::size_t kDefaultMaxBodyBytes = 1024u * 1024u;
struct Admission {
  std::optional<HttpResponse> refusal;  // answered without reading the body
  std::size_t max_body_bytes = kDefaultMaxBodyBytes;
};

// Thrown by the caller's identification (caller.hpp) to answer `status` with
// {"detail": detail} and the given extra headers (WWW-Authenticate). The
// detail is a code or a Spanish sentence meant for the user, never internals.
class HttpError : public std::runtime_error {
 public:
  HttpError(int status, nlohmann::json detail,
            std::vector<std::pair<std::string, std::string>> headers = {});

  int status() const noexcept { return status_; }
  const nlohmann::json& detail() const noexcept { return detail_; }
  const std::vector<std::pair<std::string, std::string>>& headers() const noexcept { return headers_; }

 private:
  int status_;
  nlohmann::json detail_;
  std::vector<std::pair<std::string, std::string>> headers_;
};

// Which peers count as this machine. The screen gateway trusts the loopback
// addresses "127.0.0.1" and "::1"; the set-up routes take the name
// "localhost" as well. Exact text only: no other 127.x address, no mapped
// IPv6 form, no other spelling.
enum class LocalPeerRule { kLoopbackAddresses, kLoopbackAddressesOrLocalhost };
bool is_local_peer(std::string_view remote_addr, LocalPeerRule rule);

// The reason phrase of a status ("Not Found"), or "Error" for an unknown one.
std::string_view status_reason(int status);

}  // namespace tikro::api
