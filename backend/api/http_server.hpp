#pragma once
// The HTTP/1.1 server under the API application and the screen gateway.
//
// Sockets are non-blocking and wait in one readiness set (epoll). A fixed
// pool of worker threads takes ready sockets one at a time: it reads what is
// there, and once a request is whole runs the dispatcher (which may wait on
// the database) and writes what the socket takes, leaving the rest for the
// next readiness. No worker ever waits on a socket, so a connection costs a
// few hundred bytes while it waits, never a thread, and clients that hold
// connections open or send slowly cannot starve others. The thread in
// listen() enforces the deadlines.
//
// Every request goes to one dispatcher function; requests the server itself
// refuses (a malformed request, a bad or too large Content-Length, an
// over-long target) are answered with the status and {"detail": reason}
// without reaching it and without harming the server. Deadlines are whole:
// the request line and headers must arrive within `header_timeout` however
// slowly they trickle, the body within `read_timeout` plus its size at
// `body_min_bytes_per_second` (never more than `body_timeout_max`), and an
// idle keep-alive connection is closed after `keep_alive_timeout`. A peer
// address holds at most `max_connections_per_peer` connections; further ones
// are closed as soon as they are accepted. Compressible answers of some size
// are sent gzip-encoded to clients that accept it. No access log.
//
// Bodies. When a request announces a body, the admission function (when one
// is set) decides on the request line and headers first: its refusal is the
// answer, the body is never read (what the client still sends is discarded
// while the connection closes), and otherwise it names the largest body
// taken, checked against Content-Length before reading and against the
// chunks while reading. A body of known length is read into one allocation
// of that length.
//
// Deferred answers. A dispatcher may answer HttpResponse::later(...): the
// connection then waits, holding no worker and no deadline, until the
// answer is completed from another thread; that thread writes it.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "backend/api/request.hpp"

namespace tikro::api {

struct HttpServerOptions {
  // Handlers may wait on the database, so the pool is larger than the core
  // count; waiting connections do not take a worker.
  std::size_t worker_threads = default_worker_threads();
  // The largest body of any request (picture uploads and CSV imports); the
  // admission function may set a lower one per request.
  std::size_t max_body_bytes = 32u * 1024u * 1024u;
  std::chrono::milliseconds header_timeout{10'000};
  std::chrono::milliseconds read_timeout{5'000};
  std::size_t body_min_bytes_per_second = 64u * 1024u;
  std::chrono::milliseconds body_timeout_max{30'000};
  // A response that makes no progress for this long is abandoned.
  std::chrono::milliseconds write_timeout{5'000};
  std::chrono::milliseconds keep_alive_timeout{5'000};
  std::size_t keep_alive_max_requests = 1000;
  // Room for a shop's worth of requests waiting on deferred answers (they
  // hold no worker) from one address; 0: no limit.
  std::size_t max_connections_per_peer = 256;
  std::size_t max_connections = 20'000;
  // After a second without answers, free memory goes back to the system
  // (malloc_trim), so that a burst of large requests leaves no lasting mark.
  bool return_memory_when_quiet = true;
  // Called just before, to free what is kept only for speed (caches).
  std::function<void()> release_caches_when_quiet;

  // max(16, 4 x hardware threads)
  static std::size_t default_worker_threads();
};

// Raises the process's open-file limit to its hard limit (once per process),
// so that many connections do not run out of descriptors. bind() calls it.
void raise_open_file_limit();

class HttpServer {
 public:
  using Dispatcher = std::function<HttpResponse(const HttpRequest&)>;
  // Applied to the server's own error answers (400, 413, ...), e.g. to add
  // cross-origin headers so the page can read them.
  using ErrorDecorator = std::function<void(const HttpRequest&, HttpResponse&)>;
  // Decides on a request whose body has not been read (its `body` is empty).
  using Admitter = std::function<Admission(const HttpRequest&)>;

  explicit HttpServer(Dispatcher dispatcher, HttpServerOptions options = {}, ErrorDecorator decorate_errors = {});
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Binds the listening socket; port 0 takes a free port. Returns the bound
  // port; throws std::runtime_error when the address cannot be bound.
  int bind(const std::string& host, int port);
  // Before listen(). Without one every body up to max_body_bytes is read.
  void set_admitter(Admitter admit);
  // Serves until stop(); returns false when listening failed.
  bool listen();
  // Safe from any thread, also before listen() has started (listen() then
  // returns at once); listen() returns once answers in progress are written.
  void stop();
  bool is_running() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tikro::api
