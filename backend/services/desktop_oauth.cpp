#include "backend/services/desktop_oauth.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "backend/core/ascii.hpp"
#include "backend/core/digest.hpp"
#include "backend/core/encoding.hpp"
#include "backend/core/url.hpp"
#include "backend/services/ai_gateway.hpp"

namespace tikro::services {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

namespace {

// The listener's poll timeout. Stop and expiry flags are only rechecked between polls, so a cancel
// takes effect within about this long.
constexpr auto kWakeEvery = 200ms;
// The constructor uses the smaller of this and the caller's time_to_live, so a TTL of 600 s still
// ends after 300 s.
constexpr auto kLongestFlow = std::chrono::seconds(300);
// Used as both the connect timeout and the whole-request timeout of the token POST.
constexpr auto kTokenExchangeTimeout = 15s;
// A shorter nonce makes the constructor throw oauth_configuration_invalid.
constexpr std::size_t kShortestNonce = 32;
// The request head a browser sends for the callback: the target (at most
// kLongestCallbackTarget) and its headers.
constexpr std::size_t kLargestRequestHead = 32'768;

// Unpadded URL-safe Base64 of fresh random bytes: 32 bytes give 43 characters, 48 bytes give 64.
std::string random_url_text(std::size_t bytes) { return core::base64url_encode(core::random_bytes(bytes), false); }

// The page only says whether it worked; no failure reason or request detail reaches the browser.
std::string html_page(bool success) {
  const char* paragraph = success ? "Google verificado. Vuelve a TIKRO para continuar la autorizacion."
                                  : "No se pudo completar el acceso. Vuelve a TIKRO.";
  return std::string("<!doctype html><html lang=\"es\"><head><meta charset=\"utf-8\"><title>TIKRO AI</title></head>"
                     "<body><h1>TIKRO AI</h1><p>") +
         paragraph + "</p></body></html>";
}

// Callers pass only 200, 400, 404 and 405, so the default covers 400.
const char* reason_phrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    default: return "Bad Request";
  }
}

// send may take only part of the buffer, so the loop resends the rest. MSG_NOSIGNAL keeps a
// browser that closed early from raising SIGPIPE in the process.
void send_page(int fd, int status, bool success) {
  const std::string body = html_page(success);
  std::string answer = "HTTP/1.1 " + std::to_string(status) + " " + reason_phrase(status) +
                       "\r\nContent-Type: text/html; charset=utf-8\r\nCache-Control: no-store\r\n"
                       "Referrer-Policy: no-referrer\r\nX-Content-Type-Options: nosniff\r\n"
                       "Content-Security-Policy: default-src 'none'; frame-ancestors 'none'\r\n"
                       "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
  std::size_t sent = 0;
  while (sent < answer.size()) {
    const ssize_t n = ::send(fd, answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return;  // the browser went away: nothing to do
    sent += static_cast<std::size_t>(n);
  }
}

// The request head, or nothing when the peer sent none in time.
std::optional<std::string> read_head(int fd) {
  // Reads until the blank line ending the head. The size check runs before each recv, so the head
  // may exceed the limit by up to one 4096-byte buffer before it is returned unfinished.
  std::string head;
  char buffer[4096];
  while (head.find("\r\n\r\n") == std::string::npos) {
    if (head.size() > kLargestRequestHead) return head;  // judged by its request line
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    // The peer closed or the 2 s receive timeout expired. A partial head is still returned so
    // parse_head marks it incomplete and serve can answer 400.
    if (n <= 0) return head.empty() ? std::nullopt : std::optional<std::string>(head);
    head.append(buffer, static_cast<std::size_t>(n));
  }
  return head;
}

struct CallbackRequest {
  std::string method;
  std::string target;
  std::optional<std::string> host;
  bool complete = false;
};

// Splits the request line at its first and last space. "GET /oauth2/callback?code=a HTTP/1.1"
// gives method "GET" and target "/oauth2/callback?code=a". With fewer than two spaces only the
// target is filled and complete stays false.
CallbackRequest parse_head(const std::string& head) {
  CallbackRequest request;
  const auto line_end = head.find("\r\n");
  const std::string_view line = std::string_view(head).substr(0, line_end);
  const auto first = line.find(' ');
  const auto last = line.rfind(' ');
  if (first == std::string_view::npos || last == first) {
    request.target = std::string(line.substr(first == std::string_view::npos ? line.size() : first + 1));
    return request;
  }
  request.method = std::string(line.substr(0, first));
  request.target = std::string(line.substr(first + 1, last - first - 1));
  // Needs the full head with its blank line, so an oversized head from read_head fails here.
  request.complete = line_end != std::string::npos && head.find("\r\n\r\n") != std::string::npos;
  std::size_t at = line_end == std::string::npos ? head.size() : line_end + 2;
  while (at < head.size()) {
    const auto end = head.find("\r\n", at);
    const std::string_view header = std::string_view(head).substr(at, end == std::string::npos ? head.size() - at : end - at);
    if (header.empty()) break;
    const auto colon = header.find(':');
    // Header names match case-insensitively; the value is trimmed of optional whitespace.
    if (colon != std::string_view::npos && core::ascii_iequals(header.substr(0, colon), "host")) {
      if (request.host) {
        request.host = std::string();  // two Host headers match nothing
      } else {
        request.host = std::string(core::trim_ows(header.substr(colon + 1)));
      }
    }
    if (end == std::string::npos) break;
    at = end + 2;
  }
  return request;
}

// The decoded query fields, or nothing when there are more than the limit.
std::optional<std::vector<std::pair<std::string, std::string>>> query_fields(std::string_view query) {
  // Splits on '&' and skips empty pairs. Key and value are percent-decoded, and a pair without '='
  // gets an empty value. The limit is checked before each append, so a thirteenth non-empty field
  // makes the whole query rejected.
  std::vector<std::pair<std::string, std::string>> fields;
  while (!query.empty()) {
    const auto amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (pair.empty()) continue;
    if (fields.size() == kMostCallbackFields) return std::nullopt;
    const auto eq = pair.find('=');
    fields.emplace_back(core::percent_decode(pair.substr(0, eq), true),
                        eq == std::string_view::npos ? std::string() : core::percent_decode(pair.substr(eq + 1), true));
  }
  return fields;
}

std::vector<std::string> values_of(const std::vector<std::pair<std::string, std::string>>& fields,
                                   std::string_view name) {
  // Every value of the name in order, so callers can insist on exactly one.
  std::vector<std::string> values;
  for (const auto& [key, value] : fields) {
    if (key == name) values.push_back(value);
  }
  return values;
}

// A failure with the stage it happened in, for the log line.
struct StagedFailure {
  // Only stage and type reach the log; the reason goes to on_failure.
  std::string stage;
  std::string type;
  std::string reason;
};

}  // namespace

