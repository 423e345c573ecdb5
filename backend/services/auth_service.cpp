#include "backend/services/auth_service.hpp"

#include <algorithm>

#include "backend/core/clock.hpp"
#include "backend/core/settings.hpp"
#include "backend/core/utf8.hpp"
#include "backend/security/password.hpp"
#include "backend/security/tokens.hpp"
#include "backend/security/totp.hpp"
#include "backend/security/user_store.hpp"

namespace tikro::services {
namespace {

using security::UserRecord;

constexpr std::string_view kStoreAdmin = "store_admin";
constexpr std::string_view kOperator = "operator";

[[noreturn]] void refuse(std::string_view code, int status) { throw core::ServiceError(std::string(code), status); }

bool holds(const UserRecord& user, std::string_view role) {
  return std::find(user.roles.begin(), user.roles.end(), role) != user.roles.end();
}

bool has_security_code(const UserRecord& user) { return user.security_code && !user.security_code->empty(); }

// A user the program may trust: present and with a verifying row signature.
std::optional<UserRecord> load_signed_user(db::Session& session, std::int64_t user_id) {
  auto user = security::load_user(session, user_id);
  if (!user || !security::verify_user_signature(*user)) return std::nullopt;
  return user;
}

// The user of an identified caller; gone since the check only by a race.
UserRecord load_caller(db::Session& session, std::int64_t user_id) {
  auto user = security::load_user(session, user_id);
  if (!user) throw std::runtime_error("the identified user is gone");
  return *user;
}

void require_setup_finished() {
  if (core::settings().tikro_mode != "pos") refuse(kPosApiDisabled, 403);
}

std::optional<std::string> stripped_or_null(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string stripped = core::strip_whitespace(*text);
  if (stripped.empty()) return std::nullopt;
  return stripped;
}

}  // namespace

TooManyLoginAttempts::TooManyLoginAttempts(std::int64_t retry_after_seconds)
    : core::ServiceError("Demasiados intentos. Espera " + std::to_string(retry_after_seconds) + " segundos.", 429),
      retry_after_seconds_(retry_after_seconds) {}

LoginOutcome AuthService::login(const LoginInput& input, LoginThrottle& throttle) {
  require_setup_finished();
  const std::string key = LoginThrottle::key(input.username, input.peer_address);
  if (auto wait = throttle.retry_after(key)) throw TooManyLoginAttempts(*wait);
  auto failed = [&]() -> LoginOutcome {
    throttle.record_failure(key);
    refuse(kInvalidCredentials, 401);
  };

  // A user name wins over another user's e-mail of the same text.
  auto user_id = session_.scalar_int(R"sql(
    SELECT id FROM users WHERE username = ? OR email = ?
    ORDER BY CASE WHEN username = ? THEN 0 ELSE 1 END, id LIMIT 1)sql",
                                     {input.username, input.username, input.username});
  std::optional<UserRecord> user;
  if (user_id) user = load_signed_user(session_, *user_id);
  if (!user || !user->is_active) return failed();

  const bool admin = holds(*user, kStoreAdmin);
  const bool operator_only = holds(*user, kOperator) && !admin;
  const std::string& mode = input.auth_mode;
  if (operator_only && (mode == "auto" || mode == "pin")) {
    if (!user->pin_hash || !security::verify_password(input.password, *user->pin_hash)) return failed();
  } else if (operator_only && mode == "operator_recovery_password") {
    if (!security::verify_password(input.password, user->password_hash)) {
      // One failure of the recovery password blocks the operator until an
      // administrator unblocks it; the block must outlive this refusal.
      session_.execute("UPDATE users SET is_active = FALSE WHERE id = ?", {user->id});
      security::sign_user(session_, user->id);
      session_.commit();
      throttle.record_failure(key);
      refuse(kOperatorBlocked, 403);
    }
  } else if (!security::verify_password(input.password, user->password_hash)) {
    return failed();
  }
  throttle.record_success(key);

