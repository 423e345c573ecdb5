#pragma once
// First-run setup of the store administrator: whether one is registered (and
// whether the launcher set earlier data aside), the registration itself, and
// the connection check of the setup screen. Every function here works in the
// caller's session; only register_store_admin commits, once, at its end.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "backend/core/outbound_calls.hpp"
#include "backend/database/session.hpp"
#include "backend/services/system_settings_service.hpp"
#include "backend/services/nimbra_api_client.hpp"
#include "backend/services/update_service.hpp"

namespace tikro::services {

inline constexpr const char* kSetupStoreCode = "STORE-001";
inline constexpr const char* kDefaultStoreAdminUsername = "tienda.admin";

// Refusal codes of the registration.
inline constexpr const char* kStoreAdminAlreadyRegistered = "store_admin_already_registered";
inline constexpr const char* kUserOrEmailAlreadyExists = "user_or_email_already_exists";
inline constexpr const char* kStoreAdminRoleMissing = "store_admin_role_missing";

inline constexpr const char* kStoreAdminRegisteredMessage =
    "Administrador de tienda registrado. El panel se cerrara automaticamente.";
inline constexpr const char* kDefaultRecoveryMessage =
    "TIKRO detecto datos locales anteriores que requieren recuperacion.";

struct RecoveryNotice {
  bool required = false;
  std::optional<std::string> message;  // set exactly when required
};

// The launcher's marker: required when the file exists; its message is the
// marker's non-empty `message` text, or the default notice when the file has
// none or cannot be read as a JSON object.
RecoveryNotice read_recovery_notice(const std::filesystem::path& marker);

struct StoreAdminStatus {
  bool admin_registered = false;
  RecoveryNotice recovery;
  std::optional<std::int64_t> store_id;  // the store "STORE-001"
  std::optional<std::string> username;   // the first active store administrator found
  std::optional<std::string> nit;        // the store's code
  std::optional<std::string> nombre_tienda;
  std::optional<std::string> direccion;
};

StoreAdminStatus read_store_admin_status(db::Session& session, const std::filesystem::path& recovery_marker);

// User name of the first active user holding "store_admin" (no defined
// order among several); nullopt when there is none. The launcher chooses the
// POS role by it.
std::optional<std::string> first_active_store_admin(db::Session& session);

struct StoreAdminRegistration {
  std::string full_name;
  std::string username = kDefaultStoreAdminUsername;
  std::optional<std::string> email;
  std::string password;
  bool two_factor_enabled = false;
  // How the counter charges IVA, chosen at set-up (the store's setting).
  SaleTaxSettings sale_tax;
};

struct RegisteredStoreAdmin {
  std::string username;
  std::string security_code;  // the plain two-factor secret, shown once
  std::string qr_code;        // PNG data URI of its provisioning URI
  std::string message = kStoreAdminRegisteredMessage;
};

// Checks in this order, each raising core::ServiceError with its code:
// an active store administrator exists; another user has the username or the
// non-empty e-mail exactly as sent (or the insert hits their uniqueness);
// the role is missing. Then creates the user in the store "STORE-001" with
// trimmed texts, a new encrypted two-factor secret and the role, signs the
// row and commits. Nothing is kept when any step fails.
RegisteredStoreAdmin register_store_admin(db::Session& session, const StoreAdminRegistration& request);

// The cloud service address as the setup screen shows it: the resolved base
// URL of the system settings, `configured` when it is not empty.
struct CloudAddress {
  bool configured = false;
  std::optional<std::string> nimbra_api_url;
};

CloudAddress read_cloud_address(db::Session& session);
// Stores the URL through the system settings (which normalise it and commit)
// and answers the stored value.
CloudAddress store_cloud_address(db::Session& session, std::string_view url);

// The cloud client at the resolved address, with the installation's credential.
NimbraApiClient store_cloud_client(db::Session& session, std::string client_secret,
                                   std::shared_ptr<core::HttpClient> http);

struct SetupConnectionCheck {
  bool connected = false;
  std::string message;
  bool update_available = false;
  bool update_mandatory = false;
  std::optional<std::string> latest_version;
};

// The cloud's health message when it answers; otherwise its failure text,
// with the outcome of a forced update check so that the screen can offer an
// update when an outdated program is the reason.
SetupConnectionCheck check_setup_connection(const NimbraApiClient& cloud, UpdateService& updates);

// check_setup_connection on the outbound pool (core/outbound_calls.hpp), one
// at a time: callers meanwhile share its result, and a check asked within 60
// seconds of the last is given that one's result, until forget() (the
// address was stored anew).
class SharedConnectionCheck {
 public:
  SharedConnectionCheck();
  // `done` runs on the pool's thread, or at once with a kept result.
  void run(NimbraApiClient cloud, UpdateService& updates, std::function<void(const SetupConnectionCheck&)> done);
  void forget() { checks_.forget(); }

 private:
  core::SharedCall<SetupConnectionCheck> checks_;
};

}  // namespace tikro::services
