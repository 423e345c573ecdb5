/*
 * Handles first-run setup: reading whether a store administrator and the setup store exist,
 * registering that administrator, and reading or storing the cloud address. Registration locks the
 * setup store when it exists, refuses an existing administrator or a taken name, then inserts the
 * user, its role and signature. It also sets the sale tax without committing and commits all of it
 * once at the end. The connection check asks the cloud client and, on a service error, adds a
 * forced update check. SharedConnectionCheck runs that check through a SharedCall.
 */
#include "backend/services/setup_service.hpp"

#include <chrono>

#include <nlohmann/json.hpp>

#include "backend/core/clock.hpp"
#include "backend/core/error.hpp"
#include "backend/core/read_file.hpp"
#include "backend/core/utf8.hpp"
#include "backend/database/database_error.hpp"
#include "backend/models/roles.hpp"
#include "backend/security/password.hpp"
#include "backend/security/totp.hpp"
#include "backend/security/user_store.hpp"
#include "backend/services/system_settings_service.hpp"

namespace tikro::services {
namespace {

// LIMIT 1 without ORDER BY picks one of several matching users in no set order.
constexpr const char* kFirstActiveStoreAdminSql = R"sql(
  SELECT u.username
  FROM users u
  JOIN user_roles ur ON ur.user_id = u.id
  JOIN roles r ON r.id = ur.role_id
  WHERE r.name = ? AND u.is_active = TRUE
  LIMIT 1)sql";

}  // namespace

std::optional<std::string> first_active_store_admin(db::Session& session) {
  auto row = session.query_one(kFirstActiveStoreAdminSql, {models::kStoreAdminRole});
  if (!row) return std::nullopt;
  return row->get_text("username");
}

// A marker whose existence cannot be checked counts as absent, since the error_code form of exists
// returns false instead of throwing. Parsing with exceptions off yields a non-object on bad JSON,
// so the default message stays.
RecoveryNotice read_recovery_notice(const std::filesystem::path& marker) {
  std::error_code error;
  if (!std::filesystem::exists(marker, error)) return {};
  RecoveryNotice notice{true, kDefaultRecoveryMessage};
  auto text = core::read_file(marker);
  if (!text) return notice;
  auto value = nlohmann::json::parse(*text, nullptr, false);
  if (value.is_object()) {
    auto message = value.find("message");
    if (message != value.end() && message->is_string() && !message->get<std::string>().empty()) {
      notice.message = message->get<std::string>();
    }
  }
  return notice;
}

// The store fields stay nullopt when the setup store row does not exist.
StoreAdminStatus read_store_admin_status(db::Session& session, const std::filesystem::path& recovery_marker) {
  StoreAdminStatus status;
  status.username = first_active_store_admin(session);
  status.admin_registered = status.username.has_value();
  status.recovery = read_recovery_notice(recovery_marker);
  auto store = session.query_one("SELECT id, code, name, address FROM stores WHERE code = ?", {kSetupStoreCode});
  if (store) {
    status.store_id = store->get_int("id");
    status.nit = store->get_text("code");
    status.nombre_tienda = store->get_text("name");
    status.direccion = store->optional_text("address");
  }
  return status;
}

