#pragma once
// The HTTP/1.1 server under the API application and the screen gateway:
// a fixed pool of worker threads, keep-alive, read/write timeouts, bounded
// request bodies, and no access log. Every request goes to one dispatcher
// function; requests the server itself refuses (a malformed request line,
// a body over the limit, an over-long target) are answered with the status
// and {"detail": reason} without reaching it and without harming the server.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "backend/api/request.hpp"

namespace tikro::api {

struct HttpServerOptions {
  // Requests may wait on the database, and an idle keep-alive connection holds
  // a worker until it times out, so the pool is larger than the core count.
  std::size_t worker_threads = default_worker_threads();
  std::size_t max_body_bytes = 32u * 1024u * 1024u;  // picture uploads and CSV imports
  std::chrono::seconds read_timeout{5};
  std::chrono::seconds write_timeout{5};
  std::chrono::seconds keep_alive_timeout{5};
  std::size_t keep_alive_max_requests = 1000;

  // max(16, 4 x hardware threads)
  static std::size_t default_worker_threads();
};

class HttpServer {
 public:
  using Dispatcher = std::function<HttpResponse(const HttpRequest&)>;
  // Applied to the server's own error answers (400, 413, ...), e.g. to add
  // cross-origin headers so the page can read them.
  using ErrorDecorator = std::function<void(const HttpRequest&, HttpResponse&)>;

  explicit HttpServer(Dispatcher dispatcher, HttpServerOptions options = {}, ErrorDecorator decorate_errors = {});
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Binds the listening socket; port 0 takes a free port. Returns the bound
  // port; throws std::runtime_error when the address cannot be bound.
  int bind(const std::string& host, int port);
  // Serves until stop(); returns false when listening failed.
  bool listen();
  // Safe from any thread, also before listen() has started (listen() then
  // returns at once); listen() returns once open connections end.
  void stop();
  bool is_running() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tikro::api
