// The serving core under load it must shrug off: clients that trickle their
// headers or their body, idle keep-alive connections, one peer opening too
// many connections, Content-Length values that cannot be served, and the
// framings a client may use. Peers other than 127.0.0.1 are other loopback
// addresses the test binds its sockets to.
#include "backend/api/http_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/eventually.hpp"
#include "tests/support/running_server.hpp"

namespace tikro::api {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The body limit handed to the server by quick_options: 64 * 1024 = 65536 bytes, so the over-limit
// case further down sends a Content-Length of 65537.
constexpr std::size_t kMaxBody = 64 * 1024;

// Whole milliseconds on the steady clock since `start`, truncated by duration_cast, so 1499.9 ms
// reads as 1499.
long long ms_since(Clock::time_point start) {
  return std::chrono::duration_cast<milliseconds>(Clock::now() - start).count();
}

// A TCP client from a chosen loopback address, speaking raw bytes.
class RawClient {
 public:
  // The socket is bound to `source` before connecting, so the server sees that address as the
  // peer. connected_ is true only when bind and connect both return 0; the && skips connect when
  // bind fails. connected_at_ is stamped before the socket exists.
  RawClient(int port, const char* source = "127.0.0.1") : connected_at_(Clock::now()) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, source, &local.sin_addr);
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(static_cast<uint16_t>(port));
    remote.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0 &&
                 ::connect(fd_, reinterpret_cast<sockaddr*>(&remote), sizeof remote) == 0;
  }
  ~RawClient() {
    if (fd_ >= 0) ::close(fd_);
  }
  // Copying is deleted so that two objects never close the same descriptor.
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool connected() const { return connected_; }
  Clock::time_point connected_at() const { return connected_at_; }

  // True only when the kernel took every byte in this one call. MSG_NOSIGNAL turns a write to a
  // connection the server closed into a failed call instead of a SIGPIPE, so the trickling test
  // can count such a write as a close.
  bool send(std::string_view bytes) {
    return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  }

  // Reads until `done(text so far)` holds, the server closes, or `timeout`.
  template <class Done>
  std::string read_until(Done done, milliseconds timeout = 3000ms) {
    // The deadline is fixed once, so `timeout` bounds the whole call and not each poll.
    auto deadline = Clock::now() + timeout;
    // received_ is never cleared, so `done` also sees text from earlier calls, and each call
    // returns everything received on the connection so far.
    while (!done(received_) && !closed_) {
      // Once the deadline has passed, `left` is clamped to 0 and poll checks just once without
      // waiting; closed_within(0ms) relies on this.
      auto left = std::max<long long>(0, std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count());
      pollfd p{fd_, POLLIN, 0};
      // A timeout (0) or a poll error ends the loop without marking the connection closed.
      if (::poll(&p, 1, static_cast<int>(left)) <= 0) break;
      char buffer[16384];
      ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      // recv returns 0 on an orderly close and a negative value on an error such as a reset; both
      // count as closed.
      if (n <= 0) {
        closed_ = true;
        break;
      }
      received_.append(buffer, static_cast<std::size_t>(n));
    }
    return received_;
  }
  // The predicate never holds, so this reads until the server closes or `timeout` runs out.
  std::string read_all(milliseconds timeout = 3000ms) {
    return read_until([](const std::string&) { return false; }, timeout);
  }
  // Stops once a blank line ending a response head has arrived.
  std::string read_head(milliseconds timeout = 3000ms) {
    return read_until([](const std::string& text) { return text.find("\r\n\r\n") != std::string::npos; }, timeout);
  }
  // Whether the server closed the connection within `timeout` (what it sent
  // before is kept).
  bool closed_within(milliseconds timeout) {
    read_all(timeout);
    return closed_;
  }
  bool closed() const { return closed_; }

 private:
  int fd_ = -1;
  bool connected_ = false;
  bool closed_ = false;
  Clock::time_point connected_at_;
  std::string received_;
};

// Everything before the first CRLF, or the whole text if there is none; an empty answer gives "".
std::string status_line(const std::string& answer) { return answer.substr(0, answer.find("\r\n")); }

// Everything after the first blank line, which with pipelined answers includes the later answers
// too. The framing test therefore cuts out the last answer first.
std::string body_of(const std::string& answer) {
  auto end = answer.find("\r\n\r\n");
  return end == std::string::npos ? std::string() : answer.substr(end + 4);
}