// Shared by the DesktopOAuth object and the listener thread. state, verifier, deadline, port and
// options are set in the constructor before any thread exists; started, stop_requested and
// consumed are touched only under the mutex.
struct DesktopOAuth::State {
  DesktopOAuthOptions options;
  std::string state;
  std::string verifier;
  SteadyClock::time_point deadline;
  int fd = -1;
  int port = 0;

  mutable std::mutex mutex;
  bool started = false;
  bool stop_requested = false;
  bool consumed = false;
  // Written last by the listener, after cleanup, and read without the mutex.
  std::atomic<bool> finished{false};

  void log(const std::string& line) const {
    if (options.log) options.log(line);
  }
  // Uses the steady clock, so wall-clock changes do not move the deadline.
  bool expired() const { return SteadyClock::now() >= deadline; }
  // The token exchange must send the same redirect URI as the authorization URL, so both build it
  // here from the bound port.
  std::string redirect_uri() const { return "http://127.0.0.1:" + std::to_string(port) + std::string(kOAuthCallbackPath); }

  void close_socket() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  // Called once no token exchange can follow: when the listener ends, or when an unstarted flow is
  // closed.
  void wipe() {
    core::cleanse(verifier);
    core::cleanse(options.client_secret);
  }

  // The ID token for a code, or an OAuthFailure.
  std::string exchange_code(const std::string& code) {
    // Sends the code with the PKCE verifier, so only the holder of the verifier can redeem it.
    core::HttpRequest request;
    request.method = "POST";
    request.url = options.endpoints.token;
    core::HttpFields form{{"grant_type", "authorization_code"}, {"code", code}, {"code_verifier", verifier},
                          {"redirect_uri", redirect_uri()}, {"client_id", options.client_id}};
    if (!options.client_secret.empty()) form.emplace_back("client_secret", options.client_secret);
    request.body = core::UrlEncodedForm{std::move(form)};
    request.headers.emplace_back("Accept", "application/json");
    request.connect_timeout = kTokenExchangeTimeout;
    request.timeout = kTokenExchangeTimeout;
    // A redirect answer is not followed; it fails the response.ok() check.
    request.follow_redirects = false;
    core::HttpResponse response;
    // Transport errors and non-success statuses become google_token_exchange_failed. JSON that
    // does not parse, a missing or non-string id_token, or one over kLongestIdToken becomes
    // google_token_missing.
    try {
      response = options.http->send(request);
    } catch (const core::HttpTransportError&) {
      throw OAuthFailure("google_token_exchange_failed");
    }
    if (!response.ok()) throw OAuthFailure("google_token_exchange_failed");
    const auto answer = nlohmann::json::parse(response.body, nullptr, false);
    if (!answer.is_object()) throw OAuthFailure("google_token_missing");
    auto id_token = answer.find("id_token");
    if (id_token == answer.end() || !id_token->is_string() || id_token->get<std::string>().size() > kLongestIdToken) {
      throw OAuthFailure("google_token_missing");
    }
    return id_token->get<std::string>();
  }

