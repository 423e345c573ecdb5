#include "backend/api/http_server.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <malloc.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "backend/api/router.hpp"
#include "backend/core/ascii.hpp"
#include "backend/core/log.hpp"
#include "backend/core/url.hpp"

namespace tikro::api {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr std::size_t kMaxTargetBytes = 8192;       // longer: 414
constexpr std::size_t kMaxHeaderLineBytes = 8192;   // longer: 400
constexpr std::size_t kMaxHeadBytes = 64 * 1024;    // request line and headers together
constexpr std::size_t kMaxHeaderCount = 100;
constexpr std::size_t kMaxChunkLineBytes = 1024;
constexpr std::size_t kReadChunkBytes = 16 * 1024;
constexpr std::size_t kMinCompressBytes = 1024;
constexpr milliseconds kSweepInterval{100};
constexpr milliseconds kDrainTime{2000};
constexpr milliseconds kAcceptPause{100};
// Quiet time after the last answer before freed memory goes back to the system.
constexpr milliseconds kTrimAfterQuiet{1000};

// ---------------------------------------------------------------------------
// Request text

bool is_token_char(unsigned char c) {
  if (c >= '0' && c <= '9') return true;
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool is_known_method(std::string_view method) {
  static constexpr std::string_view kMethods[] = {"GET",     "HEAD",  "POST",  "PUT", "DELETE",
                                                  "CONNECT", "OPTIONS", "TRACE", "PATCH"};
  return std::find(std::begin(kMethods), std::end(kMethods), method) != std::end(kMethods);
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

QueryMap parse_query(std::string_view text) {
  QueryMap query;
  while (!text.empty()) {
    std::size_t amp = text.find('&');
    std::string_view pair = text.substr(0, amp);
    text = amp == std::string_view::npos ? std::string_view() : text.substr(amp + 1);
    if (pair.empty()) continue;
    std::size_t eq = pair.find('=');
    std::string_view key = pair.substr(0, eq);
    std::string_view value = eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
    if (key.empty()) continue;
    query.emplace(core::percent_decode(key, true), core::percent_decode(value, true));
  }
  return query;
}

// Calls `fn` with each comma-separated element of a header value, trimmed.
template <class F>
void for_each_element(std::string_view value, F&& fn) {
  while (true) {
    std::size_t comma = value.find(',');
    std::string_view element = core::trim_ows(value.substr(0, comma));
    if (!element.empty()) fn(element);
    if (comma == std::string_view::npos) return;
    value.remove_prefix(comma + 1);
  }
}

bool accepts_gzip(const HeaderMap& headers) {
  bool accepted = false;
  auto [first, last] = headers.equal_range("Accept-Encoding");
  for (auto it = first; it != last; ++it) {
    for_each_element(it->second, [&](std::string_view element) {
      std::size_t semi = element.find(';');
      if (!core::ascii_iequals(core::trim_ows(element.substr(0, semi)), "gzip")) return;
      bool refused = false;
      if (semi != std::string_view::npos) {
        std::string params = core::ascii_lower(element.substr(semi + 1));
        std::size_t q = params.find("q=");
        if (q != std::string::npos) {
          std::string_view number = core::trim_ows(std::string_view(params).substr(q + 2));
          refused = !number.empty() && number.find_first_not_of("0.") == std::string_view::npos;
        }
      }
      accepted = !refused;
    });
  }
  return accepted;
}

bool is_compressible(std::string_view content_type) {
  content_type = core::trim_ows(content_type.substr(0, content_type.find(';')));
  std::string type = core::ascii_lower(content_type);
  return (type.rfind("text/", 0) == 0 && type != "text/event-stream") || type == "application/json" ||
         type == "application/javascript" || type == "application/xml" || type == "image/svg+xml" ||
         type == "application/manifest+json";
}

std::optional<std::string> gzip(std::string_view data) {
  z_stream stream{};
  if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    return std::nullopt;
  }
  std::string out(deflateBound(&stream, static_cast<uLong>(data.size())), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  int status = deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  if (status != Z_STREAM_END) return std::nullopt;
  return out;
}

bool has_line_break(std::string_view text) { return text.find_first_of("\r\n") != std::string_view::npos; }

// How a response is framed on this connection.
struct Framing {
  bool head_only = false;    // HEAD: headers as for GET, no body
  bool keep_alive = true;
  bool gzip_allowed = false;
};

void append_response(const HttpResponse& response, const Framing& framing, std::string& out);

// Appends the response to `out` (a large answer is copied once, into the
// connection's own buffer); when that fails, `out` is left as it was, so no
// half-written answer can reach the peer.
void serialize(const HttpResponse& response, const Framing& framing, std::string& out) {
  const std::size_t before = out.size();
  try {
    append_response(response, framing, out);
  } catch (...) {
    out.resize(before);
    throw;
  }
}

void append_response(const HttpResponse& response, const Framing& framing, std::string& out) {
  std::string_view body = response.body;
  std::optional<std::string> compressed;
  bool has_encoding = !response.header("Content-Encoding").empty();
  if (framing.gzip_allowed && !framing.head_only && !has_encoding && body.size() >= kMinCompressBytes &&
      response.status == 200 && is_compressible(response.content_type)) {
    compressed = gzip(body);
    if (compressed) body = *compressed;
  }
  bool bodiless = response.status < 200 || response.status == 204 || response.status == 304;

  out.reserve(out.size() + 160 + body.size());
  out += "HTTP/1.1 ";
  out += std::to_string(response.status);
  out += ' ';
  out += status_reason(response.status);
  out += "\r\n";
  auto add = [&out](std::string_view name, std::string_view value) {
    out += name;
    out += ": ";
    out += value;
    out += "\r\n";
  };
  if (!response.content_type.empty() && !bodiless) add("Content-Type", response.content_type);
  for (const auto& [name, value] : response.headers) {
    if (core::ascii_iequals(name, "Content-Length") || core::ascii_iequals(name, "Connection") ||
        core::ascii_iequals(name, "Keep-Alive") || core::ascii_iequals(name, "Transfer-Encoding") ||
        core::ascii_iequals(name, "Content-Type")) {
      continue;
    }
    if (name.empty() || has_line_break(name) || has_line_break(value)) continue;
    add(name, value);
  }
  if (compressed) add("Content-Encoding", "gzip");
  if (!bodiless) add("Content-Length", std::to_string(body.size()));
  add("Connection", framing.keep_alive ? "keep-alive" : "close");
  out += "\r\n";
  if (!framing.head_only && !bodiless) out += body;
}

// ---------------------------------------------------------------------------
// Connections

enum class Phase {
  kHead,        // waiting for or reading the request line and headers
  kBody,        // reading a body of known length
  kChunkSize,   // chunked body: a size line
  kChunkData,   // chunked body: data and its CRLF
  kTrailer,     // chunked body: trailer lines up to the empty one
  kWaiting,     // a deferred answer is awaited; no worker holds the connection
  kWriting,     // writing the answer
  kDraining,    // answered and shut for writing; reading what is left before closing
};

struct PendingRequest {
  std::string method;
  std::string target;
  bool http10 = false;
  HeaderMap headers;
  std::string body;
  std::size_t body_left = 0;  // kBody: bytes still to come; kChunkData: chunk bytes (+2 for its CRLF)
  std::size_t body_limit = 0;  // the largest body taken
  bool keep_alive = true;
};

// The request as the dispatcher sees it, without its body; the headers are
// copied, or moved when `take_headers`.
HttpRequest request_without_body(PendingRequest& pending, const std::string& peer, bool take_headers) {
  HttpRequest request;
  request.method = pending.method;
  std::string_view target = pending.target;
  std::size_t question = target.find('?');
  request.path = core::percent_decode(target.substr(0, question), false);
  if (question != std::string_view::npos) {
    request.query_string = std::string(target.substr(question + 1));
    request.query = parse_query(request.query_string);
  }
  request.remote_addr = peer;
  request.headers = take_headers ? std::move(pending.headers) : pending.headers;
  return request;
}

// A connection is handled by one worker at a time: the one that took its
// last readiness event (the socket is armed for one event at a time). The
// atomics are what the deadline sweep reads from another thread.
struct Connection {
  int fd = -1;
  std::string peer;
  Phase phase = Phase::kHead;
  Clock::time_point body_started;
  bool head_started = false;
  std::size_t head_scanned = 0;  // bytes of `in` already searched for the end of the head
  std::string in;
  std::string out;
  std::size_t out_sent = 0;
  bool close_after_write = false;
  std::size_t served = 0;
  PendingRequest request;
  // kWaiting: the answer awaited, how to frame it, and the headers the
  // placeholder carried.
  std::shared_ptr<DeferredAnswer> awaited;
  Framing awaited_framing;
  std::vector<std::pair<std::string, std::string>> awaited_headers;

  std::atomic<std::int64_t> deadline{0};  // steady clock, nanoseconds
  std::atomic<bool> busy{false};          // a handler is running for it
  std::atomic<bool> writing{false};
  std::atomic<bool> expired{false};       // shut down by the sweep; its handler closes it

  void set_deadline(Clock::time_point when) { deadline = when.time_since_epoch().count(); }
};

// Markers for the two sockets in the readiness set that are not connections.
char kListenerTag;
char kWakeTag;

std::string peer_text(const sockaddr_storage& address) {
  char text[INET6_ADDRSTRLEN] = {};
  if (address.ss_family == AF_INET) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(&address);
    ::inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
  } else if (address.ss_family == AF_INET6) {
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&address);
    ::inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
  }
  return text;
}

}  // namespace

