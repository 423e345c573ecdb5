/*
 * Sends HTTP requests through libcurl. send() validates the request with check_request, sets up
 * one easy handle, builds the header list and body, and runs the transfer. During the transfer,
 * the callbacks on_body and on_header fill a Transfer that lives on send()'s stack. Afterwards,
 * errors the callbacks recorded take precedence over libcurl's result code, and every failure
 * becomes an HttpTransportError with an HttpFailure kind. default_http_client shares one client
 * for the whole process.
 */
#include "backend/core/http_client.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <new>

#include "backend/core/ascii.hpp"
#include "backend/core/url.hpp"

namespace tikro::core {
namespace {

constexpr long kMaxRedirects = 5;

// Header lines: optional white space around the parts, CRLF at the end.

[[noreturn]] void fail(HttpFailure failure, std::string_view detail) {
  throw HttpTransportError(failure, std::string("http ") + http_failure_name(failure) + ": " + std::string(detail));
}

// std::call_once marks the flag done only when the lambda returns normally. So if a start fails
// and throws, a later client calls curl_global_init again.
void ensure_curl_initialised() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) fail(HttpFailure::transport, "libcurl did not start");
  });
}

// Accepts only HTTP token characters, as methods and header names require; empty text is not a
// token.
bool is_token(std::string_view text) {
  if (text.empty()) return false;
  return std::all_of(text.begin(), text.end(), [](unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           c == '.' || c == '!' || c == '#' || c == '$' || c == '%' || c == '&' || c == '\'' || c == '*' ||
           c == '+' || c == '^' || c == '`' || c == '|' || c == '~';
  });
}

// CR, LF and NUL are refused so that a value can never split into further header lines.
bool is_header_value(std::string_view text) {
  return std::none_of(text.begin(), text.end(),
                      [](unsigned char c) { return c == '\r' || c == '\n' || c == '\0'; });
}

// Names compare without regard to letter case, as HTTP header names do.
bool has_header(const HttpFields& headers, std::string_view name) {
  auto wanted = ascii_lower(name);
  return std::any_of(headers.begin(), headers.end(), [&](const auto& h) { return ascii_lower(h.first) == wanted; });
}

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
// The request's header lines, freed with the transfer.
class HeaderList {
 public:
  HeaderList() = default;
  HeaderList(const HeaderList&) = delete;
  HeaderList& operator=(const HeaderList&) = delete;
  ~HeaderList() { curl_slist_free_all(head_); }

  // curl_slist_append gives null on failure and leaves the old list intact. So head_ is replaced
  // only on success, and the destructor still frees every line added.
  void add(const std::string& line) {
    curl_slist* next = curl_slist_append(head_, line.c_str());
    if (next == nullptr) throw std::bad_alloc();
    head_ = next;
  }
  curl_slist* get() const { return head_; }

 private:
  curl_slist* head_ = nullptr;
};
struct MimeDeleter {
  void operator()(curl_mime* mime) const { curl_mime_free(mime); }
};

// State shared with libcurl's callbacks during one transfer.
struct Transfer {
  const HttpRequest* request = nullptr;
  HttpResponse response;
  // Bytes accepted so far, counted whether they go into the body or to on_body_chunk.
  std::size_t received = 0;
  bool too_large = false;
  bool stopped = false;
  // An exception from on_body_chunk is kept here because it must not pass through libcurl's C
  // code; send() rethrows it after the transfer.
  std::exception_ptr error;
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::size_t n = size * count;
  // The allowance left is the limit minus what was received, floored at zero. Example: with a
  // limit of 100, 90 received and a 20-byte chunk, only 10 fit, so the chunk is refused. Returning
  // a count other than n makes libcurl end the transfer.
  if (n > t->request->max_response_bytes - std::min(t->received, t->request->max_response_bytes)) {
    t->too_large = true;
    return 0;
  }
  t->received += n;
  if (!t->request->on_body_chunk) {
    t->response.body.append(data, n);
    return n;
  }
  try {
    // A false result ends the transfer, and send() then reports HttpFailure::aborted.
    if (!t->request->on_body_chunk(std::string_view(data, n))) {
      t->stopped = true;
      return 0;
    }
  } catch (...) {
    t->error = std::current_exception();
    return 0;
  }
  return n;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::size_t n = size * count;
  std::string_view line(data, n);
  if (line.starts_with("HTTP/")) {
    // A new answer begins (after a redirect or an interim 100): only the
    // final answer's headers are kept.
    t->response.headers.clear();
    return n;
  }
  auto colon = line.find(':');
  // Lines without a colon, such as the blank line that ends the headers, are skipped. Names are
  // stored lowercase so that HttpResponse::header can match them.
  if (colon == std::string_view::npos) return n;
  auto name = trim_ascii(line.substr(0, colon));
  if (name.empty()) return n;
  t->response.headers.emplace_back(ascii_lower(name), std::string(trim_ascii(line.substr(colon + 1))));
  return n;
}

