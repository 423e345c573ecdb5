/*
 * Signs users in and changes their own accounts through one database session. Login checks the
 * throttle, finds the user by name or e-mail, trusts only rows whose signature verifies, checks a
 * PIN or password by role and mode, and then either issues a token or, for an administrator with
 * two-factor, a challenge that verify_2fa completes. Each account change updates the row, re-signs
 * it with sign_user and commits, in that order, before reading the session view back.
 * Administrator codes, whether at login or inside a request, go through AdminCodeAttempt against
 * the one process-wide admin_code_throttle.
 */
#include "backend/services/auth_service.hpp"

#include <algorithm>
#include <charconv>

#include "backend/core/clock.hpp"
#include "backend/core/settings.hpp"
#include "backend/core/utf8.hpp"
#include "backend/models/roles.hpp"
#include "backend/security/password.hpp"
#include "backend/security/tokens.hpp"
#include "backend/security/totp.hpp"
#include "backend/security/user_store.hpp"

namespace tikro::services {
namespace {

using security::UserRecord;

using models::kOperatorRole;
using models::kStoreAdminRole;

using core::refuse;

// Exact match against the role names loaded with the user.
bool holds(const UserRecord& user, std::string_view role) {
  return std::find(user.roles.begin(), user.roles.end(), role) != user.roles.end();
}

// A stored but empty secret counts as no code at all.
bool has_security_code(const UserRecord& user) { return user.security_code && !user.security_code->empty(); }

// A user the program may trust: present and with a verifying row signature.
std::optional<UserRecord> load_signed_user(db::Session& session, std::int64_t user_id) {
  // A row whose signature fails is treated exactly like a missing user, so callers cannot tell the
  // two apart.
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
  // Every auth entry point refuses until the settings report the "pos" mode.
  if (core::settings().tikro_mode != "pos") refuse(kPosApiDisabled);
}

// The work of checking a wrong password, spent where there is no hash to
// check (no such user, no PIN, an inactive or untrusted row), so that the
// time of a refusal does not tell which user names exist. It costs the
// iterations of the store's own hashes (those of its first user, which new
// hashes share), so stores with older counts leak nothing either. The
// digest is random: no password derives to it.
void spend_password_check(db::Session& session, std::string_view password) {
  // Falls back to the program's own count when there are no users or the first hash does not
  // parse.
  int iterations = security::kPasswordIterations;
  if (auto stored = session.scalar_text("SELECT password_hash FROM users ORDER BY id LIMIT 1")) {
    // The count is the text between the first two '$'. If there is no first '$', second is set to
    // npos too, so the parse below is skipped.
    const auto first = stored->find('$');
    const auto second = first == std::string::npos ? first : stored->find('$', first + 1);
    int count = 0;
    // from_chars must consume every character up to the second '$'. For example, "x$1200$..."
    // yields 1200, which is used only if it is positive and at most ten times kPasswordIterations.
    if (second != std::string::npos &&
        std::from_chars(stored->data() + first + 1, stored->data() + second, count).ptr == stored->data() + second &&
        count > 0 && count <= 10 * security::kPasswordIterations) {
      iterations = count;
    }
  }
  (void)security::verify_password(password, "pbkdf2_sha256$" + std::to_string(iterations) +
                                                "$512bb7799660ab24bce6739a13fae14f"
                                                "$17a9c0c92a70bdaabb4e9c30cae6810d3e48b7f886e83f6d43a2eada1a35bbec");
}

// A check of an administrator's code under admin_code_throttle(): refused at
// once while any of its keys waits; a wrong code counts against every key, a
// right one forgets them.
class AdminCodeAttempt {
 public:
  // Refuses with the longest wait among the keys, so a caller blocked on any one key waits for the
  // slowest one.
  explicit AdminCodeAttempt(std::vector<std::string> keys) : keys_(std::move(keys)) {
    std::optional<std::int64_t> longest;
    for (const auto& key : keys_) {
      if (auto wait = admin_code_throttle().retry_after(key); wait && (!longest || *wait > *longest)) longest = wait;
    }
    if (longest) throw TooManyLoginAttempts(*longest);
  }

  // Every key is updated before the refusal, so a wrong code is counted even though refuse throws.
  void check(bool right) {
    for (const auto& key : keys_) {
      if (right) {
        admin_code_throttle().record_success(key);
      } else {
        admin_code_throttle().record_failure(key);
      }
    }
    if (!right) refuse(kAdmin2faInvalid);
  }