std::size_t HttpServerOptions::default_worker_threads() {
  std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
  return std::max<std::size_t>(16, 4 * cores);
}

void raise_open_file_limit() {
  static std::once_flag once;
  std::call_once(once, [] {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &raised) != 0) {
      core::log_error("cannot raise the open-file limit from " + std::to_string(limit.rlim_cur) + ": " +
                      std::strerror(errno));
    }
  });
}

// Connections waiting for a deferred answer. The thread that completes an
// answer writes it under this lock, which the server takes before it frees
// its connections, so a late answer never touches a freed one.
struct WaitingRoom {
  std::mutex mutex;
  bool closed = false;
  std::unordered_set<Connection*> waiting;
};

struct HttpServer::Impl {
  Dispatcher dispatcher;
  ErrorDecorator decorate_errors;
  Admitter admit;
  HttpServerOptions options;
  std::shared_ptr<WaitingRoom> waiting_room = std::make_shared<WaitingRoom>();

  int listen_fd = -1;
  int epoll_fd = -1;
  int wake_fd = -1;  // readable only when the workers are to leave
  std::atomic<bool> stop_requested{false};
  std::atomic<bool> running{false};
  std::atomic<bool> stopping{false};  // no new requests; idle connections are closed
  std::atomic<bool> workers_exit{false};
  std::vector<std::thread> workers;
  std::mutex stop_mutex;
  std::condition_variable stop_signal;

