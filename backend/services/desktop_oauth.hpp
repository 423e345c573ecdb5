#pragma once
// Google's authorization-code flow with PKCE (S256) for a desktop program:
// the system browser is sent to Google's consent page and comes back to a
// one-shot HTTP listener on 127.0.0.1, on a port the system chose. The first
// callback that carries the flow's `state` consumes the flow; its code is
// exchanged at Google's token endpoint, the ID token is checked, and the
// completion callback decides what the identity is worth. Any outcome of a
// consumed callback, a cancel or the deadline stops the listener, which then
// wipes the PKCE verifier and the client secret.
//
// The listener runs on its own background thread ("tikro-google-loopback")
// and serves one request at a time, waking every 0.2 s; a connection gets 2
// seconds to send its request. Requests are never logged.
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "backend/core/http_client.hpp"
#include "backend/services/google_identity.hpp"

namespace tikro::services {

inline constexpr std::string_view kOAuthCallbackPath = "/oauth2/callback";
inline constexpr std::size_t kLongestCallbackTarget = 8'192;
inline constexpr std::size_t kMostCallbackFields = 12;

struct DesktopOAuthOptions {
  std::string client_id;
  std::string client_secret;  // empty: none is sent
  std::string nonce;
  std::chrono::seconds time_to_live{0};
  GoogleEndpoints endpoints;
  std::shared_ptr<core::HttpClient> http;
  // Opens the system browser on the URL; false when it could not.
  std::function<bool(const std::string& url)> open_browser;
  // Runs on the listener thread once Google's identity is verified; what it
  // throws (OAuthFailure, GatewayFailure or anything else) is a failure.
  std::function<void(const std::string& id_token, const GoogleIdentity& identity)> on_complete;
  // The failure's reason: oauth_expired, google_cancelled,
  // google_certificates_unavailable, else oauth_failed.
  std::function<void(const std::string& reason)> on_failure;
  // One line for the assistant's log (no secret is ever passed).
  std::function<void(const std::string& line)> log;
};

// The flow; the listener thread keeps its own reference to the state, so the
// object may go before the thread ends.
class DesktopOAuth {
 public:
  // Binds the listener. OAuthFailure "oauth_configuration_invalid" for a
  // client id without Google's suffix, a nonce under 32 characters or a time
  // to live that is not positive; a socket failure throws std::system_error.
  explicit DesktopOAuth(DesktopOAuthOptions options);
  ~DesktopOAuth();
  DesktopOAuth(const DesktopOAuth&) = delete;
  DesktopOAuth& operator=(const DesktopOAuth&) = delete;

  // Starts the listener and opens the browser; OAuthFailure
  // "browser_unavailable" (the flow cancelled) when it cannot be opened.
  void start();
  void cancel();
  // Cancels a flow that was never started and closes its socket.
  void close_unstarted();

  int port() const;
  std::string redirect_uri() const;
  // Google's consent page address with every parameter of the flow.
  std::string authorization_url() const;
  bool stopped() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// S256: the URL-safe Base64 (no padding) of the SHA-256 of the verifier.
std::string pkce_challenge(std::string_view verifier);

}  // namespace tikro::services
