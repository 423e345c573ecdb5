#pragma once
// The client of the maker's cloud service: the connection check and the
// upload of official backups. Every call carries the installation's
// credential header when one is configured, is tried exactly once, and turns
// every failure into a NimbraApiError whose detail the screens show as is.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "backend/core/error.hpp"
#include "backend/core/http_client.hpp"
#include "backend/services/official_backup_package.hpp"

namespace tikro::services {

inline constexpr const char* kNimbraClientSecretHeader = "X-TIKRO-CLIENT-SECRET";
inline constexpr const char* kNimbraHealthPath = "/tikro/health.php";
inline constexpr const char* kNimbraBackupUploadPath = "/tikro/backups/upload.php";
inline constexpr const char* kNimbraDefaultConnectionMessage = "Conexion activa con Nimbral";

// A refusal of the cloud or a failure to reach it. code() is the detail;
// status() the status of the cloud's answer (400 when there was none).
class NimbraApiError : public core::ServiceError {
 public:
  explicit NimbraApiError(std::string detail, int status = 400,
                          std::optional<nlohmann::json> payload = std::nullopt)
      : core::ServiceError(std::move(detail)), status_(status), payload_(std::move(payload)) {}

  const std::string& detail() const noexcept { return code(); }
  int status() const noexcept { return status_; }
  // The cloud's answer, when it was a JSON object.
  const std::optional<nlohmann::json>& payload() const noexcept { return payload_; }

 private:
  int status_;
  std::optional<nlohmann::json> payload_;
};

struct NimbraApiConfig {
  std::string base_url;       // the resolved cloud base URL of the system settings
  std::string client_secret;  // the installation credential; empty sends no header
};

// The detail of a cloud answer: `detail` when it is text, else `mensaje`,
// else `message` (each only when it is non-empty text); empty when none.
std::string nimbra_answer_detail(std::string_view body);

class NimbraApiClient {
 public:
  explicit NimbraApiClient(NimbraApiConfig config,
                           std::shared_ptr<core::HttpClient> http = core::default_http_client());

  // The base URL without trailing "/"; "nimbra_api_not_configured" when empty.
  std::string ensure_configured() const;
  // The address of an API path: base, "/api" unless the base already ends in
  // it, then the path without its leading "/".
  std::string api_url(std::string_view path) const;
  // The credential header, or nothing when no credential is configured.
  core::HttpFields auth_headers() const;

  // The health answer as a JSON object (empty when it was not one).
  nlohmann::json health_payload() const;
  // The health answer's `message`, or the default text.
  std::string check_connection() const;
  // The cloud's answer object; the package file is streamed from disk.
  nlohmann::json upload_official_backup(const OfficialBackupPackage& package) const;

 private:
  core::HttpRequest api_request(std::string method, std::string_view path, std::chrono::milliseconds timeout) const;

  NimbraApiConfig config_;
  std::shared_ptr<core::HttpClient> http_;
};

}  // namespace tikro::services
