/*
 * Runs assistant sign-in and chat for the process. A pending sign-in for a caller key moves
 * through a gateway challenge, a desktop Google OAuth flow and an optional verification code, and
 * ends as a session that holds a gateway token; ask then sends chat questions with that token. The
 * pending and session maps are keyed by the SHA-256 of the caller's authorization text and guarded
 * by mutex_, and each public entry first calls purge to drop expired records. Records are
 * shared_ptrs, so gateway calls and background callbacks run outside the lock and re-check that
 * the same record is still current before writing. record_matches refuses a caller whose user,
 * store, email or role differs from the record.
 */
#include "backend/services/assistant.hpp"

#include <algorithm>
#include <thread>
#include <utility>
#include <vector>

#include "backend/core/deployment.hpp"
#include "backend/core/digest.hpp"
#include "backend/core/encoding.hpp"
#include "backend/core/error.hpp"
#include "backend/core/process.hpp"
#include "backend/core/settings.hpp"
#include "backend/core/utf8.hpp"
#include "backend/services/ai_gateway.hpp"
#include "backend/services/desktop_oauth.hpp"

namespace tikro::services {

using nlohmann::json;
using core::refuse;

namespace {

// A pending sign-in lives at most five minutes, and start also caps it at the caller's login
// expiry.
constexpr std::int64_t kLongestPendingSeconds = 300;
// accept refuses an authorized gateway expiry that lies more than this far ahead.
constexpr std::int64_t kLongestSessionSeconds = 3600;
// Gateway-issued challenge, nonce, ticket and token strings must be between these byte lengths, as
// checked by gateway_text.
constexpr std::size_t kShortestGatewayText = 32;
constexpr std::size_t kLongestGatewayText = 256;
// The answer limit counts UTF-8 characters, not bytes.
constexpr std::size_t kLongestAnswer = 12'000;

std::int64_t seconds_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(core::utc_now().time_since_epoch()).count();
}

std::int64_t epoch_seconds_of(core::UtcTime time) {
  return std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch()).count();
}

// Emails are compared after whitespace stripping and UTF-8 lowercasing, so values that differ only
// in surrounding spaces or letter case compare equal.
std::string fold_email(std::string_view email) { return core::utf8_lower(core::strip_whitespace(email)); }

// True only for a string member whose byte length is within the bounds above; a missing or
// non-string member gives false.
bool gateway_text(const json& result, const char* name) {
  auto it = result.find(name);
  if (it == result.end() || !it->is_string()) return false;
  const auto size = it->get<std::string>().size();
  return size >= kShortestGatewayText && size <= kLongestGatewayText;
}

bool whole_number(const json& value) { return value.is_number_integer() || value.is_number_unsigned(); }

// Returns the counter only when it is a non-negative whole number. Booleans, floats, negatives,
// missing keys and a non-object quota all become null.
json usage_counter(const json& quota, const char* name) {
  if (!quota.is_object()) return nullptr;
  auto it = quota.find(name);
  if (it == quota.end() || it->is_boolean() || !whole_number(*it)) return nullptr;
  if (it->is_number_integer() && it->get<std::int64_t>() < 0) return nullptr;
  return *it;
}

// Only three reasons get their own message; fail blanks every other reason, which then falls
// through to the generic text.
std::string failed_message(const std::string& reason) {
  if (reason == "google_cancelled") {
    return "Google cancelo el acceso. Cierra esa pestana e inicia un nuevo intento desde TIKRO.";
  }
  if (reason == "oauth_expired") {
    return "El intento de acceso vencio. Cierra la pestana anterior e inicia uno nuevo desde TIKRO.";
  }
  if (reason == "google_certificates_unavailable") {
    return "No se pudieron descargar los certificados de Google para verificar tu identidad. Comprueba la conexion "
           "y vuelve a intentar.";
  }
  return "No se completo la autorizacion. Comprueba la cuenta Google y los permisos de la tienda.";
}

// Session reasons are handled in chat before this is reached; any reason not listed gets the
// generic unavailable text.
std::string_view chat_failure_text(const std::string& reason) {
  if (reason == "provider_model_unavailable") return kAiModelUnavailable;
  if (reason == "provider_rate_limit") return kAiProviderRateLimit;
  if (reason == "monthly_quota_exhausted") return kAiQuotaExhausted;
  if (reason == "sensitive_input") return kAiSensitiveInput;
  return kAiAnswerUnavailable;
}

struct StoreRow {
  std::string code;
  std::string name;
};