  // Every open connection, and how many each peer holds.
  std::mutex registry_mutex;
  std::unordered_set<Connection*> registry;
  std::unordered_map<std::string, std::size_t> per_peer;
  std::atomic<bool> accept_paused{false};
  std::atomic<std::int64_t> accept_resume{0};

  // Requests being answered, and when the last answer was made: after a
  // burst, once quiet, the allocator hands its free pages back.
  std::atomic<int> answering{0};
  std::atomic<std::int64_t> last_answer{0};
  std::atomic<bool> trim_due{false};

  ~Impl() {
    for (Connection* connection : registry) {
      ::close(connection->fd);
      delete connection;
    }
    if (listen_fd >= 0) ::close(listen_fd);
    if (epoll_fd >= 0) ::close(epoll_fd);
    if (wake_fd >= 0) ::close(wake_fd);
  }

  static std::int64_t ticks(Clock::time_point when) { return when.time_since_epoch().count(); }

  // ---- the serving threads -------------------------------------------------

  // listen(): starts the workers, then sweeps deadlines until stopped.
  bool serve() {
    epoll_fd = ::epoll_create1(EPOLL_CLOEXEC);
    wake_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (epoll_fd < 0 || wake_fd < 0) return false;
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.ptr = &kWakeTag;
    if (::epoll_ctl(epoll_fd, EPOLL_CTL_ADD, wake_fd, &event) != 0) return false;
    event.events = EPOLLIN | EPOLLONESHOT;
    event.data.ptr = &kListenerTag;
    if (::epoll_ctl(epoll_fd, EPOLL_CTL_ADD, listen_fd, &event) != 0) return false;

    std::size_t count = std::max<std::size_t>(1, options.worker_threads);
    for (std::size_t i = 0; i < count; ++i) workers.emplace_back([this] { work(); });
    running = true;

    Clock::time_point stop_deadline{};
    while (true) {
      {
        std::unique_lock lock(stop_mutex);
        stop_signal.wait_for(lock, kSweepInterval, [this] { return stop_requested && !stopping; });
      }
      if (stop_requested && !stopping) {
        stopping = true;
        ::epoll_ctl(epoll_fd, EPOLL_CTL_DEL, listen_fd, nullptr);
        stop_deadline = Clock::now() + options.write_timeout + kDrainTime;
      }
      Clock::time_point now = Clock::now();
      if (options.return_memory_when_quiet) return_memory_when_quiet(now);
      if (sweep(now) == 0 && stopping) break;
      if (stopping && now >= stop_deadline) break;
    }

    workers_exit = true;
    std::uint64_t one = 1;
    [[maybe_unused]] auto written = ::write(wake_fd, &one, sizeof one);
    for (auto& worker : workers) worker.join();
    workers.clear();
    running = false;
    ::close(listen_fd);  // the port is free again once listen() returns
    listen_fd = -1;
    {
      std::lock_guard room_lock(waiting_room->mutex);
      waiting_room->closed = true;
      waiting_room->waiting.clear();
    }
    std::lock_guard lock(registry_mutex);
    for (Connection* connection : registry) {
      ::close(connection->fd);
      delete connection;
    }
    registry.clear();
    per_peer.clear();
    return true;
  }

  void return_memory_when_quiet(Clock::time_point now) {
    if (!trim_due || answering > 0 || ticks(now) - last_answer < std::chrono::duration_cast<Clock::duration>(kTrimAfterQuiet).count()) return;
    trim_due = false;
    if (options.release_caches_when_quiet) options.release_caches_when_quiet();
    ::malloc_trim(0);
  }

  void note_answered() {
    last_answer = ticks(Clock::now());
    trim_due = true;
  }

