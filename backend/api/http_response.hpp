#pragma once
// An answer as route handlers give it: status, content type, body and extra
// headers, now or later (DeferredAnswer). HttpError is what the caller's
// identification throws to answer a status with a `detail` and headers
// directly (401 with its challenge); every other refusal is a
// core::ServiceError that the route's table maps.
#include <cstddef>
#include <functional>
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

}  // namespace tikro::api
