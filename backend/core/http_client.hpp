#pragma once
// The one way the program calls out over HTTP (cloud service, updates, card
// payments, sign-in). Each call states its own limits: connect and total
// time-outs (always finite), whether redirects are followed, whether only
// https is acceptable, whether proxies from the environment are ignored, and
// how many answer bytes are accepted. Certificates are always verified; the
// trusted authorities come from the client's CA bundle.
//
// `HttpClient` is the seam: services take one, the program hands them the
// libcurl client, tests hand them a scripted one or point the real one at a
// fake peer on loopback. Nothing here logs; error texts never carry the URL,
// headers or body of the request, so secrets in them cannot leak.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace tikro::core {

using HttpFields = std::vector<std::pair<std::string, std::string>>;

// One part of a multipart form: a text field, or a file streamed from disk
// while the request is sent (never loaded into memory).
struct MultipartPart {
  std::string name;
  std::string value;
  std::optional<std::filesystem::path> file;
  std::string file_name;
  std::string content_type;

  static MultipartPart text(std::string name, std::string value);
  static MultipartPart file_part(std::string name, std::filesystem::path path, std::string file_name,
                                 std::string content_type);
};

struct RawBody {
  std::string content_type;
  std::string bytes;
};
struct UrlEncodedForm {
  HttpFields fields;  // sent in this order
};
struct MultipartForm {
  std::vector<MultipartPart> parts;  // sent in this order
};
using HttpBody = std::variant<std::monostate, RawBody, UrlEncodedForm, MultipartForm>;

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  HttpFields headers;
  HttpBody body;

  std::chrono::milliseconds connect_timeout{10'000};
  std::chrono::milliseconds timeout{30'000};  // the whole call, redirects included
  bool follow_redirects = false;               // at most 5 hops when on
  bool require_https = false;                  // also for every redirect hop
  bool ignore_environment_proxy = false;
  std::size_t max_response_bytes = 8u << 20;

  // When set, the answer body is handed over chunk by chunk instead of being
  // kept in the response; returning false stops the transfer (an `aborted`
  // failure). An exception thrown here ends the call and is rethrown.
  std::function<bool(std::string_view chunk)> on_body_chunk;

  void set_json(std::string json) { body = RawBody{"application/json", std::move(json)}; }
};

struct HttpResponse {
  int status = 0;
  HttpFields headers;  // of the final answer; names in lower case
  std::string body;

  bool ok() const { return status >= 200 && status < 300; }
  // The first header of that name (any letter case).
  std::optional<std::string> header(std::string_view name) const;
};

enum class HttpFailure {
  invalid_request,  // malformed URL, method or header; unreadable form file
  https_required,   // a plain-http URL or redirect where https is required
  connect_failed,   // name not resolved, connection refused or unreachable
  timed_out,
  tls_failed,       // handshake or certificate verification failed
  too_large,        // the answer exceeded max_response_bytes
  aborted,          // on_body_chunk asked to stop
  transport,        // any other failure before a complete answer
};

const char* http_failure_name(HttpFailure failure);

// No answer was received. The text names the kind of failure only.
class HttpTransportError : public std::runtime_error {
 public:
  HttpTransportError(HttpFailure failure, const std::string& what) : std::runtime_error(what), failure_(failure) {}
  HttpFailure failure() const noexcept { return failure_; }

 private:
  HttpFailure failure_;
};

class HttpClient {
 public:
  virtual ~HttpClient() = default;
  // Answers of every status are returned; HttpTransportError when none came.
  virtual HttpResponse send(const HttpRequest& request) = 0;
};

struct CurlHttpClientOptions {
  // PEM file of the trusted certificate authorities; empty means libcurl's
  // built-in bundle of the system.
  std::filesystem::path ca_bundle;
};

// Each call opens its own connection and closes it afterwards.
class CurlHttpClient final : public HttpClient {
 public:
  explicit CurlHttpClient(CurlHttpClientOptions options = {});
  HttpResponse send(const HttpRequest& request) override;

 private:
  CurlHttpClientOptions options_;
};

// The program's client: a CurlHttpClient trusting the PEM file named by the
// environment variable SSL_CERT_FILE when set, else the system's bundle.
std::shared_ptr<HttpClient> default_http_client();

}  // namespace tikro::core