 private:
  std::vector<std::string> keys_;
};

}  // namespace

// The wait goes into the message and into the error's hint, which the header says is answered as
// 429 with Retry-After.
TooManyLoginAttempts::TooManyLoginAttempts(std::int64_t retry_after_seconds)
    : core::ServiceError("Demasiados intentos. Espera " + std::to_string(retry_after_seconds) + " segundos.",
                         {.status = kTooManyAttemptsStatus, .retry_after_seconds = retry_after_seconds}) {}

LoginOutcome AuthService::login(const LoginInput& input, LoginThrottle& throttle) {
  require_setup_finished();
  // The key pairs the name exactly as sent with the peer address, so the same name from another
  // address has its own count.
  const std::string key = LoginThrottle::key(input.username, input.peer_address);
  // Checked before any database read, so a blocked key costs no lookup.
  if (auto wait = throttle.retry_after(key)) throw TooManyLoginAttempts(*wait);
  // refuse throws, so this lambda never returns; the return type only lets the branches below
  // write "return failed()".
  auto failed = [&]() -> LoginOutcome {
    throttle.record_failure(key);
    refuse(kInvalidCredentials);
  };

  // A user name wins over another user's e-mail of the same text.
  auto user_id = session_.scalar_int(R"sql(
    SELECT id FROM users WHERE username = ? OR email = ?
    ORDER BY CASE WHEN username = ? THEN 0 ELSE 1 END, id LIMIT 1)sql",
                                     {input.username, input.username, input.username});
  std::optional<UserRecord> user;
  // Without an id the user stays empty and falls into the same failure path as a bad signature.
  if (user_id) user = load_signed_user(session_, *user_id);
  if (!user || !user->is_active) {
    // Time is spent on the password before the refusal, the same as for a real check.
    spend_password_check(session_, input.password);
    return failed();
  }

  // A user with both roles counts as an administrator and takes the password path below.
  const bool admin = holds(*user, kStoreAdminRole);
  const bool operator_only = holds(*user, kOperatorRole) && !admin;
  const std::string& mode = input.auth_mode;
  // For an operator, "auto" and "pin" check only the PIN; a missing PIN spends the check's time
  // and then fails.
  if (operator_only && (mode == "auto" || mode == "pin")) {
    if (!user->pin_hash) spend_password_check(session_, input.password);
    if (!user->pin_hash || !security::verify_password(input.password, *user->pin_hash)) return failed();
  } else if (operator_only && mode == "operator_recovery_password") {
    if (!security::verify_password(input.password, user->password_hash)) {
      // One failure of the recovery password blocks the operator until an
      // administrator unblocks it; the block must outlive this refusal.
      session_.execute("UPDATE users SET is_active = FALSE WHERE id = ?", {user->id});
      // The blocked row is re-signed before the commit, or later loads would reject it as
      // untrusted.
      security::sign_user(session_, user->id);
      session_.commit();
      // The throttle failure is counted after the commit, since refuse throws right after.
      throttle.record_failure(key);
      refuse(kOperatorBlocked);
    }
  } else if (!security::verify_password(input.password, user->password_hash)) {
    return failed();
  }
  // Reached only after a verified credential; this clears the key's failures.
  throttle.record_success(key);

  // This commit comes before the security-code check, so an administrator without a code is
  // refused after it.
  if (admin && user->two_factor_enabled) {
    security::sign_user(session_, user->id);
    session_.commit();
    if (!has_security_code(*user)) refuse(kAdmin2faNotConfigured);
    // The challenge carries the user id as decimal text; verify_2fa reads it back with
    // token_subject_id.
    return Admin2FARequiredResponse{security::create_2fa_challenge_token(std::to_string(user->id))};
  }
  return issue_login(user->id);
}

TokenResponse AuthService::verify_2fa(std::string_view challenge_token, std::string_view code,
                                     std::string_view peer_address) {
  require_setup_finished();
  nlohmann::json claims;
  try {
    // Any failure to decode, such as a bad signature or an expired token, becomes the single
    // invalid_2fa_token refusal.
    claims = security::decode_2fa_challenge_token(challenge_token);
  } catch (const core::ServiceError&) {
    refuse(kInvalid2faToken);
  }
  auto user_id = security::token_subject_id(claims);
  std::optional<UserRecord> user;
  if (user_id) user = load_signed_user(session_, *user_id);
  // The user is checked again because the account may have been deactivated, altered or demoted
  // since the password step.
  if (!user || !user->is_active || !holds(*user, kStoreAdminRole)) refuse(kInvalid2faToken);
  if (!has_security_code(*user)) refuse(kAdmin2faNotConfigured);
  // A new challenge is one password away, so the challenge alone is no key.
  AdminCodeAttempt attempt({LoginThrottle::key(challenge_token, "challenge"),
                            LoginThrottle::key(std::to_string(user->id), peer_address)});
  // Throws on a wrong code after counting it against both keys; a right code clears both.
  attempt.check(security::verify_totp(code, *user->security_code));
  return issue_login(user->id);
}