// libcurl returns CURLE_UNSUPPORTED_PROTOCOL when an address or a redirect uses a protocol outside
// the allowed list. With require_https, that case is reported as https_required.
HttpFailure failure_of(CURLcode code, bool require_https) {
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      return HttpFailure::timed_out;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
      return HttpFailure::connect_failed;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_USE_SSL_FAILED:
      return HttpFailure::tls_failed;
    case CURLE_FILESIZE_EXCEEDED:
      return HttpFailure::too_large;
    case CURLE_UNSUPPORTED_PROTOCOL:
      return require_https ? HttpFailure::https_required : HttpFailure::transport;
    case CURLE_READ_ERROR:
      return HttpFailure::invalid_request;
    default:
      return HttpFailure::transport;
  }
}

// Runs before any libcurl handle exists, so a malformed request fails as invalid_request with no
// network work. The file check uses an error_code, so a path that cannot be examined gives false
// instead of throwing.
void check_request(const HttpRequest& request) {
  if (!is_token(request.method)) fail(HttpFailure::invalid_request, "method is not a token");
  auto parts = parse_url(request.url);
  if (!parts || (parts->scheme != "http" && parts->scheme != "https")) {
    fail(HttpFailure::invalid_request, "not an http or https address");
  }
  if (request.require_https && parts->scheme != "https") fail(HttpFailure::https_required, "plain http refused");
  if (request.timeout.count() <= 0 || request.connect_timeout.count() <= 0) {
    fail(HttpFailure::invalid_request, "time-outs must be positive");
  }
  for (const auto& [name, value] : request.headers) {
    if (!is_token(name) || !is_header_value(value)) fail(HttpFailure::invalid_request, "malformed header");
  }
  if (const auto* form = std::get_if<MultipartForm>(&request.body)) {
    for (const auto& part : form->parts) {
      if (part.name.empty()) fail(HttpFailure::invalid_request, "form part without name");
      if (!is_header_value(part.name) || !is_header_value(part.file_name) || !is_header_value(part.content_type)) {
        fail(HttpFailure::invalid_request, "malformed form part");
      }
      std::error_code ec;
      if (part.file && !std::filesystem::is_regular_file(*part.file, ec)) {
        fail(HttpFailure::invalid_request, "form file is not readable");
      }
    }
  }
  if (const auto* raw = std::get_if<RawBody>(&request.body); raw && !is_header_value(raw->content_type)) {
    fail(HttpFailure::invalid_request, "malformed content type");
  }
}

}  // namespace

MultipartPart MultipartPart::text(std::string name, std::string value) {
  MultipartPart part;
  part.name = std::move(name);
  part.value = std::move(value);
  return part;
}

MultipartPart MultipartPart::file_part(std::string name, std::filesystem::path path, std::string file_name,
                                       std::string content_type) {
  MultipartPart part;
  part.name = std::move(name);
  part.file = std::move(path);
  part.file_name = std::move(file_name);
  part.content_type = std::move(content_type);
  return part;
}

// Returns the first header with that name. Stored names are already lowercase, so only the wanted
// name needs lowering.
std::optional<std::string> HttpResponse::header(std::string_view name) const {
  auto wanted = ascii_lower(name);
  for (const auto& [key, value] : headers) {
    if (key == wanted) return value;
  }
  return std::nullopt;
}

const char* http_failure_name(HttpFailure failure) {
  switch (failure) {
    case HttpFailure::invalid_request: return "invalid_request";
    case HttpFailure::https_required: return "https_required";
    case HttpFailure::connect_failed: return "connect_failed";
    case HttpFailure::timed_out: return "timed_out";
    case HttpFailure::tls_failed: return "tls_failed";
    case HttpFailure::too_large: return "too_large";
    case HttpFailure::aborted: return "aborted";
    case HttpFailure::transport: return "transport";
  }
  // Reached only for a value outside the listed enumerators.
  return "transport";
}

CurlHttpClient::CurlHttpClient(CurlHttpClientOptions options) : options_(std::move(options)) {
  ensure_curl_initialised();
}