  // Shuts down the sockets of connections past their deadline (and, when
  // stopping, of every connection not being answered); the worker that takes
  // the resulting event closes them. Returns the number of open connections.
  std::size_t sweep(Clock::time_point now) {
    if (accept_paused && ticks(now) >= accept_resume && !stopping) {
      accept_paused = false;
      arm_listener();
    }
    std::int64_t at = ticks(now);
    std::lock_guard lock(registry_mutex);
    for (Connection* connection : registry) {
      if (connection->busy || connection->expired) continue;
      bool idle_at_stop = stopping && !connection->writing;
      if (at >= connection->deadline || idle_at_stop) {
        connection->expired = true;
        ::shutdown(connection->fd, SHUT_RDWR);
      }
    }
    return registry.size();
  }

  void work() {
    while (!workers_exit) {
      epoll_event event{};
      // One event at a time, so that ready connections spread over the workers.
      int ready = ::epoll_wait(epoll_fd, &event, 1, -1);
      if (ready <= 0 || workers_exit) continue;
      if (event.data.ptr == &kWakeTag) continue;
      if (event.data.ptr == &kListenerTag) {
        accept_some();
        continue;
      }
      handle(*static_cast<Connection*>(event.data.ptr), event.events);
    }
  }

  void arm_listener() {
    epoll_event event{};
    event.events = EPOLLIN | EPOLLONESHOT;
    event.data.ptr = &kListenerTag;
    ::epoll_ctl(epoll_fd, EPOLL_CTL_MOD, listen_fd, &event);
  }