// A missing store and an inactive store both give nullopt, so callers refuse them the same way.
std::optional<StoreRow> active_store(db::Session& session, std::int64_t store_id) {
  const auto row = session.query_one("SELECT code, name, is_active FROM stores WHERE id = ?", {store_id});
  if (!row || !row->get_bool("is_active")) return std::nullopt;
  return StoreRow{row->get_text("code"), row->get_text("name")};
}

std::vector<std::string> roles_of(db::Session& session, std::int64_t user_id) {
  std::vector<std::string> roles;
  for (const auto& row : session.query(
           "SELECT r.name FROM user_roles ur JOIN roles r ON r.id = ur.role_id WHERE ur.user_id = ?", {user_id})) {
    roles.push_back(row.get_text(0));
  }
  return roles;
}

// Process-wide assistant, created lazily by process_assistant under its own mutex.
std::mutex process_assistant_mutex;
std::shared_ptr<Assistant> process_assistant_instance;

}  // namespace

// One sign-in attempt in progress. state moves from starting to verification_required or failed.
// busy stops two verify calls from using the same ticket at once. flow owns the Google listener,
// and cancel_flow stops it whenever the record is dropped.
struct Assistant::Pending {
  std::int64_t user_id = 0;
  std::int64_t store_id = 0;
  std::string store_code;
  std::string role;
  std::string email;
  std::string state = "starting";  // starting, verification_required, failed
  std::int64_t created = 0;
  std::int64_t expires = 0;
  // The desktop login's own expiry, which caps both this record and the session it may become.
  std::int64_t login_expires = 0;
  std::string challenge;
  std::unique_ptr<DesktopOAuth> flow;
  std::string google_sub;
  std::string ticket;
  bool busy = false;
  std::string failure_reason;

  void cancel_flow() {
    if (flow) flow->cancel();
  }
};

// An authorized chat session: the gateway token, its capped expiry, the turns kept for context,
// and busy, which allows one question at a time.
struct Assistant::Session {
  std::int64_t user_id = 0;
  std::int64_t store_id = 0;
  std::string email;
  std::string role;
  std::string token;
  std::int64_t expires = 0;
  json history = json::array();
  bool busy = false;
};

namespace {

// A caller without an assistant role never matches, so losing the role ends access even under the
// same key.
template <class Record>
bool record_matches(const Record& record, const AssistantCaller& caller) {
  return record.store_id == caller.store_id && record.user_id == caller.user_id && record.email == caller.email &&
         caller.role && record.role == *caller.role;
}

}  // namespace

// store_admin takes precedence over operator when a user has both; any other set of roles gives
// nullopt.
std::optional<std::string> assistant_role(const std::vector<std::string>& roles) {
  for (const char* role : {"store_admin", "operator"}) {
    if (std::find(roles.begin(), roles.end(), role) != roles.end()) return std::string(role);
  }
  return std::nullopt;
}

// Only the hex SHA-256 of the authorization value is used as the map key; the raw value is not
// kept.
std::string assistant_key(std::string_view authorization) { return core::hex_encode(core::sha256(authorization)); }