// 2000 entries of {"line":i}, each 10 bytes plus the digits of i (6890 digits in all), wrapped as
// "[" ... "{}]" to form a valid array: 26890 + 4 = 26894 bytes, well under kMaxBody.
std::string large_text() {
  std::string text;
  for (int i = 0; i < 2000; ++i) text += "{\"line\":" + std::to_string(i) + "},";
  return "[" + text + "{}]";
}

// The default dispatcher: /echo returns the body as it arrived, /large the big text for the
// compression and HEAD cases, and /slow holds its worker for 300 ms so that stop can be caught
// mid-answer.
HttpResponse answer(const HttpRequest& request) {
  if (request.path == "/health") return HttpResponse::json({{"status", "ok"}});
  if (request.path == "/echo") return HttpResponse::text(std::string(request.body), 200, "application/octet-stream");
  if (request.path == "/large") return HttpResponse::text(large_text(), 200, "application/json");
  if (request.path == "/slow") {
    std::this_thread::sleep_for(300ms);
    return HttpResponse::json({{"slow", true}});
  }
  return HttpResponse::detail(404, "Not Found");
}

class HttpServerCore : public ::testing::Test {
 protected:
  // Short deadlines keep the test quick; the rules are the same at any length.
  static HttpServerOptions quick_options() {
    HttpServerOptions options;
    options.worker_threads = 4;
    options.max_body_bytes = kMaxBody;
    options.header_timeout = 1500ms;
    options.read_timeout = 1000ms;
    // The stalled-body test's deadlines follow from this rate together with read_timeout.
    options.body_min_bytes_per_second = 8192;
    options.keep_alive_timeout = 1000ms;
    return options;
  }

  // start_with records the options in options_ so that tests can compare timings against the
  // deadlines actually in force.
  void start(HttpServerOptions options = quick_options()) { start_with(answer, options); }
  void start_with(HttpServer::Dispatcher dispatcher, HttpServerOptions options = quick_options()) {
    options_ = options;
    // RunningServer owns the server; port() and server() are reached through it.
    server_ = std::make_unique<testing::RunningServer>(std::make_unique<HttpServer>(std::move(dispatcher), options));
  }

  int port() const { return server_->port(); }