  void accept_some() {
    for (int i = 0; i < 64; ++i) {
      sockaddr_storage address{};
      socklen_t length = sizeof address;
      int fd = ::accept4(listen_fd, reinterpret_cast<sockaddr*>(&address), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
          // Out of descriptors: the sweep asks again in a moment, rather than spin.
          accept_resume = ticks(Clock::now() + kAcceptPause);
          accept_paused = true;
          return;
        }
        break;
      }
      auto connection = std::make_unique<Connection>();
      connection->fd = fd;
      connection->peer = peer_text(address);
      connection->set_deadline(Clock::now() + options.header_timeout);
      {
        std::lock_guard lock(registry_mutex);
        std::size_t& held = per_peer[connection->peer];
        if ((options.max_connections_per_peer > 0 && held >= options.max_connections_per_peer) ||
            registry.size() >= options.max_connections || stopping) {
          if (held == 0) per_peer.erase(connection->peer);
          ::close(fd);
          continue;
        }
        ++held;
        registry.insert(connection.get());
      }
      int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      Connection* added = connection.release();
      epoll_event event{};
      event.events = EPOLLIN | EPOLLRDHUP | EPOLLONESHOT;
      event.data.ptr = added;
      if (::epoll_ctl(epoll_fd, EPOLL_CTL_ADD, fd, &event) != 0) close_now(*added);
    }
    if (!stopping) arm_listener();
  }

  // Always returns false (the connection is gone), for `return close_now(c);`.
  bool close_now(Connection& connection) {
    {
      std::lock_guard lock(registry_mutex);
      registry.erase(&connection);
      auto peer = per_peer.find(connection.peer);
      if (peer != per_peer.end() && --peer->second == 0) per_peer.erase(peer);
    }
    ::close(connection.fd);  // also leaves the readiness set
    delete &connection;
    return false;
  }

  void handle(Connection& connection, std::uint32_t events) {
    if (connection.expired) {
      close_now(connection);
      return;
    }
    if (!connection.out.empty() && (events & (EPOLLOUT | EPOLLERR | EPOLLHUP))) {
      if (!flush(connection)) return;
    }
    // Requests read ahead while an answer could not be written at once.
    if (connection.phase == Phase::kHead && !connection.in.empty() && connection.out.empty()) {
      if (!parse(connection)) return;
    }
    if (connection.phase != Phase::kWriting && (events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR))) {
      if (!read_available(connection)) return;
    }
    if (connection.phase == Phase::kWaiting) {
      wait_for_answer(connection);  // the last use of the connection on this thread
      return;
    }
    rearm(connection);
  }

  void rearm(Connection& connection) {
    epoll_event event{};
    event.events = EPOLLONESHOT;
    if (connection.phase == Phase::kWriting) {
      event.events |= EPOLLOUT;  // a half-closed peer may still read the answer
    } else {
      event.events |= EPOLLIN | EPOLLRDHUP;
      // Unsent output, or requests read ahead that wait for an event.
      if (!connection.out.empty() || (connection.phase == Phase::kHead && !connection.in.empty())) {
        event.events |= EPOLLOUT;
      }
    }
    event.data.ptr = &connection;
    if (::epoll_ctl(epoll_fd, EPOLL_CTL_MOD, connection.fd, &event) != 0) close_now(connection);
  }

  // Reads what the socket holds and feeds the parser (which answers whole
  // requests). Returns false when the connection was closed.
  bool read_available(Connection& connection) {
    thread_local char scratch[kReadChunkBytes];
    for (int turn = 0; turn < 16; ++turn) {  // the rest on the next event: others get their turn
      ssize_t n = ::recv(connection.fd, scratch, sizeof scratch, 0);
      if (n < 0) {
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
        return close_now(connection);
      }
      // The peer is gone, or left with an unfinished request: nothing to answer.
      if (n == 0) return close_now(connection);
      bool drained = static_cast<std::size_t>(n) < sizeof scratch;
      if (connection.phase != Phase::kDraining) {
        connection.in.append(scratch, static_cast<std::size_t>(n));
        if (!parse(connection)) return false;
        if (connection.phase == Phase::kWriting || connection.phase == Phase::kWaiting) return true;
      }
      if (drained) return true;
    }
    return true;
  }

  // ---- parsing -------------------------------------------------------------

  // Steps of the parser: go on, wait for more input, or the connection closed.
  enum Step { kGoOn, kWait, kClosed };

  bool parse(Connection& connection) {
    while (true) {
      Step step;
      switch (connection.phase) {
        case Phase::kHead:
          step = parse_head(connection);
          break;
        case Phase::kBody:
          step = take_body(connection);
          break;
        case Phase::kChunkSize:
        case Phase::kChunkData:
        case Phase::kTrailer:
          step = take_chunked(connection);
          break;
        default:
          return true;
      }
      if (step == kClosed) return false;
      if (step == kWait) return true;
    }
  }

  Step refuse(Connection& connection, int status, const PendingRequest* partial = nullptr) {
    HttpRequest request;
    request.remote_addr = connection.peer;
    if (partial) {
      request.method = partial->method;
      request.headers = partial->headers;
    }
    HttpResponse response = HttpResponse::detail(status, std::string(status_reason(status)));
    if (decorate_errors) decorate_errors(request, response);
    return answer_and_close(connection, response, request.method == "HEAD");
  }

  // Answers and closes the connection without reading what is left of the
  // request: the rest is discarded while the connection drains.
  Step answer_and_close(Connection& connection, const HttpResponse& response, bool head_only) {
    Framing framing;
    framing.head_only = head_only;
    framing.keep_alive = false;
    connection.in.clear();
    connection.phase = Phase::kWriting;
    connection.writing = true;
    connection.close_after_write = true;
    serialize(response, framing, connection.out);
    return flush(connection) ? kWait : kClosed;
  }

  Step parse_head(Connection& connection) {
    std::string& in = connection.in;
    if (in.empty()) return kWait;
    if (!connection.head_started) {
      // Blank lines before a request are tolerated.
      std::size_t start = in.find_first_not_of("\r\n");
      if (start == std::string::npos) {
        in.clear();
        return kWait;
      }
      in.erase(0, start);
      connection.head_started = true;
      connection.head_scanned = 0;
      if (connection.served > 0) connection.set_deadline(Clock::now() + options.header_timeout);
    }
    std::size_t from = connection.head_scanned > 3 ? connection.head_scanned - 3 : 0;
    std::size_t end = std::string::npos, body_start = 0;
    for (std::size_t i = in.find('\n', from); i != std::string::npos; i = in.find('\n', i + 1)) {
      if (i + 1 < in.size() && in[i + 1] == '\n') {
        end = i + 1;
        body_start = i + 2;
        break;
      }
      if (i + 2 < in.size() && in[i + 1] == '\r' && in[i + 2] == '\n') {
        end = i + 1;
        body_start = i + 3;
        break;
      }
    }
    if (end == std::string::npos) {
      connection.head_scanned = in.size();
      std::size_t first_line = in.find('\n');
      if (first_line == std::string::npos && in.size() > kMaxTargetBytes + 32) {
        // A method and a space, then no end: the target is too long.
        std::size_t space = in.find(' ');
        return refuse(connection, space != std::string::npos && space < 16 ? 414 : 400);
      }
      if (in.size() > kMaxHeadBytes) return refuse(connection, 400);
      return kWait;
    }
    if (body_start > kMaxHeadBytes) return refuse(connection, 400);

    PendingRequest request;
    int status = read_head(std::string_view(in).substr(0, end), request);
    in.erase(0, body_start);
    connection.head_started = false;
    connection.head_scanned = 0;
    if (status != 0) return refuse(connection, status, &request);
    if (connection.served + 1 >= options.keep_alive_max_requests || stopping) request.keep_alive = false;
    return start_body(connection, std::move(request));
  }
  // Parses the request line and headers (lines ending in LF or CRLF, without
  // the empty line). Returns 0 or the status to refuse with.
  int read_head(std::string_view head, PendingRequest& request) {
    std::size_t line_end = head.find('\n');
    std::string_view line = head.substr(0, line_end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    head.remove_prefix(line_end == std::string_view::npos ? head.size() : line_end + 1);

    std::size_t first_space = line.find(' ');
    std::size_t last_space = line.rfind(' ');
    if (first_space == std::string_view::npos || first_space == last_space) return 400;
    std::string_view method = line.substr(0, first_space);
    std::string_view target = line.substr(first_space + 1, last_space - first_space - 1);
    std::string_view version = line.substr(last_space + 1);
    if (!is_known_method(method)) return 400;
    if (version != "HTTP/1.1" && version != "HTTP/1.0") return 400;
    if (target.size() > kMaxTargetBytes) return 414;
    if (target.empty()) return 400;
    for (char c : target) {
      if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) return 400;
    }
    request.method = method;
    request.target = target;
    request.http10 = version == "HTTP/1.0";

    std::size_t count = 0;
    while (!head.empty()) {
      line_end = head.find('\n');
      line = head.substr(0, line_end);
      head.remove_prefix(line_end == std::string_view::npos ? head.size() : line_end + 1);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      if (line.size() > kMaxHeaderLineBytes || ++count > kMaxHeaderCount) return 400;
      std::size_t colon = line.find(':');
      if (colon == 0 || colon == std::string_view::npos) return 400;  // also folded lines
      std::string_view name = line.substr(0, colon);
      for (char c : name) {
        if (!is_token_char(static_cast<unsigned char>(c))) return 400;
      }
      std::string_view value = core::trim_ows(line.substr(colon + 1));
      for (char c : value) {
        if (c == '\0' || c == '\r') return 400;
      }
      request.headers.emplace(std::string(name), std::string(value));
    }

    request.keep_alive = !request.http10;
    auto [connection_first, connection_last] = request.headers.equal_range("Connection");
    for (auto it = connection_first; it != connection_last; ++it) {
      for_each_element(it->second, [&](std::string_view token) {
        if (core::ascii_iequals(token, "close")) request.keep_alive = false;
        if (core::ascii_iequals(token, "keep-alive") && request.http10) request.keep_alive = true;
      });
    }
    return 0;
  }

  Step start_body(Connection& connection, PendingRequest request) {
    const HeaderMap& headers = request.headers;
    bool chunked = false;
    if (auto it = headers.find("Transfer-Encoding"); it != headers.end()) {
      if (headers.count("Transfer-Encoding") != 1 || !core::ascii_iequals(it->second, "chunked") || request.http10 ||
          headers.count("Content-Length") > 0) {
        return refuse(connection, 400, &request);
      }
      chunked = true;
    }
    std::optional<std::size_t> length;
    bool too_large = false;
    auto [first, last] = headers.equal_range("Content-Length");
    for (auto it = first; it != last && !too_large; ++it) {
      std::string_view text = it->second;
      if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) {
        return refuse(connection, 400, &request);
      }
      std::size_t value = 0;
      for (char c : text) {
        if (value > (static_cast<std::size_t>(-1) - 9) / 10) {
          too_large = true;  // numeric, and more than any limit
          break;
        }
        value = value * 10 + static_cast<std::size_t>(c - '0');
      }
      if (too_large) break;
      if (length && *length != value) return refuse(connection, 400, &request);
      length = value;
    }
    if (too_large || (length && *length > options.max_body_bytes)) return refuse(connection, 413, &request);

    bool expects_body = chunked || (length && *length > 0);
    request.body_limit = options.max_body_bytes;
    if (expects_body && admit) {
      HttpRequest head = request_without_body(request, connection.peer, false);
      Admission admission;
      connection.busy = true;
      try {
        admission = admit(head);
      } catch (const std::exception& error) {
        log_unexpected_failure(head.method, "(admission)", error.what());
        admission.refusal = HttpResponse::detail(500, "Internal Server Error");
      }
      connection.busy = false;
      if (admission.refusal) {
        if (admission.refusal->deferred) throw std::logic_error("an admission cannot be deferred");
        return answer_and_close(connection, *admission.refusal, head.method == "HEAD");
      }
      request.body_limit = std::min(request.body_limit, admission.max_body_bytes);
      if (length && *length > request.body_limit) return refuse(connection, 413, &request);
    }
    connection.request = std::move(request);
    if (!expects_body) return dispatch(connection);

    auto expect = connection.request.headers.find("Expect");
    if (expect != connection.request.headers.end() && core::ascii_iequals(expect->second, "100-continue")) {
      connection.out += "HTTP/1.1 100 Continue\r\n\r\n";
    }
    Clock::time_point now = Clock::now();
    connection.body_started = now;
    if (chunked) {
      // One allocation of the largest body taken: its pages cost memory
      // only as the chunks fill them.
      connection.phase = Phase::kChunkSize;
      connection.request.body.reserve(connection.request.body_limit);
      connection.set_deadline(now + body_allowance(0));
    } else {
      connection.phase = Phase::kBody;
      connection.request.body_left = *length;
      connection.request.body.reserve(*length);
      connection.set_deadline(now + body_allowance(*length));
    }
    if (!connection.out.empty() && !flush(connection)) return kClosed;
    return kGoOn;
  }

  milliseconds body_allowance(std::size_t bytes) const {
    std::size_t rate = std::max<std::size_t>(1, options.body_min_bytes_per_second);
    auto allowance = options.read_timeout + milliseconds(static_cast<long long>(bytes / rate * 1000 +
                                                                                  bytes % rate * 1000 / rate));
    return std::min(allowance, options.body_timeout_max);
  }

  Step take_body(Connection& connection) {
    PendingRequest& request = connection.request;
    std::size_t take = std::min(request.body_left, connection.in.size());
    request.body.append(connection.in, 0, take);
    connection.in.erase(0, take);
    request.body_left -= take;
    if (request.body_left > 0) return kWait;
    return dispatch(connection);
  }

  Step take_chunked(Connection& connection) {
    PendingRequest& request = connection.request;
    std::string& in = connection.in;
    while (true) {
      if (connection.phase == Phase::kChunkSize || connection.phase == Phase::kTrailer) {
        std::size_t line_end = in.find('\n');
        if (line_end == std::string::npos) {
          if (in.size() > kMaxChunkLineBytes) return refuse(connection, 400, &request);
          return kWait;
        }
        std::string_view line(in.data(), line_end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.size() > kMaxChunkLineBytes) return refuse(connection, 400, &request);
        if (connection.phase == Phase::kTrailer) {
          bool last_line = line.empty();
          in.erase(0, line_end + 1);
          if (last_line) return dispatch(connection);
          continue;
        }
        std::string_view digits = core::trim_ows(line.substr(0, line.find(';')));
        std::size_t size = 0;
        bool bad = digits.empty();
        for (char c : digits) {
          int v = hex_value(c);
          if (v < 0) bad = true;
          if (bad || size > request.body_limit) break;  // stops before the value can overflow
          size = size * 16 + static_cast<std::size_t>(v);
        }
        if (bad) return refuse(connection, 400, &request);
        if (size > request.body_limit || request.body.size() + size > request.body_limit) {
          return refuse(connection, 413, &request);
        }
        in.erase(0, line_end + 1);
        if (size == 0) {
          connection.phase = Phase::kTrailer;
        } else {
          connection.phase = Phase::kChunkData;
          request.body_left = size + 2;  // the data and its CRLF
        }
        continue;
      }
      // kChunkData
      std::size_t data_left = request.body_left > 2 ? request.body_left - 2 : 0;
      std::size_t take = std::min(data_left, in.size());
      request.body.append(in, 0, take);
      in.erase(0, take);
      request.body_left -= take;
      connection.set_deadline(connection.body_started + body_allowance(request.body.size()));
      if (request.body_left > 2) return kWait;
      // The CRLF after the data (a lone LF is tolerated).
      if (in.empty()) return kWait;
      if (request.body_left == 2 && in[0] == '\r') {
        in.erase(0, 1);
        request.body_left = 1;
        if (in.empty()) return kWait;
      }
      if (in[0] != '\n') return refuse(connection, 400, &request);
      in.erase(0, 1);
      request.body_left = 0;
      connection.phase = Phase::kChunkSize;
    }
  }

  // Runs the dispatcher on this worker and starts writing the answer.
  Step dispatch(Connection& connection) {
    PendingRequest pending = std::move(connection.request);
    connection.request = PendingRequest();
    HttpRequest request = request_without_body(pending, connection.peer, true);
    request.body = pending.body;
    request.form_parts = parse_form_parts(request.header("Content-Type"), request.body);
    Framing framing;
    framing.head_only = request.method == "HEAD";
    framing.gzip_allowed = accepts_gzip(request.headers);

    connection.busy = true;
    HttpResponse response;
    ++answering;
    struct Answered {
      Impl& impl;
      ~Answered() {
        --impl.answering;
        impl.note_answered();
      }
    } answered{*this};
    try {
      response = dispatcher(request);
    } catch (const std::exception& error) {
      log_unexpected_failure(request.method, "(server)", error.what());
      response = HttpResponse::detail(500, "Internal Server Error");
    } catch (...) {
      log_unexpected_failure(request.method, "(server)", "unknown exception");
      response = HttpResponse::detail(500, "Internal Server Error");
    }
    framing.keep_alive = pending.keep_alive && !stopping;
    if (!framing.keep_alive) connection.close_after_write = true;
    if (response.deferred) {
      // The body is no longer needed while the answer is awaited.
      std::string().swap(pending.body);
      connection.awaited = std::move(response.deferred);
      connection.awaited_framing = framing;
      connection.awaited_headers = std::move(response.headers);
      connection.phase = Phase::kWaiting;
      return kWait;  // busy stays set: no deadline runs while the answer is awaited
    }
    serialize(response, framing, connection.out);
    ++connection.served;
    connection.phase = Phase::kWriting;
    connection.writing = true;
    connection.set_deadline(Clock::now() + options.write_timeout);
    connection.busy = false;
    return flush(connection) ? kGoOn : kClosed;
  }

  // ---- deferred answers ----------------------------------------------------

  // Hands the connection to whoever completes its answer.
  void wait_for_answer(Connection& connection) {
    std::shared_ptr<DeferredAnswer> awaited = std::move(connection.awaited);
    {
      std::lock_guard lock(waiting_room->mutex);
      waiting_room->waiting.insert(&connection);
    }
    std::weak_ptr<WaitingRoom> room = waiting_room;
    Connection* parked = &connection;
    awaited->on_complete([this, room, parked](HttpResponse response) {
      auto held = room.lock();
      if (!held) return;
      std::lock_guard lock(held->mutex);
      if (held->closed || held->waiting.erase(parked) == 0) return;
      write_awaited(*parked, std::move(response));
    });
  }

  void write_awaited(Connection& connection, HttpResponse response) {
    for (auto& header : connection.awaited_headers) response.headers.push_back(std::move(header));
    connection.awaited_headers.clear();
    if (response.deferred) {
      response = HttpResponse::detail(500, "Internal Server Error");
    }
    try {
      serialize(response, connection.awaited_framing, connection.out);
    } catch (const std::exception& error) {
      log_unexpected_failure("", "(deferred answer)", error.what());
      close_now(connection);
      return;
    }
    ++connection.served;
    connection.phase = Phase::kWriting;
    connection.writing = true;
    connection.set_deadline(Clock::now() + options.write_timeout);
    connection.busy = false;
    if (!flush(connection)) return;
    rearm(connection);
  }

  // ---- answers -------------------------------------------------------------

  // Writes what is pending without blocking; when an answer is all written,
  // the connection waits for the next request or is closed. Returns false
  // when the connection was closed.
  bool flush(Connection& connection) {
    while (connection.out_sent < connection.out.size()) {
      ssize_t n = ::send(connection.fd, connection.out.data() + connection.out_sent,
                         connection.out.size() - connection.out_sent, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n < 0) {
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return true;  // the next EPOLLOUT goes on
        return close_now(connection);
      }
      connection.out_sent += static_cast<std::size_t>(n);
      if (connection.phase == Phase::kWriting) connection.set_deadline(Clock::now() + options.write_timeout);
    }
    connection.out.clear();
    connection.out_sent = 0;
    // A large answer's buffer is not kept for the next one (malloc_trim
    // cannot take it back while the connection is open).
    if (connection.out.capacity() > kReadChunkBytes) std::string().swap(connection.out);
    if (connection.phase != Phase::kWriting) return true;  // an interim 100 Continue

    connection.writing = false;
    if (connection.close_after_write || stopping) return begin_drain(connection);
    connection.phase = Phase::kHead;
    connection.set_deadline(Clock::now() + options.keep_alive_timeout);
    if (connection.in.empty() && connection.in.capacity() > kReadChunkBytes) std::string().swap(connection.in);
    return true;
  }

  // Shuts the sending side and reads what the client still sends, so that
  // closing does not reset the connection before the client read the answer.
  bool begin_drain(Connection& connection) {
    connection.phase = Phase::kDraining;
    std::string().swap(connection.in);
    ::shutdown(connection.fd, SHUT_WR);
    connection.set_deadline(Clock::now() + kDrainTime);
    return true;
  }
};