TokenResponse AuthService::issue_login(std::int64_t user_id, const LoginOptions& options) {
  // The access time is stamped, the row re-signed and then committed, so the session read below
  // sees the stored row.
  session_.execute("UPDATE users SET last_access_at = ? WHERE id = ?", {core::utc_now(), user_id});
  security::sign_user(session_, user_id);
  session_.commit();
  UserSession user = user_session(user_id, options.session_source);
  // Overrides only the session view that is answered; the stored column is left unchanged.
  if (options.current_cash_register) user.current_cash_register = options.current_cash_register;
  std::string token = security::create_access_token(std::to_string(user_id), user.roles, options.extra_claims);
  // The lifetime is read from settings each time it is answered.
  return TokenResponse{std::move(token), core::settings().access_token_expire_minutes, std::move(user)};
}

UserSession AuthService::user_session(std::int64_t user_id, std::string_view session_source) {
  auto row = session_.query_one(R"sql(
    SELECT id, store_id, full_name, username, email, phone, is_active, password_tail, password_changed_at,
           security_code, two_factor_enabled, current_cash_register, created_at, updated_at
    FROM users WHERE id = ?)sql",
                                {user_id});
  // Only a race with a deletion can get here, so this is a plain runtime error, not a refusal.
  if (!row) throw std::runtime_error("the identified user is gone");
  UserSession s;
  s.id = row->get_int("id");
  s.store_id = row->optional_int("store_id");
  s.full_name = row->optional_text("full_name").value_or("");
  s.username = row->optional_text("username").value_or("");
  s.email = row->optional_text("email");
  s.phone = row->optional_text("phone");
  s.is_active = row->optional_bool("is_active").value_or(false);
  s.password_tail = row->optional_text("password_tail");
  s.password_changed_at = row->optional_datetime("password_changed_at");
  // The secret is stored encrypted, so it is decrypted just to show its tail.
  if (auto stored = row->optional_text("security_code"); stored && !stored->empty()) {
    std::string plain = security::decrypt_totp_secret(*stored);
    // min keeps short secrets whole: a 3-character secret shows all 3, a 32-character one shows
    // its last 5.
    s.security_code_tail = plain.substr(plain.size() - std::min<std::size_t>(plain.size(), 5));
  }
  s.two_factor_enabled = row->optional_bool("two_factor_enabled").value_or(false);
  s.current_cash_register = row->optional_text("current_cash_register");
  s.session_source = std::string(session_source);
  // Missing timestamps become a value-initialised UtcTime instead of failing.
  s.created_at = row->optional_datetime("created_at").value_or(core::UtcTime{});
  s.updated_at = row->optional_datetime("updated_at").value_or(core::UtcTime{});
  s.roles = security::load_user_roles(session_, user_id);
  return s;
}

UserSession AuthService::update_profile(std::int64_t user_id, const ProfileInput& input) {
  // Uniqueness is checked on the values that will be stored, so that " bob"
  // meets an existing "bob" here rather than at the unique constraint.
  const std::string full_name = core::strip_whitespace(input.full_name);
  const std::string username = core::strip_whitespace(input.username);
  const std::optional<std::string> email = core::strip_whitespace_or_null(input.email);
  const std::optional<std::string> phone = core::strip_whitespace_or_null(input.phone);
  // With no email, only a username clash can match; with an email, either field held by another
  // user refuses.
  auto taken = session_.scalar_int(R"sql(
    SELECT 1 FROM users WHERE id <> ? AND (username = ? OR (? IS NOT NULL AND email = ?)) LIMIT 1)sql",
                                   {user_id, username, email, email});
  if (taken) refuse(kUserOrEmailTaken);

  session_.execute("UPDATE users SET full_name = ?, username = ?, email = ?, phone = ? WHERE id = ?",
                   {full_name, username, email, phone, user_id});
  // The PIN is changed only when one is sent, and it is hashed the same way as passwords.
  if (input.pin) {
    session_.execute("UPDATE users SET pin_hash = ? WHERE id = ?", {security::hash_password(*input.pin), user_id});
  }
  // Signing after both updates covers the new name, contact details and PIN together.
  security::sign_user(session_, user_id);
  session_.commit();
  return user_session(user_id);
}

UserSession AuthService::change_password(std::int64_t user_id, std::string_view current_password,
                                              std::string_view new_password) {
  UserRecord user = load_caller(session_, user_id);
  if (!security::verify_password(current_password, user.password_hash)) refuse(kCurrentPasswordMismatch);
  // The old password tail is cleared, since it no longer matches the new password.
  session_.execute(
      "UPDATE users SET password_hash = ?, password_tail = NULL, password_changed_at = ? WHERE id = ?",
      {security::hash_password(new_password), core::utc_now(), user_id});
  security::sign_user(session_, user_id);
  session_.commit();
  return user_session(user_id);
}