RegisteredStoreAdmin register_store_admin(db::Session& session, const StoreAdminRegistration& request) {
  // The first administrator must be registered once: two registrations at
  // once take turns on the store lock, and the second sees the first's row.
  auto store_id = session.scalar_int("SELECT id FROM stores WHERE code = ?", {kSetupStoreCode});
  if (store_id) session.lock_store(*store_id);
  if (first_active_store_admin(session)) throw core::ServiceError(kStoreAdminAlreadyRegistered);

  // The availability check uses the name and e-mail exactly as sent, while the insert below uses
  // trimmed texts. An e-mail that is absent or empty is checked by username alone.
  const bool has_email = request.email && !request.email->empty();
  auto taken = has_email ? session.query_one("SELECT 1 FROM users WHERE username = ? OR email = ? LIMIT 1",
                                             {request.username, *request.email})
                         : session.query_one("SELECT 1 FROM users WHERE username = ? LIMIT 1", {request.username});
  if (taken) throw core::ServiceError(kUserOrEmailAlreadyExists);

  auto role_id = session.scalar_int("SELECT id FROM roles WHERE name = ?", {models::kStoreAdminRole});
  if (!role_id) throw core::ServiceError(kStoreAdminRoleMissing);

  const std::string username = core::strip_whitespace(request.username);
  std::optional<std::string> email;
  if (request.email) {
    std::string trimmed = core::strip_whitespace(*request.email);
    if (!trimmed.empty()) email = std::move(trimmed);
  }
  // The caller gets the plain secret once. Only the encrypted form is stored as security_code, and
  // the QR code is built from that stored form.
  const std::string secret = security::generate_totp_secret();
  const std::string stored_secret = security::encrypt_totp_secret(secret);
  const core::UtcTime now = core::utc_now();

  std::int64_t user_id = 0;
  try {
    user_id = session.insert_returning_id(R"sql(
      INSERT INTO users (store_id, full_name, username, email, password_hash, password_tail, password_changed_at,
                         security_code, is_active, two_factor_enabled, created_at, updated_at)
      VALUES (?, ?, ?, ?, ?, NULL, ?, ?, TRUE, ?, ?, ?))sql",
                    {store_id, core::strip_whitespace(request.full_name), username, email,
                     security::hash_password(request.password), now, stored_secret, request.two_factor_enabled,
                     now, now});
  } catch (const db::DatabaseError& error) {
    // The trimmed name or e-mail can still meet another user's: the unique
    // columns are the guard, and the answer is the same as the check's.
    if (error.kind() == db::DatabaseErrorKind::kConstraint) throw core::ServiceError(kUserOrEmailAlreadyExists);
    // Database errors other than constraint violations propagate unchanged.
    throw;
  }
  // Role, signature and sale tax join the same transaction. sign_user runs once the user and its
  // role are written, and commit=false leaves the single commit to the next line.
  session.execute("INSERT INTO user_roles (user_id, role_id) VALUES (?, ?)", {user_id, *role_id});
  security::sign_user(session, user_id);
  SystemSettingsService(session).set_sale_tax(request.sale_tax, /*commit=*/false);
  session.commit();

  return RegisteredStoreAdmin{username, secret, security::provisioning_qr_data_uri(stored_secret, username)};
}

// An empty resolved URL reads as not configured, with no address.
CloudAddress read_cloud_address(db::Session& session) {
  std::string url = SystemSettingsService(session).nimbra_api_url();
  if (url.empty()) return {};
  return CloudAddress{true, std::move(url)};
}


// configured is always true here; the value is the URL as the settings stored it.
CloudAddress store_cloud_address(db::Session& session, std::string_view url) {
  return CloudAddress{true, SystemSettingsService(session).set_nimbra_api_url(url).value};
}

// Builds the client from the URL as resolved at this moment, together with the given secret and
// HTTP client.
NimbraApiClient store_cloud_client(db::Session& session, std::string client_secret,
                                   std::shared_ptr<core::HttpClient> http) {
  return NimbraApiClient({SystemSettingsService(session).nimbra_api_url(), std::move(client_secret)}, std::move(http));
}

// Only core::ServiceError is caught, and the forced update check (argument true) runs only after
// such a failure. Any other exception, including one thrown by the update check, leaves the
// function.
SetupConnectionCheck check_setup_connection(const NimbraApiClient& cloud, UpdateService& updates) {
  try {
    SetupConnectionCheck answer;
    answer.connected = true;
    answer.message = cloud.check_connection();
    return answer;
  } catch (const core::ServiceError& error) {
    SetupConnectionCheck answer;
    answer.message = error.code();
    UpdateStatus status = updates.check(true);
    answer.update_available = status.update_available;
    answer.update_mandatory = status.mandatory;
    answer.latest_version = status.latest_version;
    return answer;
  }
}


// The third argument builds a not-connected check carrying the unreachable message for the
// SharedCall.
SharedConnectionCheck::SharedConnectionCheck()
    : checks_("cloud connection check", std::chrono::seconds(60), [] {
        SetupConnectionCheck failed;
        failed.message = "nimbra_api_unreachable";
        return failed;
      }) {}

// The client is moved into the task and updates is captured by reference, so the UpdateService
// must outlive the pooled call.
void SharedConnectionCheck::run(NimbraApiClient cloud, UpdateService& updates,
                                std::function<void(const SetupConnectionCheck&)> done) {
  checks_.run([cloud = std::move(cloud), &updates] { return check_setup_connection(cloud, updates); },
              std::move(done));
}

}  // namespace tikro::services