  // Whether the answer ended the flow.
  bool serve(int connection) {
    // Receive and send timeouts of 2 s stop a silent client from holding the single listener
    // thread longer than that.
    timeval timeout{2, 0};
    ::setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ::setsockopt(connection, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    const auto head = read_head(connection);
    if (!head) return false;
    const CallbackRequest request = parse_head(*head);
    // Each rejection before the state check returns false, so stray requests (favicon fetches,
    // other paths, a wrong Host) leave the flow open for the real callback.
    if (request.target.size() > kLongestCallbackTarget || !request.complete) {
      send_page(connection, 400, false);
      return false;
    }
    if (request.method != "GET") {
      send_page(connection, 405, false);
      return false;
    }
    if (request.host != "127.0.0.1:" + std::to_string(port)) {
      send_page(connection, 400, false);
      return false;
    }
    const auto question = request.target.find('?');
    if (request.target.substr(0, question) != kOAuthCallbackPath) {
      send_page(connection, 404, false);
      return false;
    }
    const auto fields =
        query_fields(question == std::string::npos ? std::string_view() : std::string_view(request.target).substr(question + 1));
    if (!fields) {
      send_page(connection, 400, false);
      return false;
    }
    {
      // Checking and setting consumed under one lock lets only one callback get past this point.
      // The state is compared in constant time and must appear exactly once.
      std::lock_guard lock(mutex);
      const auto states = values_of(*fields, "state");
      if (stop_requested || consumed || expired() || states.size() != 1 ||
          !core::constant_time_equals(states.front(), state)) {
        send_page(connection, 400, false);
        return false;
      }
      consumed = true;
    }
    // Past this point the flow is over whatever happens, so serve returns true and the listener
    // stops.
    std::optional<StagedFailure> failure;
    std::string stage = "google_exchange";
    try {
      const auto codes = values_of(*fields, "code");
      // An error parameter, or anything other than one non-empty code, counts as the user
      // cancelling.
      if (!values_of(*fields, "error").empty() || codes.size() != 1 || codes.front().empty()) {
        throw OAuthFailure("google_cancelled");
      }
      const std::string id_token = exchange_code(codes.front());
      const GoogleIdentity identity = verify_google_id_token(id_token, options.client_id, options.nonce,
                                                             *options.http, options.endpoints.certificates);
      {
        // Rechecked after the network calls. A cancel or expiry during the exchange becomes
        // oauth_expired, and on_complete does not run.
        std::lock_guard lock(mutex);
        if (stop_requested || expired()) throw OAuthFailure("oauth_expired");
      }
      // Failures thrown by on_complete are logged under this stage, not the Google one.
      stage = "nimbra_exchange";
      options.on_complete(id_token, identity);
    } catch (const OAuthFailure& error) {
      failure = StagedFailure{stage, "OAuthFailure", error.reason()};
    } catch (const GatewayFailure& error) {
      failure = StagedFailure{stage, "GatewayFailure", error.reason()};
    } catch (const std::exception&) {
      failure = StagedFailure{stage, "unexpected", "oauth_failed"};
    }
    if (failure) {
      log("TIKRO AI callback failed: stage=" + failure->stage + " type=" + failure->type);
      const std::string& reason = failure->reason;
      // Only these reasons reach on_failure as they are; any other becomes oauth_failed.
      const bool kept = reason == "oauth_expired" || reason == "google_cancelled" ||
                        reason == "google_certificates_unavailable";
      if (options.on_failure) options.on_failure(kept ? reason : "oauth_failed");
    }
    send_page(connection, failure ? 400 : 200, !failure);
    return true;
  }

  // Leaves the loop on a stop request, on expiry (noted so it can be reported), or when serve ends
  // the flow. Poll timeouts, poll errors and failed accepts just loop back to recheck the flags.
  // An exception from serve counts as not ended.
  static void listen(std::shared_ptr<State> self) {
    pthread_setname_np(pthread_self(), "tikro-google-lo");  // the name is cut to 15 bytes
    bool expired_unasked = false;
    while (true) {
      {
        std::lock_guard lock(self->mutex);
        if (self->stop_requested) break;
        if (self->expired()) {
          expired_unasked = true;
          break;
        }
      }
      pollfd ready{self->fd, POLLIN, 0};
      if (::poll(&ready, 1, static_cast<int>(kWakeEvery.count())) <= 0) continue;
      const int connection = ::accept(self->fd, nullptr, nullptr);
      if (connection < 0) continue;
      bool ended = false;
      try {
        ended = self->serve(connection);
      } catch (...) {
        ended = false;
      }
      ::close(connection);
      if (ended) break;
    }
    {
      // Cleanup runs under the mutex so it cannot overlap the destructor or close_unstarted.
      // Setting stop_requested makes stopped() report true.
      std::lock_guard lock(self->mutex);
      self->stop_requested = true;
      self->close_socket();
      self->wipe();
    }
    // Reported outside the mutex, so on_failure may call stopped() or cancel() without deadlocking
    // on the non-recursive mutex.
    if (expired_unasked) {
      self->log("TIKRO AI callback failed: stage=local_listener type=oauth_expired");
      if (self->options.on_failure) self->options.on_failure("oauth_expired");
    }
    self->finished = true;
  }
};

std::string pkce_challenge(std::string_view verifier) { return core::base64url_encode(core::sha256(verifier), false); }

// Options are checked before any socket exists. Binding port 0 lets the kernel choose the port,
// which getsockname reads back. SOCK_CLOEXEC keeps the socket out of child processes such as a
// launched browser.
DesktopOAuth::DesktopOAuth(DesktopOAuthOptions options) : state_(std::make_shared<State>()) {
  if (!options.client_id.ends_with(kGoogleClientIdSuffix) || options.nonce.size() < kShortestNonce ||
      options.time_to_live <= std::chrono::seconds(0)) {
    throw OAuthFailure("oauth_configuration_invalid");
  }
  State& s = *state_;
  s.state = random_url_text(32);
  s.verifier = random_url_text(48);
  // The deadline runs from construction, not from start().
  s.deadline = SteadyClock::now() + std::min<std::chrono::seconds>(options.time_to_live, kLongestFlow);
  s.options = std::move(options);

  s.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s.fd < 0) throw std::system_error(errno, std::generic_category(), "loopback listener");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  socklen_t length = sizeof address;
  if (::bind(s.fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(s.fd, 8) != 0 ||
      ::getsockname(s.fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    // errno is saved before close_socket, which may change it.
    const int error = errno;
    s.close_socket();
    throw std::system_error(error, std::generic_category(), "loopback listener");
  }
  s.port = ntohs(address.sin_port);
}

// Cleans up only an unstarted flow. A started flow's socket belongs to the listener, which keeps
// running until its callback, a cancel or the deadline, even after this object is gone.
DesktopOAuth::~DesktopOAuth() {
  std::lock_guard lock(state_->mutex);
  if (!state_->started) {
    state_->stop_requested = true;
    state_->close_socket();
    state_->wipe();
  }
}

// The URL is built before the lock. A second start, or a start after a cancel, throws "cancelled".
// If the browser cannot be opened, the cancel stops the listener within one wake.
void DesktopOAuth::start() {
  const std::string url = authorization_url();
  {
    std::lock_guard lock(state_->mutex);
    if (state_->started || state_->stop_requested) throw OAuthFailure("cancelled");
    state_->started = true;
  }
  std::thread(&State::listen, state_).detach();
  const bool opened = state_->options.open_browser && state_->options.open_browser(url);
  if (!opened) {
    cancel();
    throw OAuthFailure("browser_unavailable");
  }
}

// Only raises the flag; the listener sees it at its next wake and does the cleanup.
void DesktopOAuth::cancel() {
  std::lock_guard lock(state_->mutex);
  state_->stop_requested = true;
}

// On a started flow this behaves like cancel(); the listener does the closing.
void DesktopOAuth::close_unstarted() {
  std::lock_guard lock(state_->mutex);
  state_->stop_requested = true;
  if (!state_->started) {
    state_->close_socket();
    state_->wipe();
  }
}

int DesktopOAuth::port() const { return state_->port; }

std::string DesktopOAuth::redirect_uri() const { return state_->redirect_uri(); }

bool DesktopOAuth::stopped() const {
  std::lock_guard lock(state_->mutex);
  return state_->stop_requested;
}

// Carries only the S256 challenge. The verifier itself leaves the process only in the token
// exchange.
std::string DesktopOAuth::authorization_url() const {
  const State& s = *state_;
  const std::string query = core::url_encode_form({
      {"client_id", s.options.client_id},
      {"redirect_uri", s.redirect_uri()},
      {"response_type", "code"},
      {"scope", "openid email"},
      {"state", s.state},
      {"nonce", s.options.nonce},
      {"code_challenge", pkce_challenge(s.verifier)},
      {"code_challenge_method", "S256"},
      {"prompt", "select_account"},
      {"access_type", "online"},
  });
  return s.options.endpoints.authorization + "?" + query;
}

}  // namespace tikro::services