HttpServer::HttpServer(Dispatcher dispatcher, HttpServerOptions options, ErrorDecorator decorate_errors)
    : impl_(std::make_unique<Impl>()) {
  impl_->dispatcher = std::move(dispatcher);
  impl_->decorate_errors = std::move(decorate_errors);
  impl_->options = options;
}

HttpServer::~HttpServer() { stop(); }

int HttpServer::bind(const std::string& host, int port) {
  raise_open_file_limit();
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE;
  addrinfo* found = nullptr;
  std::string service = std::to_string(port);
  if (::getaddrinfo(host.c_str(), service.c_str(), &hints, &found) != 0 || !found) {
    throw std::runtime_error("cannot bind " + host + ":" + service);
  }
  int fd = -1;
  for (addrinfo* candidate = found; candidate; candidate = candidate->ai_next) {
    fd = ::socket(candidate->ai_family, candidate->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, candidate->ai_protocol);
    if (fd < 0) continue;
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(fd, candidate->ai_addr, candidate->ai_addrlen) == 0 && ::listen(fd, SOMAXCONN) == 0) break;
    ::close(fd);
    fd = -1;
  }
  ::freeaddrinfo(found);
  if (fd < 0) throw std::runtime_error("cannot bind " + host + ":" + service);
  sockaddr_storage bound{};
  socklen_t length = sizeof bound;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length);
  int bound_port = bound.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port)
                                                : ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
  if (impl_->listen_fd >= 0) ::close(impl_->listen_fd);
  impl_->listen_fd = fd;
  return bound_port;
}

bool HttpServer::listen() {
  if (impl_->stop_requested) return true;
  if (impl_->listen_fd < 0) return false;
  return impl_->serve();
}

void HttpServer::set_admitter(Admitter admit) { impl_->admit = std::move(admit); }

void HttpServer::stop() {
  if (!impl_) return;
  {
    std::lock_guard lock(impl_->stop_mutex);
    impl_->stop_requested = true;
  }
  impl_->stop_signal.notify_all();
}

bool HttpServer::is_running() const { return impl_->running; }

}  // namespace tikro::api
