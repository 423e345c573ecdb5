/*
 * Talks to the cloud API through a shared HttpClient, making one attempt per call. api_request
 * builds every request: the URL from the configured base plus "/api" and the path, the credential
 * header when one is set, a JSON Accept header, a 5 s connect limit and a 1 MiB answer limit. A
 * transport failure becomes "nimbra_api_unreachable". An answer that is not ok becomes a
 * NimbraApiError carrying the detail that nimbra_answer_detail finds, the status, and the parsed
 * object.
 */
#include "backend/services/nimbra_api_client.hpp"

#include "backend/core/host_name.hpp"
#include "backend/core/url.hpp"

namespace tikro::services {
namespace {

using namespace std::chrono_literals;

constexpr auto kConnectTimeout = 5s;
constexpr auto kHealthTimeout = 8s;
constexpr auto kUploadTimeout = 60s;
// 1u << 20 is 1 MiB; the same cap holds for health answers and upload answers.
constexpr std::size_t kMaxAnswerBytes = 1u << 20;

std::optional<nlohmann::json> json_object(std::string_view body) {
  // With exceptions off, bad JSON gives a discarded value instead of a throw; arrays, numbers and
  // strings are rejected as well, so callers only ever see objects.
  auto parsed = nlohmann::json::parse(body, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
  return parsed;
}

// A missing or non-string member reads as empty, which callers treat as absent.
std::string text_member(const nlohmann::json& object, const char* name) {
  auto it = object.find(name);
  if (it == object.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

// One try; a call that got no answer is "unreachable" whatever the cause.
core::HttpResponse send_once(core::HttpClient& http, const core::HttpRequest& request) {
  try {
    return http.send(request);
  } catch (const core::HttpTransportError&) {
    // Only a transport error is mapped; an answer with any status, 500 included, is returned for
    // the caller to judge.
    throw NimbraApiError("nimbra_api_unreachable");
  }
}

}  // namespace

std::string nimbra_answer_detail(std::string_view body) {
  auto object = json_object(body);
  if (!object) return {};
  auto detail = object->find("detail");
  // A string detail is returned as it is, even when empty; mensaje and message count only when
  // non-empty.
  if (detail != object->end() && detail->is_string()) return detail->get<std::string>();
  if (auto mensaje = text_member(*object, "mensaje"); !mensaje.empty()) return mensaje;
  return text_member(*object, "message");
}

NimbraApiClient::NimbraApiClient(NimbraApiConfig config, std::shared_ptr<core::HttpClient> http)
    : config_(std::move(config)), http_(std::move(http)) {}

std::string NimbraApiClient::ensure_configured() const {
  // Trailing slashes are stripped first, so a base made only of slashes counts as not configured.
  auto base = core::strip_trailing_slashes(config_.base_url);
  if (base.empty()) throw NimbraApiError("nimbra_api_not_configured");
  return base;
}

std::string NimbraApiClient::api_url(std::string_view path) const {
  auto base = ensure_configured();
  // For example, a base ending in "/api/" keeps its single "/api", a bare base gains one, and a
  // path "//x" becomes base + "/api/x".
  if (!base.ends_with("/api")) base += "/api";
  while (path.starts_with('/')) path.remove_prefix(1);
  return base + "/" + std::string(path);
}

core::HttpFields NimbraApiClient::auth_headers() const {
  if (config_.client_secret.empty()) return {};
  return {{kNimbraClientSecretHeader, config_.client_secret}};
}

core::HttpRequest NimbraApiClient::api_request(std::string method, std::string_view path,
                                               std::chrono::milliseconds timeout) const {
  core::HttpRequest request;
  request.method = std::move(method);
  request.url = api_url(path);
  request.headers = auth_headers();
  // Accept is appended after the credential header, so the list is the credential (if any)
  // followed by Accept.
  request.headers.emplace_back("Accept", "application/json");
  request.connect_timeout = kConnectTimeout;
  request.timeout = timeout;
  request.max_response_bytes = kMaxAnswerBytes;
  return request;
}

nlohmann::json NimbraApiClient::health_payload() const {
  auto request = api_request("GET", kNimbraHealthPath, kHealthTimeout);
  auto response = send_once(*http_, request);
  auto object = json_object(response.body);
  if (!response.ok()) {
    auto detail = nimbra_answer_detail(response.body);
    // A 404 with detail "not_found" is read as a credential problem: "missing" when no secret is
    // configured, otherwise "invalid".
    if (response.status == 404 && detail == "not_found") {
      throw NimbraApiError(config_.client_secret.empty() ? "nimbra_tikro_client_secret_missing"
                                                         : "nimbra_tikro_client_secret_invalid",
                           response.status, object);
    }
    // Any other failure uses the answer's detail, or "unreachable" when the body gave none.
    throw NimbraApiError(detail.empty() ? "nimbra_api_unreachable" : detail, response.status, object);
  }
  // A successful answer that is not a JSON object gives an empty object, and check_connection then
  // falls back to the default message.
  return object.value_or(nlohmann::json::object());
}

std::string NimbraApiClient::check_connection() const {
  auto message = text_member(health_payload(), "message");
  return message.empty() ? kNimbraDefaultConnectionMessage : message;
}

nlohmann::json NimbraApiClient::upload_official_backup(const OfficialBackupPackage& package) const {
  auto request = api_request("POST", kNimbraBackupUploadPath, kUploadTimeout);
  // size is sent as decimal text, and device_name is read from this machine when the upload
  // happens, not taken from the package.
  request.body = core::MultipartForm{{
      core::MultipartPart::text("store_code", package.store_code),
      core::MultipartPart::text("store_name", package.store_name),
      core::MultipartPart::text("file_name", package.file_name),
      core::MultipartPart::text("sha256", package.sha256),
      core::MultipartPart::text("size", std::to_string(package.size)),
      core::MultipartPart::text("created_at", package.created_at),
      core::MultipartPart::text("device_name", core::host_name()),
      core::MultipartPart::text("tikro_version", "brio"),
      core::MultipartPart::file_part("backup_file", package.path, package.file_name, "application/octet-stream"),
  }};
  auto response = send_once(*http_, request);
  auto object = json_object(response.body);
  if (!response.ok()) {
    auto detail = nimbra_answer_detail(response.body);
    throw NimbraApiError(detail.empty() ? "nimbra_backup_upload_rejected" : detail, response.status, object);
  }
  // Unlike the health check, a successful upload must answer with a JSON object; otherwise the
  // error carries status 400 and no payload.
  if (!object) throw NimbraApiError("nimbra_backup_response_invalid", 400);
  return *object;
}

}  // namespace tikro::services