// Returns false only when the process cannot be spawned; the opener's exit result is never
// examined.
bool open_system_browser(const std::string& url) {
  try {
    auto child = std::make_shared<core::ChildProcess>(core::hidden_popen({"xdg-open", url}));
    // Reaped in the background: the browser may take its time to hand over.
    std::thread([child] { child->wait(std::chrono::minutes(2)); }).detach();
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

AssistantConfig program_assistant_config() {
  const core::Settings& settings = core::settings();
  AssistantConfig config;
  config.enabled = settings.tikro_ai_enabled;
  config.gateway_url = settings.tikro_ai_gateway_url;
  config.gateway_host = std::string(core::kAiGatewayHost);
  config.google_client_id = settings.tikro_ai_google_client_id;
  config.google_client_secret = settings.tikro_ai_google_client_secret;
  config.desktop_client_file = desktop_client_file();
  config.http = core::default_http_client();
  config.open_browser = open_system_browser;
  config.log_file = assistant_log_file();
  return config;
}

Assistant::Assistant(AssistantConfig config) : config_(std::move(config)), log_(config_.log_file) {
  // A config may supply its own read_context; otherwise the store context reader is used.
  if (!config_.read_context) config_.read_context = read_store_context;
}

// Cancels every pending Google flow. The flow callbacks hold only weak pointers to this object.
Assistant::~Assistant() {
  for (auto& [key, record] : pending_) record->cancel_flow();
}

// If the user row is missing, email stays empty, which start refuses with kAiEmailRequired.
AssistantCaller Assistant::caller(db::Session& session, std::int64_t user_id, std::int64_t store_id,
                                  const std::vector<std::string>& roles, std::string_view authorization,
                                  core::UtcTime login_expires, bool loopback) {
  AssistantCaller caller;
  caller.key = assistant_key(authorization);
  caller.user_id = user_id;
  caller.store_id = store_id;
  caller.role = assistant_role(roles);
  caller.login_expires = login_expires;
  caller.loopback = loopback;
  if (const auto row = session.query_one("SELECT email, full_name, username FROM users WHERE id = ?", {user_id})) {
    caller.email = fold_email(row->optional_text("email").value_or(""));
    caller.full_name = row->get_text("full_name");
    caller.username = row->get_text("username");
  }
  return caller;
}

void Assistant::log(std::string_view line) { log_.write(line); }

// A thrown OAuthFailure or an empty client id both count as not configured rather than as an
// error.
std::optional<DesktopClient> Assistant::desktop_client_or_none() const {
  try {
    auto client = desktop_client(config_.desktop_client_file, config_.google_client_id, config_.google_client_secret);
    if (client.id.empty()) return std::nullopt;
    return client;
  } catch (const OAuthFailure&) {
    return std::nullopt;
  }
}

bool Assistant::configured() const {
  return config_.enabled && !config_.gateway_url.empty() && desktop_client_or_none().has_value();
}

// Expired pending records have their flow cancelled before removal; expired sessions are simply
// dropped, with no gateway revoke.
void Assistant::purge() {
  std::lock_guard lock(mutex_);
  const std::int64_t now = seconds_now();
  for (auto it = pending_.begin(); it != pending_.end();) {
    if (it->second->expires <= now) {
      it->second->cancel_flow();
      it = pending_.erase(it);
    } else {
      ++it;
    }
  }
  std::erase_if(sessions_, [now](const auto& entry) { return entry.second->expires <= now; });
}

// Erases the entry only while it still holds this exact record, so a newer start for the same key
// is left untouched.
void Assistant::drop_pending(const std::string& key, const std::shared_ptr<Pending>& record) {
  std::lock_guard lock(mutex_);
  auto it = pending_.find(key);
  if (it != pending_.end() && it->second == record) {
    record->cancel_flow();
    pending_.erase(it);
  }
}

std::size_t Assistant::pending_count() {
  std::lock_guard lock(mutex_);
  return pending_.size();
}

std::size_t Assistant::session_count() {
  std::lock_guard lock(mutex_);
  return sessions_.size();
}

// A stored session for a different identity is erased, while a pending record that does not match
// is only ignored.
json Assistant::status(const AssistantCaller& caller) {
  purge();
  std::shared_ptr<Session> session;
  std::shared_ptr<Pending> pending;
  {
    std::lock_guard lock(mutex_);
    if (auto it = sessions_.find(caller.key); it != sessions_.end()) {
      if (record_matches(*it->second, caller)) {
        session = it->second;
      } else {
        sessions_.erase(it);
      }
    }
    if (auto it = pending_.find(caller.key); it != pending_.end() && record_matches(*it->second, caller)) {
      pending = it->second;
    }
  }
  if (!configured()) {
    return {{"state", "pending_configuration"},
            {"message", "Google y la autorizacion central de Nimbral aun no estan habilitados."}};
  }
  // Each status call confirms the session with the gateway outside the lock, and a gateway failure
  // counts as not authorized.
  if (session) {
    std::string token, role;
    {
      std::lock_guard lock(mutex_);
      token = session->token;
      role = session->role;
    }
    json result;
    try {
      result = AiGateway(config_.gateway_url, config_.gateway_host, config_.http).status(token);
    } catch (const GatewayFailure&) {
      result = json::object();
    }
    const auto authorized = result.find("authorized");
    const auto granted_role = result.find("role");
    // Confirmed only when the gateway says authorized is true and grants exactly the local role,
    // so a role change on either side ends the session.
    const bool confirmed = authorized != result.end() && authorized->is_boolean() && authorized->get<bool>() &&
                           granted_role != result.end() && granted_role->is_string() && *granted_role == role;
    std::lock_guard lock(mutex_);
    auto it = sessions_.find(caller.key);
    // The map may have changed during the gateway call, so only the same session object still
    // counts as current.
    const bool current = it != sessions_.end() && it->second == session;
    if (!confirmed) {
      if (current) sessions_.erase(it);
      refuse(kAiNotAuthorized);
    }
    // A session that was closed or replaced during confirmation reports ended instead of
    // connected.
    if (!current) refuse(kAiSessionEnded);
    return {{"state", "connected"},
            {"message", ""},
            {"email", session->email},
            {"role", session->role},
            {"messages", session->history},
            {"quota", result.contains("quota") ? result["quota"] : json(nullptr)}};
  }
  // Pending states are reported only when there is no session.
  std::lock_guard lock(mutex_);
  if (pending && pending->state == "verification_required") {
    return {{"state", "verification_required"},
            {"message", "Escribe el codigo enviado al contacto previamente autorizado de la tienda."}};
  }
  if (pending && pending->state == "failed") {
    return {{"state", "sign_in"}, {"failed", true}, {"message", failed_message(pending->failure_reason)}};
  }
  return {{"state", "sign_in"}, {"message", "Continua con tu cuenta Google autorizada."}};
}

// Built on status, so it also re-confirms the session and refuses in the same cases; missing or
// malformed quota counters come back as null.
json Assistant::usage(const AssistantCaller& caller) {
  const json status_answer = status(caller);
  const json quota = status_answer.contains("quota") ? status_answer["quota"] : json(nullptr);
  json period = nullptr;
  if (quota.is_object() && quota.contains("period")) period = quota["period"];
  return {{"state", status_answer["state"]},
          {"scope", "store"},
          {"period", period},
          {"tokens_used", usage_counter(quota, "tokens_used")},
          {"queries_used", usage_counter(quota, "used")},
          {"queries_limit", usage_counter(quota, "limit")}};
}

json Assistant::start(const std::shared_ptr<db::Engine>& engine, const AssistantCaller& caller, bool consent) {
  purge();
  // The checks run in a fixed order: configuration, loopback, consent, email, then store and role.
  if (!configured()) refuse(kAiNotAuthorized);
  if (!caller.loopback) refuse(kAiLocalOnly);
  if (!consent) refuse(kAiConsentRequired);
  if (caller.email.empty()) refuse(kAiEmailRequired);
  std::optional<StoreRow> store;
  {
    db::Session session(engine, db::Intent::kRead);
    store = active_store(session, caller.store_id);
  }
  if (!store || !caller.role) refuse(kAiStoreNotAuthorized);

  auto record = std::make_shared<Pending>();
  {
    std::lock_guard lock(mutex_);
    const std::int64_t now = seconds_now();
    auto existing = pending_.find(caller.key);
    // Another start for the same key within kAiSecondsBetweenStarts of the previous one is refused
    // with that wait.
    if (existing != pending_.end() && now - existing->second->created < kAiSecondsBetweenStarts) {
      refuse(kAiStartTooSoon, {.retry_after_seconds = kAiSecondsBetweenStarts});
    }
    // The cap counts the pending sign-ins of every caller, including the one about to be replaced.
    if (pending_.size() >= static_cast<std::size_t>(kAiMostPendingSignIns)) refuse(kAiTooManyPending);
    // The older attempt for this key is cancelled here and then overwritten below.
    if (existing != pending_.end()) existing->second->cancel_flow();
    record->user_id = caller.user_id;
    record->store_id = caller.store_id;
    record->store_code = store->code;
    record->role = *caller.role;
    record->email = caller.email;
    record->created = now;
    record->login_expires = epoch_seconds_of(caller.login_expires);
    // For example, with now at 1000 and the login expiring at 1120, expires is 1120 rather than
    // 1300.
    record->expires = std::min(now + kLongestPendingSeconds, record->login_expires);
    pending_[caller.key] = record;
  }

  std::string stage = "nimbra_challenge";
  try {
    const AiGateway gateway(config_.gateway_url, config_.gateway_host, config_.http);
    // This gateway call runs without the lock. The record is already stored, so a concurrent
    // status reports sign_in in the meantime.
    const json challenge = gateway.begin(record->store_code, record->user_id, record->email);
    if (!gateway_text(challenge, "challenge") || !gateway_text(challenge, "nonce")) {
      throw GatewayFailure("invalid_challenge");
    }
    {
      std::lock_guard lock(mutex_);
      record->challenge = challenge["challenge"].get<std::string>();
    }

    stage = "local_listener";
    const auto client = desktop_client(config_.desktop_client_file, config_.google_client_id,
                                       config_.google_client_secret);
    DesktopOAuthOptions options;
    options.client_id = client.id;
    options.client_secret = client.secret;
    options.nonce = challenge["nonce"].get<std::string>();
    // The listener lives only as long as the pending record has left, for example 300 seconds on a
    // fresh start.
    options.time_to_live = std::chrono::seconds(record->expires - seconds_now());
    options.endpoints = config_.google;
    options.http = config_.http;
    options.open_browser = config_.open_browser;
    // The callbacks capture weak pointers, so after the record is dropped or the assistant is
    // destroyed, a completion fails as cancelled and a failure is ignored.
    std::weak_ptr<Assistant> self = weak_from_this();
    std::weak_ptr<Pending> weak_record = record;
    const std::string key = caller.key;
    options.on_complete = [self, engine, key, weak_record](const std::string& id_token, const GoogleIdentity& identity) {
      auto assistant = self.lock();
      auto pending = weak_record.lock();
      if (!assistant || !pending) throw OAuthFailure("cancelled");
      assistant->complete(engine, key, pending, id_token, identity);
    };
    options.on_failure = [self, key, weak_record](const std::string& reason) {
      auto assistant = self.lock();
      auto pending = weak_record.lock();
      if (assistant && pending) assistant->fail(key, pending, reason);
    };
    options.log = [self](const std::string& line) {
      if (auto assistant = self.lock()) assistant->log(line);
    };
    auto flow = std::make_unique<DesktopOAuth>(std::move(options));

    // Re-checks under the lock that no close or newer start replaced the record while the client
    // and listener were being prepared; a flow that never started is closed instead of cancelled.
    std::lock_guard lock(mutex_);
    auto it = pending_.find(caller.key);
    if (it == pending_.end() || it->second != record) {
      flow->close_unstarted();
      throw OAuthFailure("cancelled");
    }
    // The flow is attached to the record before it starts, so cancel_flow can reach it from that
    // point on.
    record->flow = std::move(flow);
    stage = "system_browser";
    record->flow->start();
    log("TIKRO AI: central challenge ready; Google browser requested");
  } catch (const std::exception& error) {
    std::string type = "unexpected";
    std::string reason;
    std::optional<int> retry_after;
    if (const auto* gateway = dynamic_cast<const GatewayFailure*>(&error)) {
      type = "GatewayFailure";
      reason = gateway->reason();
      retry_after = gateway->retry_after_seconds();
    } else if (const auto* oauth = dynamic_cast<const OAuthFailure*>(&error)) {
      type = "OAuthFailure";
      reason = oauth->reason();
    }
    log("TIKRO AI start failed: stage=" + stage + " type=" + type);
    drop_pending(caller.key, record);
    // Refusals are chosen in order: an unavailable browser first, then any listener-stage failure,
    // then a gateway retry wait, and otherwise not authorized.
    if (reason == "browser_unavailable") refuse(kAiBrowserUnavailable);
    if (stage == "local_listener") refuse(kAiListenerUnavailable);
    if (retry_after) refuse(kAiRateLimited, {.retry_after_seconds = *retry_after});
    refuse(kAiNotAuthorized);
  }
  // Reports the remaining lifetime, never below zero.
  return {{"started", true}, {"expires_in", std::max<std::int64_t>(0, record->expires - seconds_now())}};
}

// Runs from the OAuth completion callback. The local user must still be active, hold the same
// assistant role and belong to the same store, and must have the same folded email as both the
// record and the Google identity; otherwise local_identity_changed goes back to the flow.
void Assistant::complete(const std::shared_ptr<db::Engine>& engine, const std::string& key,
                         const std::shared_ptr<Pending>& record, const std::string& id_token,
                         const GoogleIdentity& identity) {
  {
    db::Session session(engine, db::Intent::kRead);
    const auto user = session.query_one("SELECT store_id, email, is_active FROM users WHERE id = ?", {record->user_id});
    const auto role = user ? assistant_role(roles_of(session, record->user_id)) : std::nullopt;
    const bool same = user && user->get_bool("is_active") && role && *role == record->role &&
                      !user->is_null("store_id") && user->get_int("store_id") == record->store_id &&
                      fold_email(user->optional_text("email").value_or("")) == record->email &&
                      fold_email(identity.email) == record->email;
    if (!same) throw OAuthFailure("local_identity_changed");
  }
  std::string challenge;
  {
    std::lock_guard lock(mutex_);
    auto it = pending_.find(key);
    // A closed, replaced or expired attempt stops before the ID token is sent to the gateway.
    if (it == pending_.end() || it->second != record || record->expires <= seconds_now()) {
      throw OAuthFailure("cancelled");
    }
    // google_sub is stored so that accept can require the gateway to report the same subject.
    record->google_sub = identity.sub;
    challenge = record->challenge;
  }
  const json result = AiGateway(config_.gateway_url, config_.gateway_host, config_.http).exchange(challenge, id_token);
  accept(key, record, result);
}

// Shared by complete and verify. It decides under the lock, then revokes and throws outside it. A
// token issued for a record that is no longer current is still sent back for revocation.
void Assistant::accept(const std::string& key, const std::shared_ptr<Pending>& record, const json& result) {
  std::optional<std::string> revoke;
  std::optional<std::string> failure;
  {
    std::lock_guard lock(mutex_);
    const std::int64_t now = seconds_now();
    auto it = pending_.find(key);
    const bool current = it != pending_.end() && it->second == record && record->expires > now;
    const auto state = result.find("state");
    const std::string state_text = state != result.end() && state->is_string() ? state->get<std::string>() : "";
    if (!current) {
      if (gateway_text(result, "access_token")) revoke = result["access_token"].get<std::string>();
      failure = "cancelled";
    } else if (state_text == "verification_required") {
      if (!gateway_text(result, "ticket")) {
        failure = "invalid_verification_ticket";
      } else {
        record->state = "verification_required";
        record->ticket = result["ticket"].get<std::string>();
        record->busy = false;
      }
    } else if (state_text == "authorized") {
      const auto expires_at = result.find("expires_at");
      const auto same_text = [&](const char* name, const std::string& expected) {
        auto member = result.find(name);
        return member != result.end() && member->is_string() && member->get<std::string>() == expected;
      };
      const auto user_id = result.find("tikro_user_id");
      // Every claim must echo this attempt. For example, with now at 1000, expires_at 4500 passes
      // and 4601 is refused, and the store code, user id, role and Google subject must equal what
      // the attempt started with.
      const bool valid =
          gateway_text(result, "access_token") && expires_at != result.end() && expires_at->is_number() &&
          expires_at->get<double>() > static_cast<double>(now) &&
          expires_at->get<double>() <= static_cast<double>(now + kLongestSessionSeconds) &&
          same_text("store_code", record->store_code) && user_id != result.end() && whole_number(*user_id) &&
          user_id->get<std::int64_t>() == record->user_id && same_text("role", record->role) &&
          same_text("google_sub", record->google_sub);
      if (!valid) {
        // A token the session will never use goes back to the gateway.
        if (gateway_text(result, "access_token")) revoke = result["access_token"].get<std::string>();
        failure = "invalid_nimbra_identity";
      } else {
        auto session = std::make_shared<Session>();
        session->user_id = record->user_id;
        session->store_id = record->store_id;
        session->email = record->email;
        session->role = record->role;
        session->token = result["access_token"].get<std::string>();
        // The session expires at the earlier of the gateway expiry and the desktop login expiry.
        session->expires = std::min(static_cast<std::int64_t>(expires_at->get<double>()), record->login_expires);
        sessions_[key] = session;
        // Once the pending entry is erased, the session is the only record left for this key.
        pending_.erase(it);
      }
    } else {
      // Any other state, including a missing one, counts as a denial.
      failure = "nimbra_denied";
    }
  }
  if (revoke) {
    try {
      AiGateway(config_.gateway_url, config_.gateway_host, config_.http).revoke(*revoke);
    } catch (const GatewayFailure&) {
      // The gateway lets the token expire by itself.
    }
  }
  // Throwing only after the lock is released lets the OAuth flow or verify receive the reason.
  if (failure) throw OAuthFailure(*failure);
}

// Only the record that is still current for this key is marked failed; it stays in pending_ until
// it expires, so status can show its message.
void Assistant::fail(const std::string& key, const std::shared_ptr<Pending>& record, const std::string& reason) {
  log("TIKRO AI callback failed (no credentials logged)");
  std::lock_guard lock(mutex_);
  auto it = pending_.find(key);
  if (it == pending_.end() || it->second != record) return;
  record->state = "failed";
  const bool kept =
      reason == "oauth_expired" || reason == "google_cancelled" || reason == "google_certificates_unavailable";
  // Other reasons are blanked, so status shows only the generic text for them.
  record->failure_reason = kept ? reason : "";
}

json Assistant::verify(const AssistantCaller& caller, const std::string& code) {
  purge();
  std::shared_ptr<Pending> record;
  std::string ticket;
  {
    std::lock_guard lock(mutex_);
    auto it = pending_.find(caller.key);
    if (it == pending_.end() || !record_matches(*it->second, caller) || it->second->state != "verification_required" ||
        it->second->busy) {
      refuse(kAiNoPendingLink);
    }
    record = it->second;
    record->busy = true;
    ticket = record->ticket;
  }
  bool verified = false;
  try {
    const json result = AiGateway(config_.gateway_url, config_.gateway_host, config_.http).verify(ticket, code);
    accept(caller.key, record, result);
    verified = true;
  } catch (const GatewayFailure&) {
  } catch (const OAuthFailure&) {
  }
  {
    std::lock_guard lock(mutex_);
    record->busy = false;
  }
  // A wrong code, a gateway failure and an identity failure all give the same refusal. The pending
  // record stays in place, so another code can be tried until it expires.
  if (!verified) refuse(kAiCodeRefused);
  return {{"verified", true}};
}

// Local records are removed first, so the key is signed out even if the gateway revoke then fails;
// central_revocation_confirmed reports that outcome. With no session stored, the answer still says
// confirmed.
json Assistant::close(const AssistantCaller& caller) {
  purge();
  std::shared_ptr<Session> session;
  {
    std::lock_guard lock(mutex_);
    if (auto it = sessions_.find(caller.key); it != sessions_.end()) {
      session = it->second;
      sessions_.erase(it);
    }
    if (auto it = pending_.find(caller.key); it != pending_.end()) {
      it->second->cancel_flow();
      pending_.erase(it);
    }
  }
  bool confirmed = true;
  if (session) {
    try {
      AiGateway(config_.gateway_url, config_.gateway_host, config_.http).revoke(session->token);
    } catch (const GatewayFailure&) {
      confirmed = false;
    }
  }
  return {{"closed", true}, {"central_revocation_confirmed", confirmed}};
}

// One question per session at a time: busy is set under the lock, and ClearBusy clears it on every
// exit, including refusals thrown from chat.
json Assistant::ask(const std::shared_ptr<db::Engine>& engine, const AssistantCaller& caller,
                    const std::string& message) {
  if (!configured()) refuse(kAiNotAuthorized);
  std::shared_ptr<Session> session;
  {
    std::lock_guard lock(mutex_);
    purge();
    auto it = sessions_.find(caller.key);
    if (it == sessions_.end() || !record_matches(*it->second, caller)) {
      if (it != sessions_.end()) sessions_.erase(it);
      refuse(kAiSignInRequired);
    }
    if (it->second->busy) refuse(kAiBusy);
    session = it->second;
    session->busy = true;
  }
  struct ClearBusy {
    Assistant& assistant;
    std::shared_ptr<Session> session;
    ~ClearBusy() {
      std::lock_guard lock(assistant.mutex_);
      session->busy = false;
    }
  } clear_busy{*this, session};
  return chat(engine, caller, session, message);
}

// A question takes one or two gateway calls. /messages.php either answers directly or asks for a
// tool read; in that case local store data is read and sent to /complete.php under the same
// request_id.
json Assistant::chat(const std::shared_ptr<db::Engine>& engine, const AssistantCaller& caller,
                     const std::shared_ptr<Session>& session, const std::string& message) {
  const std::string request_id = core::hex_encode(core::random_bytes(16));
  std::optional<StoreRow> store;
  {
    db::Session db(engine, db::Intent::kRead);
    store = active_store(db, caller.store_id);
  }
  if (!store) refuse(kAiStoreNotAuthorized);

  std::string token, role;
  json history = json::array();
  {
    std::lock_guard lock(mutex_);
    token = session->token;
    role = session->role;
    const auto& turns = session->history;
    // Sends only the last kAiHistorySent turns, each cut to 1000 UTF-8 characters; for example,
    // with 10 stored turns and a limit of 6, turns 4 through 9 are sent.
    const std::size_t first = turns.size() > kAiHistorySent ? turns.size() - kAiHistorySent : 0;
    for (std::size_t i = first; i < turns.size(); ++i) {
      history.push_back({{"role", turns[i]["role"]},
                         {"content", core::utf8_prefix(turns[i]["content"].get<std::string>(), 1000)}});
    }
  }
  const json speaker{{"name", core::utf8_prefix(caller.full_name, 160)},
                     {"username", core::utf8_prefix(caller.username, 80)},
                     {"role", role},
                     {"store_name", core::utf8_prefix(store->name, 160)}};
  // Refuses if the session was closed, replaced or expired during the slow steps; it runs before
  // the second gateway call and again before the answer is stored.
  const auto still_current = [&] {
    std::lock_guard lock(mutex_);
    auto it = sessions_.find(caller.key);
    if (it == sessions_.end() || it->second != session || session->expires <= seconds_now()) refuse(kAiSessionEnded);
  };

  json result;
  try {
    const AiGateway gateway(config_.gateway_url, config_.gateway_host, config_.http);
    result = gateway.call("/messages.php",
                          {{"message", message}, {"request_id", request_id}, {"history", history}, {"speaker", speaker}},
                          token);
    if (result.value("state", json()) == "tool_required") {
      // The tool request must echo the request_id generated for this question.
      if (result.value("request_id", json()) != request_id) throw AssistantValueError("tool_request_mismatch");
      const AssistantIntent intent = assistant_intent(json{{"topic", result.value("topic", json())},
                                                           {"period", result.value("period", json())},
                                                           {"query", result.value("query", json())},
                                                           {"quantity", result.value("quantity", json())},
                                                           {"unit", result.value("unit", json())}});
      static const std::vector<std::string_view> kReadable{"cash",    "sales",    "finance", "product",
                                                           "summary", "expenses", "inventory"};
      // Only these topics are read locally, and operators are further limited to product and
      // inventory.
      if (std::find(kReadable.begin(), kReadable.end(), intent.topic) == kReadable.end()) {
        throw AssistantValueError("unsupported_tool");
      }
      if (role == "operator" && intent.topic != "product" && intent.topic != "inventory") refuse(kAiAdminOnly);
      json context;
      {
        db::Session db(engine, db::Intent::kRead);
        context = config_.read_context(db, caller.store_id, intent, role, core::utc_now());
      }
      // Context data in any currency other than COP is not sent on.
      if (context.value("moneda", "") != "COP") throw AssistantValueError("unsupported_currency");
      const json payload = safe_payload(intent, context);
      still_current();
      result = gateway.call("/complete.php",
                            {{"request_id", result["request_id"]},
                             {"data", payload},
                             {"message", message},
                             {"history", history},
                             {"speaker", speaker}},
                            token);
    }
    const auto answer = result.find("answer");
    if (answer == result.end() || !answer->is_string() || answer->get<std::string>().empty() ||
        core::utf8_length(answer->get<std::string>()) > kLongestAnswer) {
      throw AssistantValueError("invalid_answer");
    }
  } catch (const GatewayFailure& failure) {
    const std::string& reason = failure.reason();
    // The log gets either a known chat reason or a generic label, never the raw reason.
    log("TIKRO AI query failed: reason=" + (is_chat_gateway_reason(reason) ? reason : std::string("service_unavailable")));
    // Gateway session reasons drop this exact session and ask for a new sign-in; other reasons are
    // mapped to user text.
    if (reason == "session_expired" || reason == "session_invalid") {
      std::lock_guard lock(mutex_);
      if (auto it = sessions_.find(caller.key); it != sessions_.end() && it->second == session) sessions_.erase(it);
      refuse(kAiSessionExpired);
    }
    refuse(chat_failure_text(reason));
  } catch (const AssistantValueError&) {
    log("TIKRO AI query failed: reason=service_unavailable");
    refuse(kAiAnswerUnavailable);
  } catch (const json::exception&) {
    log("TIKRO AI query failed: reason=service_unavailable");
    refuse(kAiAnswerUnavailable);
  }

  // History grows only after a valid answer, and only while the session is still current. Both
  // turns are appended, then the oldest are dropped until kAiHistoryKept remain.
  std::lock_guard lock(mutex_);
  still_current();
  const std::string answer = result["answer"].get<std::string>();
  session->history.push_back({{"role", "user"}, {"content", message}});
  session->history.push_back({{"role", "assistant"}, {"content", answer}});
  while (session->history.size() > kAiHistoryKept) session->history.erase(session->history.begin());
  return {{"answer", answer}, {"quota", result.contains("quota") ? result["quota"] : json(nullptr)}};
}

// Created on first use from the program settings. Holding it in a shared_ptr is what lets start
// obtain weak_from_this.
std::shared_ptr<Assistant> process_assistant() {
  std::lock_guard lock(process_assistant_mutex);
  if (!process_assistant_instance) process_assistant_instance = std::make_shared<Assistant>(program_assistant_config());
  return process_assistant_instance;
}

// Replaces the process-wide instance, so later process_assistant calls return it.
void set_process_assistant_for_tests(std::shared_ptr<Assistant> assistant) {
  std::lock_guard lock(process_assistant_mutex);
  process_assistant_instance = std::move(assistant);
}

}  // namespace tikro::services