HttpResponse CurlHttpClient::send(const HttpRequest& request) {
  check_request(request);
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (!easy) fail(HttpFailure::transport, "libcurl handle not available");
  CURL* h = easy.get();

  Transfer transfer;
  transfer.request = &request;
  // The same list governs the first request and every redirect, so with require_https a redirect
  // to plain http fails.
  const char* protocols = request.require_https ? "https" : "http,https";

  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, protocols);
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
  // Keeps libcurl from using signals for its time-outs, which matters when transfers run in
  // several threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_timeout.count()));
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, request.follow_redirects ? 1L : 0L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!options_.ca_bundle.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, options_.ca_bundle.c_str());
  // An empty proxy and a no-proxy list of "*" stop libcurl from using proxies named in the
  // environment.
  if (request.ignore_environment_proxy) {
    curl_easy_setopt(h, CURLOPT_PROXY, "");
    curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
  }
  // Lets libcurl refuse an answer whose announced length is already over the limit. on_body
  // enforces the limit for answers that announce none.
  curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.max_response_bytes));
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);

  HeaderList header_list;
  for (const auto& [name, value] : request.headers) {
    // "Name;" is libcurl's way to send a header with an empty value.
    header_list.add(value.empty() ? name + ";" : name + ": " + value);
  }
  // No "Expect: 100-continue" round trip before a large body.
  header_list.add("Expect:");

  // form_text lives at this scope because libcurl keeps the POSTFIELDS pointer without copying it,
  // so the text must last until curl_easy_perform returns.
  std::string form_text;
  std::unique_ptr<curl_mime, MimeDeleter> mime;
  bool has_body = !std::holds_alternative<std::monostate>(request.body);
  if (const auto* raw = std::get_if<RawBody>(&request.body)) {
    // A Content-Type among the request's own headers wins over the body's.
    if (!raw->content_type.empty() && !has_header(request.headers, "Content-Type")) {
      header_list.add("Content-Type: " + raw->content_type);
    }
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(raw->bytes.size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, raw->bytes.data());
  } else if (const auto* form = std::get_if<UrlEncodedForm>(&request.body)) {
    form_text = url_encode_form(form->fields);
    if (!has_header(request.headers, "Content-Type")) {
      header_list.add("Content-Type: application/x-www-form-urlencoded");
    }
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(form_text.size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, form_text.c_str());
  } else if (const auto* multipart = std::get_if<MultipartForm>(&request.body)) {
    mime.reset(curl_mime_init(h));
    if (!mime) fail(HttpFailure::transport, "out of memory");
    for (const auto& part : multipart->parts) {
      curl_mimepart* field = curl_mime_addpart(mime.get());
      if (field == nullptr) fail(HttpFailure::transport, "out of memory");
      curl_mime_name(field, part.name.c_str());
      if (part.file) {
        if (curl_mime_filedata(field, part.file->c_str()) != CURLE_OK) {
          fail(HttpFailure::invalid_request, "form file is not readable");
        }
        if (!part.file_name.empty()) curl_mime_filename(field, part.file_name.c_str());
      } else {
        curl_mime_data(field, part.value.data(), part.value.size());
      }
      if (!part.content_type.empty()) curl_mime_type(field, part.content_type.c_str());
    }
    curl_easy_setopt(h, CURLOPT_MIMEPOST, mime.get());
  }

  // GET or HEAD with a body, and every method other than GET, HEAD and POST, go through
  // CURLOPT_CUSTOMREQUEST. That changes only the method name and keeps the body set above. A POST
  // with no body is given an empty one so libcurl still sends a POST.
  if (request.method == "GET" && !has_body) {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else if (request.method == "HEAD" && !has_body) {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else if (request.method == "POST") {
    if (!has_body) {
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, "");
    }
  } else {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, header_list.get());

  CURLcode code = curl_easy_perform(h);
  // The callback outcomes are checked before code, because a callback returning 0 also makes
  // curl_easy_perform fail with a write error. Checked the other way round, that error would be
  // reported as a plain transport failure.
  if (transfer.error) std::rethrow_exception(transfer.error);
  if (transfer.too_large) fail(HttpFailure::too_large, "answer over the size limit");
  if (transfer.stopped) fail(HttpFailure::aborted, "stopped by the receiver");
  if (code != CURLE_OK) fail(failure_of(code, request.require_https), curl_easy_strerror(code));

  long status = 0;
  // When redirects are followed, this is the status of the last answer, matching the headers that
  // on_header kept.
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  transfer.response.status = static_cast<int>(status);
  return std::move(transfer.response);
}

std::shared_ptr<HttpClient> default_http_client() {
  // Built once, on the first call, under C++'s thread-safe static initialisation. SSL_CERT_FILE,
  // when set and non-empty, becomes the CA bundle; otherwise libcurl's default is used.
  static std::shared_ptr<HttpClient> client = [] {
    CurlHttpClientOptions options;
    if (const char* bundle = std::getenv("SSL_CERT_FILE"); bundle != nullptr && *bundle != '\0') {
      options.ca_bundle = bundle;
    }
    return std::make_shared<CurlHttpClient>(std::move(options));
  }();
  return client;
}

}  // namespace tikro::core