  if (admin && user->two_factor_enabled) {
    security::sign_user(session_, user->id);
    session_.commit();
    if (!has_security_code(*user)) refuse(kAdmin2faNotConfigured, 403);
    return api::Admin2FARequiredResponse{security::create_2fa_challenge_token(std::to_string(user->id))};
  }
  return issue_login(user->id);
}

api::TokenResponse AuthService::verify_2fa(std::string_view challenge_token, std::string_view code) {
  require_setup_finished();
  nlohmann::json claims;
  try {
    claims = security::decode_2fa_challenge_token(challenge_token);
  } catch (const core::ServiceError&) {
    refuse(kInvalid2faToken, 401);
  }
  auto user_id = security::token_subject_id(claims);
  std::optional<UserRecord> user;
  if (user_id) user = load_signed_user(session_, *user_id);
  if (!user || !user->is_active || !holds(*user, kStoreAdmin)) refuse(kInvalid2faToken, 401);
  if (!has_security_code(*user)) refuse(kAdmin2faNotConfigured, 401);
  if (!security::verify_totp(code, *user->security_code)) refuse(kAdmin2faInvalid, 401);
  return issue_login(user->id);
}

api::TokenResponse AuthService::issue_login(std::int64_t user_id, const LoginOptions& options) {
  session_.execute("UPDATE users SET last_access_at = ? WHERE id = ?", {core::utc_now(), user_id});
  security::sign_user(session_, user_id);
  session_.commit();
  api::UserSession user = user_session(user_id, options.session_source);
  if (options.current_cash_register) user.current_cash_register = options.current_cash_register;
  std::string token = security::create_access_token(std::to_string(user_id), user.roles, options.extra_claims);
  return api::TokenResponse{std::move(token), core::settings().access_token_expire_minutes, std::move(user)};
}

api::UserSession AuthService::user_session(std::int64_t user_id, std::string_view session_source) {
  auto row = session_.query_one(R"sql(
    SELECT id, store_id, full_name, username, email, phone, is_active, password_tail, password_changed_at,
           security_code, two_factor_enabled, current_cash_register, created_at, updated_at
    FROM users WHERE id = ?)sql",
                                {user_id});
  if (!row) throw std::runtime_error("the identified user is gone");
  api::UserSession s;
  s.id = row->get_int("id");
  s.store_id = row->optional_int("store_id");
  s.full_name = row->optional_text("full_name").value_or("");
  s.username = row->optional_text("username").value_or("");
  s.email = row->optional_text("email");
  s.phone = row->optional_text("phone");
  s.is_active = row->optional_bool("is_active").value_or(false);
  s.password_tail = row->optional_text("password_tail");
  s.password_changed_at = row->optional_datetime("password_changed_at");
  if (auto stored = row->optional_text("security_code"); stored && !stored->empty()) {
    std::string plain = security::decrypt_totp_secret(*stored);
    s.security_code_tail = plain.substr(plain.size() - std::min<std::size_t>(plain.size(), 5));
  }
  s.two_factor_enabled = row->optional_bool("two_factor_enabled").value_or(false);
  s.current_cash_register = row->optional_text("current_cash_register");
  s.session_source = std::string(session_source);
  s.created_at = row->optional_datetime("created_at").value_or(core::UtcTime{});
  s.updated_at = row->optional_datetime("updated_at").value_or(core::UtcTime{});
  for (const auto& role : session_.query(R"sql(
        SELECT roles.name FROM user_roles JOIN roles ON roles.id = user_roles.role_id
        WHERE user_roles.user_id = ? ORDER BY roles.name)sql",
                                         {user_id})) {
    s.roles.push_back(role.get_text(0));
  }
  return s;
}