UserSecurityCodeResponse AuthService::new_security_code(std::int64_t user_id, std::string_view current_password,
                                                             bool phone_session) {
  // Refused before the password check, so a phone session never reaches it.
  if (phone_session) refuse(kDesktopSessionRequired);
  UserRecord user = load_caller(session_, user_id);
  if (!security::verify_password(current_password, user.password_hash)) refuse(kCurrentPasswordMismatch);
  const std::string secret = security::generate_totp_secret();
  const std::string stored = security::encrypt_totp_secret(secret);
  // Storing a new secret also turns two-factor on straight away.
  session_.execute("UPDATE users SET security_code = ?, two_factor_enabled = TRUE WHERE id = ?", {stored, user_id});
  security::sign_user(session_, user_id);
  session_.commit();
  // The plain secret is answered only here; the QR data is built from the stored value and the
  // username.
  return UserSecurityCodeResponse{secret, security::provisioning_qr_data_uri(stored, user.username),
                                       user_session(user_id)};
}

UserSession AuthService::set_two_factor(std::int64_t user_id, bool enabled, std::string_view current_password,
                                             std::string_view code) {
  UserRecord user = load_caller(session_, user_id);
  // A wrong current password answers "Invalid credentials", unlike the mismatch text used by
  // change_password.
  if (!security::verify_password(current_password, user.password_hash)) refuse(kInvalidCredentials);
  // A code is needed to turn two-factor on, and to turn it off while it is on. Turning it off when
  // it is already off needs only the password.
  if (enabled || user.two_factor_enabled) {
    if (!has_security_code(user) || !security::verify_totp(code, *user.security_code)) refuse(kAdmin2faInvalid);
  }
  session_.execute("UPDATE users SET two_factor_enabled = ? WHERE id = ?", {enabled, user_id});
  security::sign_user(session_, user_id);
  session_.commit();
  return user_session(user_id);
}

void AuthService::authorize_admin_action(std::int64_t caller_id, std::optional<std::int64_t> store_id,
                                         std::string_view action, std::string_view code) {
  // Any other action is refused before any code is checked or counted.
  if (action != kSalesDiscountAction) refuse(kAdminActionNotSupported);
  verify_store_admin_code(session_, store_id, code, caller_id);
}

LoginThrottle& admin_code_throttle() {
  // A function-local static: one throttle for the whole process, created once on first use.
  static LoginThrottle throttle;
  return throttle;
}

void verify_store_admin_code(db::Session& session, std::optional<std::int64_t> store_id, std::string_view code,
                             std::int64_t caller_id) {
  // A missing store is refused before the throttle, so it never counts.
  if (!store_id) refuse(kAdminActionStoreRequired);
  // The constructor throws at once if this caller is still waiting.
  AdminCodeAttempt attempt({LoginThrottle::key(std::to_string(caller_id), "caller")});
  // Only rows whose signature verifies count: a row written behind the
  // program must not approve credit sales, refunds or discounts.
  std::vector<UserRecord> admins;
  // All users are loaded and filtered here, so the store, role, code and signature tests happen in
  // memory.
  for (auto& user : security::load_all_users(session)) {
    if (user.store_id == store_id && user.is_active && holds(user, kStoreAdminRole) && has_security_code(user) &&
        security::verify_user_signature(user)) {
      admins.push_back(std::move(user));
    }
  }
  // With no eligible administrator, the refusal happens before any code is checked, so nothing is
  // counted.
  if (admins.empty()) refuse(kAdmin2faNotConfigured);
  // No code at all is a missing authorisation, not a wrong guess: it does
  // not count against the caller.
  if (code.empty()) refuse(kAdmin2faInvalid);
  // A code from any qualifying administrator of the store approves the action.
  const bool right = std::any_of(admins.begin(), admins.end(),
                                 [&](const UserRecord& admin) { return security::verify_totp(code, *admin.security_code); });
  attempt.check(right);
}

std::int64_t store_admin_accepting_code(db::Session& session, std::string_view code, const std::string& throttle_key) {
  AdminCodeAttempt attempt({throttle_key});
  std::optional<std::int64_t> accepted;
  // An empty code skips the search and is then counted as a wrong code, unlike in
  // verify_store_admin_code.
  if (!code.empty()) {
    // Users of every store are searched, and the first match in load order wins.
    for (const auto& user : security::load_all_users(session)) {
      if (user.is_active && holds(user, kStoreAdminRole) && has_security_code(user) &&
          security::verify_user_signature(user) && security::verify_totp(code, *user.security_code)) {
        accepted = user.id;
        break;
      }
    }
  }
  // check throws unless an administrator was found, so the dereference below always has a value.
  attempt.check(accepted.has_value());
  return *accepted;
}

}  // namespace tikro::services