  // A whole GET /health on a new connection from 127.0.0.1: status and time taken.
  std::pair<std::string, long long> timed_health() {
    // The time covers connecting, sending and reading until the server closes, which Connection:
    // close asks it to do after answering.
    auto start = Clock::now();
    RawClient client(port());
    client.send("GET /health HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    std::string answer = client.read_all(2000ms);
    return {status_line(answer), ms_since(start)};
  }

  HttpServerOptions options_;
  std::unique_ptr<testing::RunningServer> server_;
};

TEST_F(HttpServerCore, TricklingClientsNeitherDelayOthersNorOutliveTheHeaderDeadline) {
  start();
  // 200 clients from four addresses, each sending a header byte every 100 ms.
  std::vector<std::unique_ptr<RawClient>> slow;
  // The 200 connections come 50 from each of four peers.
  const char* sources[] = {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"};
  for (int i = 0; i < 200; ++i) {
    slow.push_back(std::make_unique<RawClient>(port(), sources[i % 4]));
    ASSERT_TRUE(slow.back()->connected());
    // The X-Slow line is never ended, so the server never receives a complete head from these
    // clients.
    ASSERT_TRUE(slow.back()->send("GET /health HTTP/1.1\r\nX-Slow: "));
  }

  std::vector<long long> health_ms;
  // Empty while connection i is still open; otherwise the time from its construction to the round
  // in which it was first seen closed.
  std::vector<std::optional<long long>> closed_after(slow.size());  // ms after connecting
  auto start = Clock::now();
  std::size_t open = slow.size();
  // At most about 6 s; /health is asked once a round from the first round
  // on, so that its five answers come while the clients still trickle even
  // when a loaded machine makes the rounds slow.
  for (int round = 0; round < 60 && (open > 0 || health_ms.size() < 5); ++round) {
    for (std::size_t i = 0; i < slow.size(); ++i) {
      if (closed_after[i]) continue;
      // A failed write or a close seen by a zero-wait read both count as closed; || skips the read
      // once the write has failed.
      if (!slow[i]->send("a") || slow[i]->closed_within(0ms)) {
        closed_after[i] = ms_since(slow[i]->connected_at());
        --open;
      }
    }
    if (health_ms.size() < 5) {
      auto [status, took] = timed_health();
      EXPECT_EQ(status, "HTTP/1.1 200 OK");
      health_ms.push_back(took);
    }
    std::this_thread::sleep_for(100ms);
  }

  // Every /health was answered (within its client's 2 s) while the others
  // trickled; how fast is measured by bench/http_slow_clients.sh.
  ASSERT_EQ(health_ms.size(), 5u);
  // open drops exactly once per connection, because closed_after guards against counting it again.
  EXPECT_EQ(open, 0u) << "trickling connections still open after " << ms_since(start) << " ms";
  for (std::size_t i = 0; i < closed_after.size(); ++i) {
    if (!closed_after[i]) continue;
    SCOPED_TRACE(i);
    // 100 ms of slack below the 1500 ms header deadline: a close measured before 1400 ms fails the
    // test.
    EXPECT_GE(*closed_after[i], options_.header_timeout.count() - 100) << "closed before its header deadline";
  }
}

// Whether the server answers a request on the connection (a refused one is
// closed without an answer); the connection stays open when it was answered.
bool answered_health(RawClient& client) {
  // Without Connection: close, an answered connection stays open for keep-alive.
  client.send("GET /health HTTP/1.1\r\nHost: x\r\n\r\n");
  // A refused connection is closed with nothing sent, so status_line gives "" and this returns
  // false after at most read_head's 3 s.
  return status_line(client.read_head()) == "HTTP/1.1 200 OK";
}

TEST_F(HttpServerCore, APeerBeyondItsConnectionLimitIsClosedWhileOthersAreServed) {
  HttpServerOptions options;
  options.max_connections_per_peer = 64;
  options.keep_alive_timeout = 60s;  // the answered connections stay for the whole test
  start(options);
  std::vector<std::unique_ptr<RawClient>> phone;
  std::vector<bool> closed;
  for (int i = 0; i < 100; ++i) {
    phone.push_back(std::make_unique<RawClient>(port(), "127.0.0.2"));
    ASSERT_TRUE(phone.back()->connected());
  }
  // All 100 connections are opened before any request is sent, so the limit is on open
  // connections; they are asked in the order they were opened.
  for (auto& client : phone) closed.push_back(!answered_health(*client));
  EXPECT_EQ(std::count(closed.begin(), closed.end(), true), 36);
  EXPECT_TRUE(closed[64]) << "the 65th connection";
  EXPECT_FALSE(closed[0]);

  // Another peer is served, and so is a connection the phone kept.
  RawClient other(port(), "127.0.0.3");
  EXPECT_TRUE(answered_health(other));
  EXPECT_TRUE(answered_health(*phone[0]));

  // Connections the phone closes free their places, once the server has
  // seen them close: then of 11 new ones exactly one is refused.
  for (int i = 1; i <= 10; ++i) phone[i].reset();
  int refused = -1;
  // eventually retries until the server has noticed the closes. Each attempt's clients are
  // destroyed when the lambda returns, which frees their places again before the next try.
  EXPECT_TRUE(testing::eventually([&] {
    std::vector<std::unique_ptr<RawClient>> again;
    for (int i = 0; i < 11; ++i) again.push_back(std::make_unique<RawClient>(port(), "127.0.0.2"));
    refused = 0;
    for (auto& client : again) refused += answered_health(*client) ? 0 : 1;
    return refused == 1;
  }, 10s)) << refused << " of 11 refused";
}

TEST_F(HttpServerCore, ContentLengthThatCannotBeServedIsAnsweredAtOnce) {
  start();
  struct Case {
    std::string headers;
    std::string status_line;
    std::string body;
  };
  // Cases: a negative length, a non-number, two differing lengths, a value beyond 64 bits, 65537
  // against the 65536 limit, and chunked combined with a length.
  const Case cases[] = {
      {"Content-Length: -5\r\n", "HTTP/1.1 400 Bad Request", R"({"detail":"Bad Request"})"},
      {"Content-Length: abc\r\n", "HTTP/1.1 400 Bad Request", R"({"detail":"Bad Request"})"},
      {"Content-Length: 5\r\nContent-Length: 6\r\n", "HTTP/1.1 400 Bad Request", R"({"detail":"Bad Request"})"},
      {"Content-Length: 99999999999999999999\r\n", "HTTP/1.1 413 Payload Too Large",
       R"({"detail":"Payload Too Large"})"},
      {"Content-Length: " + std::to_string(kMaxBody + 1) + "\r\n", "HTTP/1.1 413 Payload Too Large",
       R"({"detail":"Payload Too Large"})"},
      {"Transfer-Encoding: chunked\r\nContent-Length: 5\r\n", "HTTP/1.1 400 Bad Request",
       R"({"detail":"Bad Request"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.headers);
    RawClient client(port());
    // No body follows, so an answer can only come from the head.
    client.send("POST /echo HTTP/1.1\r\nHost: x\r\n" + c.headers + "\r\n");  // and no body
    // read_all returns when the server closes; the 1000 ms bound fails any case that waits for the
    // missing body.
    std::string answer = client.read_all(1000ms);  // not waiting for a body that never comes
    EXPECT_EQ(status_line(answer), c.status_line);
    EXPECT_NE(answer.find("Content-Type: application/json"), std::string::npos);
    EXPECT_EQ(body_of(answer), c.body);
    // closed() reflects what read_all saw: after each of these answers the server must have
    // closed.
    EXPECT_TRUE(client.closed());
  }
}

TEST_F(HttpServerCore, ASteadyBodyArrivesWithinItsDeadlineAndAStalledOneIsClosed) {
  start();
  // 16 KiB at 8 KiB/s after 1 s of grace: 3 s for the body.
  const std::string body(16 * 1024, 'b');
  const std::string head =
      "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";

  std::optional<long long> stalled_closed_after;
  // The stalled client, on another peer, sends the head and 2048 of the 16384 bytes, then nothing
  // more. If it is not closed within 6 s, the optional stays empty and the check after join fails.
  std::thread stalled([&] {
    RawClient client(port(), "127.0.0.2");
    client.send(head + body.substr(0, 2048));
    auto sent = Clock::now();
    if (client.closed_within(6000ms)) stalled_closed_after = ms_since(sent);
  });

  RawClient steady(port());
  steady.send(head);
  auto sent = Clock::now();
  // 16 pieces of 1024 bytes, each after 120 ms: 16 * 120 = 1920 ms, about 8533 bytes/s, just above
  // the 8192 minimum.
  for (std::size_t offset = 0; offset < body.size(); offset += 1024) {  // about 1.9 s
    std::this_thread::sleep_for(120ms);
    ASSERT_TRUE(steady.send(std::string_view(body).substr(offset, 1024)));
  }
  // Waits until the echoed body is complete, at most read_until's default 3 s.
  std::string answer = steady.read_until([&](const std::string& text) { return body_of(text).size() >= body.size(); });
  // The sleeps alone keep the time from sending the head to the full answer above 1920 ms, so more
  // than 1500 ms is expected.
  EXPECT_GT(ms_since(sent), 1500) << "slower than the 1 s grace alone allows";
  EXPECT_EQ(status_line(answer), "HTTP/1.1 200 OK");
  EXPECT_EQ(body_of(answer), body);

  stalled.join();
  ASSERT_TRUE(stalled_closed_after.has_value());
  // The 3 s body deadline less 200 ms of slack, measured from after the partial body was sent.
  EXPECT_GE(*stalled_closed_after, 2800) << "closed before its body deadline";
}

TEST_F(HttpServerCore, AnIdleKeepAliveConnectionIsClosedAfterItsTimeout) {
  start();
  RawClient client(port());
  client.send("GET /health HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(status_line(client.read_head()), "HTTP/1.1 200 OK");
  auto answered = Clock::now();
  ASSERT_TRUE(client.closed_within(3000ms));
  // keep_alive_timeout is 1000 ms; 900 leaves 100 ms of slack for timing.
  EXPECT_GE(ms_since(answered), 900) << "closed before its keep-alive timeout";
}

TEST_F(HttpServerCore, ClientFramingsAreUnderstood) {
  start();
  struct Case {
    std::string name, bytes;
    std::vector<std::string> status_lines;  // in order
    std::string last_body;
  };
  // Cases: a chunk extension and a trailer, a chunk size that is not hex, a size far over the
  // limit, two pipelined requests, HTTP/1.0 without keep-alive, HEAD, and a request line with no
  // version.
  const Case cases[] = {
      {"chunked body",
       "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n"
       "5\r\nhello\r\n6;ext=1\r\n world\r\n0\r\nX-Trailer: t\r\n\r\n",
       {"HTTP/1.1 200 OK"},
       "hello world"},
      {"bad chunk size", "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
       {"HTTP/1.1 400 Bad Request"},
       R"({"detail":"Bad Request"})"},
      {"chunks over the body limit",
       "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\nFFFFFFFFFFFFFFFFFFFFFF\r\n",
       {"HTTP/1.1 413 Payload Too Large"},
       R"({"detail":"Payload Too Large"})"},
      {"two pipelined requests",
       "GET /health HTTP/1.1\r\nHost: x\r\n\r\nPOST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n"
       "Connection: close\r\n\r\nabc",
       {"HTTP/1.1 200 OK", "HTTP/1.1 200 OK"},
       "abc"},
      {"HTTP/1.0 closes unless asked", "GET /health HTTP/1.0\r\n\r\n", {"HTTP/1.1 200 OK"}, R"({"status":"ok"})"},
      {"HEAD has no body", "HEAD /large HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", {"HTTP/1.1 200 OK"}, ""},
      {"HTTP/0.9", "GET /health\r\n\r\n", {"HTTP/1.1 400 Bad Request"}, R"({"detail":"Bad Request"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawClient client(port());
    client.send(c.bytes);
    std::string answer = client.read_all(2000ms);
    // Each case must end with the server closing: by Connection: close, an error answer, or
    // HTTP/1.0's default.
    EXPECT_TRUE(client.closed());
    std::size_t at = 0;
    // Each search starts one byte past the previous match, so the same status line is never
    // counted twice and the answers must arrive in order.
    for (const auto& expected : c.status_lines) {
      at = answer.find("HTTP/1.1 ", at);
      ASSERT_NE(at, std::string::npos) << answer;
      EXPECT_EQ(answer.substr(at, expected.size()), expected);
      ++at;
    }
    EXPECT_EQ(answer.find("HTTP/1.1 ", at), std::string::npos) << "no further answer";
    // The last answer is cut from the last status line, so that body_of does not take in an
    // earlier pipelined answer.
    std::string last = answer.substr(answer.rfind("HTTP/1.1 "));
    EXPECT_EQ(body_of(last), c.last_body);
    if (c.name == "HEAD has no body") {
      // HEAD still states the length a GET would send, 26894 bytes, while body_of is empty.
      EXPECT_NE(last.find("Content-Length: " + std::to_string(large_text().size())), std::string::npos);
    }
  }
}

TEST_F(HttpServerCore, ExpectContinueIsAnsweredBeforeTheBodyIsSent) {
  start();
  RawClient client(port());
  client.send("POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 4\r\nExpect: 100-continue\r\n\r\n");
  // The interim answer must arrive before any body byte is sent, and it must be exactly a status
  // line and a blank line; read_head stops at that blank line.
  EXPECT_EQ(client.read_head(1000ms), "HTTP/1.1 100 Continue\r\n\r\n");
  client.send("ping");
  std::string answer = client.read_until([](const std::string& text) { return text.ends_with("ping"); });
  // The final answer follows directly after the interim answer's blank line.
  EXPECT_NE(answer.find("\r\n\r\nHTTP/1.1 200 OK\r\n"), std::string::npos) << answer;
}

TEST_F(HttpServerCore, LargeTextIsGzippedOnlyForClientsThatAcceptIt) {
  start();
  httplib::Client client("127.0.0.1", port());
  // With decompression on, zipped->body is compared after unzipping, while the header shows that
  // gzip was used on the wire.
  client.set_decompress(true);
  auto zipped = client.Get("/large", {{"Accept-Encoding", "gzip, deflate"}});
  ASSERT_TRUE(zipped);
  EXPECT_EQ(zipped->get_header_value("Content-Encoding"), "gzip");
  EXPECT_EQ(zipped->body, large_text());

  // No Accept-Encoding header, gzip refused by q=0, and only another encoding offered: each must
  // get the plain body.
  for (const std::string accepted : {"", "gzip;q=0", "br"}) {
    SCOPED_TRACE(accepted);
    RawClient raw(port());
    raw.send("GET /large HTTP/1.1\r\nHost: x\r\nConnection: close\r\n" +
             (accepted.empty() ? std::string() : "Accept-Encoding: " + accepted + "\r\n") + "\r\n");
    std::string answer = raw.read_all();
    EXPECT_EQ(answer.find("Content-Encoding"), std::string::npos);
    EXPECT_EQ(body_of(answer), large_text());
  }
}

TEST_F(HttpServerCore, StopLetsAnAnswerInProgressFinish) {
  // The flag is shared through a shared_ptr copied into the dispatcher, so the dispatcher and the
  // test both hold it.
  auto started = std::make_shared<std::atomic<bool>>(false);
  start_with([started](const HttpRequest& request) {
    if (request.path == "/slow") started->store(true);
    return answer(request);
  });
  RawClient client(port());
  client.send("GET /slow HTTP/1.1\r\nHost: x\r\n\r\n");
  // Waits until the worker is inside /slow, so that stop falls within its 300 ms sleep.
  ASSERT_TRUE(testing::eventually([&] { return started->load(); }, 10s));
  server_->server().stop();
  std::string answer = client.read_all(3000ms);
  EXPECT_EQ(status_line(answer), "HTTP/1.1 200 OK");
  // The answer finished after stop announces that the connection closes.
  EXPECT_NE(answer.find("Connection: close"), std::string::npos);
  EXPECT_TRUE(client.closed());
}

// ---- Decisions before the body, and deferred answers ---------------------------

// Refuses /private, takes at most 16 bytes on /echo?small, the server's limit elsewhere.
Admission admit_for_test(const HttpRequest& head) {
  // The admitter sees only the head, and its decisions are made before the body is read.
  Admission admission;
  admission.max_body_bytes = kMaxBody;
  // A head that already carries body bytes is refused with 500, so any case that reads the body
  // first fails.
  if (!head.body.empty()) admission.refusal = HttpResponse::detail(500, "the body was read");
  if (head.path == "/private") {
    // The later refusal replaces the 500 above; the header set here belongs to this refusal.
    admission.refusal = HttpResponse::detail(401, "Missing token");
    admission.refusal->set_header("WWW-Authenticate", "Bearer");
  }
  // Lowers the limit for any path with the query "small", leaving the refusal as it is.
  if (head.query_string == "small") admission.max_body_bytes = 16;
  return admission;
}

TEST_F(HttpServerCore, ARefusedOrTooLargeRequestIsAnsweredBeforeItsBodyIsSent) {
  // The admitter is set before the server is handed to RunningServer.
  auto server = std::make_unique<HttpServer>(answer, quick_options());
  server->set_admitter(admit_for_test);
  server_ = std::make_unique<testing::RunningServer>(std::move(server));
  struct Case {
    std::string head;
    std::string status_line;
    std::string body;
  };
  // 60000 is under the 64 KiB limit, so only the admitter refuses the first case; 17 is one byte
  // over the 16 allowed on /echo?small.
  const Case cases[] = {
      {"POST /private HTTP/1.1\r\nHost: x\r\nContent-Length: 60000\r\n", "HTTP/1.1 401 Unauthorized",
       R"({"detail":"Missing token"})"},
      {"PUT /private HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n", "HTTP/1.1 401 Unauthorized",
       R"({"detail":"Missing token"})"},
      {"POST /echo?small HTTP/1.1\r\nHost: x\r\nContent-Length: 17\r\n", "HTTP/1.1 413 Payload Too Large",
       R"({"detail":"Payload Too Large"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.head);
    RawClient client(port());
    client.send(c.head + "\r\n");  // and no body: the answer must not wait for one
    std::string answer = client.read_all(1000ms);
    EXPECT_EQ(status_line(answer), c.status_line);
    EXPECT_EQ(body_of(answer), c.body);
    EXPECT_NE(answer.find("Connection: close"), std::string::npos);
    EXPECT_TRUE(client.closed());
  }

  // A chunked body is held to the route's limit while it arrives.
  RawClient chunked(port());
  // Chunk size "a" is hex for 10. The first 10 bytes fit in 16; the second chunk brings the total
  // to 20 > 16, so 413 comes while the body is still arriving.
  chunked.send("POST /echo?small HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\na\r\n0123456789\r\n");
  chunked.send("a\r\n0123456789\r\n0\r\n\r\n");
  EXPECT_EQ(status_line(chunked.read_all(1000ms)), "HTTP/1.1 413 Payload Too Large");

  // Within the limits the body is read and answered, and the connection stays.
  RawClient taken(port());
  // Exactly 16 bytes equals the limit and is accepted.
  taken.send("POST /echo?small HTTP/1.1\r\nHost: x\r\nContent-Length: 16\r\n\r\n0123456789abcdef");
  std::string echoed = taken.read_until([](const std::string& text) { return text.ends_with("0123456789abcdef"); });
  EXPECT_EQ(status_line(echoed), "HTTP/1.1 200 OK");
  // A second request on the same connection shows that it stayed open after the first answer.
  taken.send("POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\nConnection: close\r\n\r\nabc");
  EXPECT_TRUE(taken.read_all(1000ms).ends_with("abc"));
}

// Answers /later with a deferred answer kept for the test to complete.
struct Deferrals {
  // Guards pending, which is shared by worker threads calling answer and the test thread calling
  // count and complete_all.
  std::mutex mutex;
  std::vector<std::shared_ptr<DeferredAnswer>> pending;

  HttpResponse answer(const HttpRequest& request) {
    // The qualified name reaches the free dispatcher, which the member named answer hides.
    if (request.path != "/later") return tikro::api::answer(request);
    auto deferred = std::make_shared<DeferredAnswer>();
    {
      std::lock_guard lock(mutex);
      pending.push_back(deferred);
    }
    // The placeholder's header is expected to survive into the completed answer, as the test
    // checks.
    return HttpResponse::later(deferred).set_header("X-Placeholder", "kept");
  }
  std::size_t count() {
    std::lock_guard lock(mutex);
    return pending.size();
  }
  void complete_all(const std::string& text) {
    std::lock_guard lock(mutex);
    // Completes every pending answer under the lock, then drops this struct's references to them.
    for (auto& deferred : pending) deferred->complete(HttpResponse::json({{"answer", text}}));
    pending.clear();
  }
};

TEST_F(HttpServerCore, DeferredAnswersHoldNoWorkerAndAreWrittenWhenCompleted) {
  auto deferrals = std::make_shared<Deferrals>();
  HttpServerOptions options = quick_options();
  // One worker: if a deferred answer kept its worker, the /health requests below could not be
  // answered.
  options.worker_threads = 1;
  start_with([deferrals](const HttpRequest& r) { return deferrals->answer(r); }, options);

  std::vector<std::unique_ptr<RawClient>> waiting;
  for (int i = 0; i < 5; ++i) {
    waiting.push_back(std::make_unique<RawClient>(port()));
    waiting.back()->send("GET /later HTTP/1.1\r\nHost: x\r\n\r\n");
  }
  // Waits until all five requests have reached the dispatcher and are pending.
  ASSERT_TRUE(testing::eventually([&] { return deferrals->count() == 5; }, 10s));
  // The only worker is free: others are answered at once, also on a waiting
  // connection's keep-alive timeout and beyond (no deadline runs meanwhile).
  for (int i = 0; i < 3; ++i) EXPECT_EQ(timed_health().first, "HTTP/1.1 200 OK");
  // Past a keep-alive timeout: the waiting connections are not timed out.
  std::this_thread::sleep_for(options.keep_alive_timeout + 200ms);
  deferrals->complete_all("ya");
  for (auto& client : waiting) {
    // The completed JSON body ends with "}", so reading stops there instead of waiting for a
    // close.
    std::string answer = client->read_until([](const std::string& text) { return text.ends_with("}"); });
    EXPECT_EQ(status_line(answer), "HTTP/1.1 200 OK");
    EXPECT_NE(answer.find("X-Placeholder: kept"), std::string::npos);
    EXPECT_EQ(body_of(answer), R"({"answer":"ya"})");
    // The connection serves its next request.
    client->send("GET /health HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    EXPECT_TRUE(client->read_all(1000ms).ends_with(R"({"status":"ok"})"));
  }
}

TEST_F(HttpServerCore, AnAnswerCompletedAfterTheServerStoppedGoesNowhere) {
  auto deferrals = std::make_shared<Deferrals>();
  HttpServerOptions options = quick_options();
  // A short write timeout keeps shutdown quick while an answer is still awaited.
  options.write_timeout = 200ms;
  start_with([deferrals](const HttpRequest& r) { return deferrals->answer(r); }, options);
  RawClient client(port());
  client.send("GET /later HTTP/1.1\r\nHost: x\r\n\r\n");
  ASSERT_TRUE(testing::eventually([&] { return deferrals->count() == 1; }, 10s));
  server_.reset();  // stops and destroys the server with the answer still awaited
  deferrals->complete_all("tarde");
  // Nothing is written after the server is destroyed: the late text must not reach the client
  // within 500 ms.
  EXPECT_EQ(client.read_all(500ms).find("tarde"), std::string::npos);
}

}  // namespace
}  // namespace tikro::api