api::UserSession AuthService::update_profile(std::int64_t user_id, const ProfileInput& input) {
  // Uniqueness is checked on the values that will be stored, so that " bob"
  // meets an existing "bob" here rather than at the unique constraint.
  const std::string full_name = core::strip_whitespace(input.full_name);
  const std::string username = core::strip_whitespace(input.username);
  const std::optional<std::string> email = stripped_or_null(input.email);
  const std::optional<std::string> phone = stripped_or_null(input.phone);
  auto taken = session_.scalar_int(R"sql(
    SELECT 1 FROM users WHERE id <> ? AND (username = ? OR (? IS NOT NULL AND email = ?)) LIMIT 1)sql",
                                   {user_id, username, email, email});
  if (taken) refuse(kUserOrEmailTaken, 409);

  session_.execute("UPDATE users SET full_name = ?, username = ?, email = ?, phone = ? WHERE id = ?",
                   {full_name, username, email, phone, user_id});
  if (input.pin) {
    session_.execute("UPDATE users SET pin_hash = ? WHERE id = ?", {security::hash_password(*input.pin), user_id});
  }
  security::sign_user(session_, user_id);
  session_.commit();
  return user_session(user_id);
}

api::UserSession AuthService::change_password(std::int64_t user_id, std::string_view current_password,
                                              std::string_view new_password) {
  UserRecord user = load_caller(session_, user_id);
  if (!security::verify_password(current_password, user.password_hash)) refuse(kCurrentPasswordMismatch, 400);
  session_.execute(
      "UPDATE users SET password_hash = ?, password_tail = NULL, password_changed_at = ? WHERE id = ?",
      {security::hash_password(new_password), core::utc_now(), user_id});
  security::sign_user(session_, user_id);
  session_.commit();
  return user_session(user_id);
}

api::UserSecurityCodeResponse AuthService::new_security_code(std::int64_t user_id, std::string_view current_password,
                                                             bool phone_session) {
  if (phone_session) refuse(kDesktopSessionRequired, 403);
  UserRecord user = load_caller(session_, user_id);
  if (!security::verify_password(current_password, user.password_hash)) refuse(kCurrentPasswordMismatch, 400);
  const std::string secret = security::generate_totp_secret();
  const std::string stored = security::encrypt_totp_secret(secret);
  session_.execute("UPDATE users SET security_code = ?, two_factor_enabled = TRUE WHERE id = ?", {stored, user_id});
  security::sign_user(session_, user_id);
  session_.commit();
  return api::UserSecurityCodeResponse{secret, security::provisioning_qr_data_uri(stored, user.username),
                                       user_session(user_id)};
}

api::UserSession AuthService::set_two_factor(std::int64_t user_id, bool enabled, std::string_view current_password,
                                             std::string_view code) {
  UserRecord user = load_caller(session_, user_id);
  if (!security::verify_password(current_password, user.password_hash)) refuse(kInvalidCredentials, 401);
  if (enabled || user.two_factor_enabled) {
    if (!has_security_code(user) || !security::verify_totp(code, *user.security_code)) refuse(kAdmin2faInvalid, 401);
  }
  session_.execute("UPDATE users SET two_factor_enabled = ? WHERE id = ?", {enabled, user_id});
  security::sign_user(session_, user_id);
  session_.commit();
  return user_session(user_id);
}

void AuthService::authorize_admin_action(std::optional<std::int64_t> store_id, std::string_view action,
                                         std::string_view code) {
  if (action != kSalesDiscountAction) refuse(kAdminActionNotSupported, 400);
  verify_store_admin_code(session_, store_id, code);
}

void verify_store_admin_code(db::Session& session, std::optional<std::int64_t> store_id, std::string_view code) {
  if (!store_id) refuse(kAdminActionStoreRequired, 403);
  // Only rows whose signature verifies count: a row written behind the
  // program must not approve credit sales, refunds or discounts.
  std::vector<UserRecord> admins;
  for (auto& user : security::load_all_users(session)) {
    if (user.store_id == store_id && user.is_active && holds(user, kStoreAdmin) && has_security_code(user) &&
        security::verify_user_signature(user)) {
      admins.push_back(std::move(user));
    }
  }
  if (admins.empty()) refuse(kAdmin2faNotConfigured, 403);
  for (const auto& admin : admins) {
    if (security::verify_totp(code, *admin.security_code)) return;
  }
  refuse(kAdmin2faInvalid, 401);
}

}  // namespace tikro::services
