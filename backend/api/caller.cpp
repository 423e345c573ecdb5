/*
 * Identifies the caller of a request from its bearer token and enforces role and store rules.
 * Token parsing and claim checks yield the claims. load_caller then reads and verifies the user
 * through the request's session and checks whether a phone session has been revoked.
 * get_unguarded_user adds a process-wide one-second cache used only during admission.
 * require_own_store compares the store_id values found in the path, query and body records. The
 * public functions chain these checks in order, and each failure throws HttpError.
 */
#include "backend/api/caller.hpp"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <unordered_map>

#include "backend/core/ascii.hpp"
#include "backend/core/encoding.hpp"
#include "backend/core/error.hpp"
#include "backend/security/tokens.hpp"
#include "backend/security/user_store.hpp"
#include "backend/services/mobile_session.hpp"
#include "backend/services/store_access.hpp"

namespace tikro::api {
namespace {

// Every 401 raised in this file goes through here, so all of them carry the Bearer challenge
// header.
[[noreturn]] void unauthorized(const char* detail) {
  throw HttpError(401, detail, {{"WWW-Authenticate", "Bearer"}});
}

// The token of an "Authorization: Bearer <token>" header; empty when absent.
std::string bearer_token(const HttpRequest& request) {
  // header() returns an empty string when the header is absent, which the first search turns into
  // "no token".
  const std::string header = request.header("Authorization");
  auto begin = header.find_first_not_of(" \t");
  if (begin == std::string::npos) return {};
  auto end_of_scheme = header.find_first_of(" \t", begin);
  // The scheme must be followed by whitespace. "Bearer" alone, with no token, yields empty.
  if (end_of_scheme == std::string::npos) return {};
  if (core::ascii_lower(std::string_view(header).substr(begin, end_of_scheme - begin)) != "bearer") return {};
  auto token_begin = header.find_first_not_of(" \t", end_of_scheme);
  if (token_begin == std::string::npos) return {};
  auto token_end = header.find_last_not_of(" \t");
  // For "  bearer  abc  ", the scheme compares equal after lowercasing and the token is "abc" with
  // both ends trimmed. Inner whitespace is kept, so "Bearer a b" gives "a b".
  return header.substr(token_begin, token_end - token_begin + 1);
}

std::string text_claim(const nlohmann::json& claims, const char* name) {
  auto it = claims.find(name);
  // A missing or non-string claim reads as an empty string, so mobile_session() is false for it.
  return it != claims.end() && it->is_string() ? it->get<std::string>() : std::string();
}

[[noreturn]] void store_not_authorized() {
  throw HttpError(403, std::string(services::kStoreNotAuthorizedCode));
}

// The store a record names, when it declares `store_id` and it was not null.
std::optional<std::int64_t> named_store(const Record& record) {
  const auto& values = record.values();
  auto it = values.find("store_id");
  // A store_id that is absent, null or not an integer names no store, and the guard skips it.
  if (it == values.end() || !it->is_number_integer()) return std::nullopt;
  return it->get<std::int64_t>();
}

// Callers that passed an access rule in the last second, by their token.
// Only the look before the body is read uses it, to spare a second reading
// of the same user for each request of a busy counter; every handler still
// identifies its caller itself, in its own transaction, so a user disabled a
// moment ago is refused there.
class AdmittedCallers {
 public:
  std::optional<CurrentUser> find(const std::string& token) {
    std::lock_guard lock(mutex_);
    auto it = callers_.find(token);
    if (it == callers_.end()) return std::nullopt;
    // Expired entries are removed only when they are looked up.
    if (Clock::now() >= it->second.until) {
      callers_.erase(it);
      return std::nullopt;
    }
    return it->second.caller;
  }

  void keep(const std::string& token, const CurrentUser& caller) {
    std::lock_guard lock(mutex_);
    // At 256 entries the whole map is dropped rather than one entry evicted, which bounds memory
    // at the cost of refilling it.
    if (callers_.size() >= kMostCallers) callers_.clear();
    // Admitting the same token again replaces its entry and restarts its one-second window.
    callers_.insert_or_assign(token, Entry{caller, Clock::now() + kKeptFor});
  }

 private:
  using Clock = std::chrono::steady_clock;
  static constexpr auto kKeptFor = std::chrono::seconds(1);
  static constexpr std::size_t kMostCallers = 256;
  struct Entry {
    CurrentUser caller;
    Clock::time_point until;
  };
  std::mutex mutex_;
  std::unordered_map<std::string, Entry> callers_;
};

AdmittedCallers& admitted_callers() {
  // A function-local static is initialised once, even under concurrent first calls, and all
  // requests share it.
  static AdmittedCallers callers;
  return callers;
}

CurrentUser load_caller(RequestContext& ctx) {
  // The claims are checked first, so a missing or invalid token is refused before any database
  // read. token_subject_id is known to hold a value here because get_current_token_payload refuses
  // tokens without one.
  nlohmann::json claims = get_current_token_payload(ctx);
  auto& session = ctx.db();
  auto user = security::load_user(session, *security::token_subject_id(claims));
  // A missing user, a failed row signature and an inactive flag all give the same answer, which
  // hides which check failed.
  if (!user || !security::verify_user_signature(*user) || !user->is_active) unauthorized("Inactive user");

  CurrentUser caller{user->id, user->store_id, user->username, user->roles, std::move(claims)};
  if (caller.mobile_session()) {
    const std::string active = services::read_mobile_session_id(session);
    // An empty stored id means no phone is paired, so every phone token is refused.
    if (active.empty() || !core::constant_time_equals(active, text_claim(caller.claims, "mobile_session_id"))) {
      unauthorized("mobile_session_revoked");
    }
  }
  return caller;
}

}  // namespace

bool CurrentUser::has_role(std::string_view role) const {
  // Roles match exactly, including letter case.
  return std::find(roles.begin(), roles.end(), role) != roles.end();
}

bool CurrentUser::mobile_session() const { return text_claim(claims, "session_source") == "mobile"; }

nlohmann::json get_current_token_payload(const RequestContext& ctx) {
  const std::string token = bearer_token(ctx.request());
  if (token.empty()) unauthorized("Missing token");
  nlohmann::json claims;
  try {
    claims = security::decode_access_token(token);
  } catch (const core::ServiceError&) {
    unauthorized("Invalid token");
  }
  // A decoded token is still refused without a numeric subject or when it carries a purpose claim.
  if (!security::token_subject_id(claims) || claims.contains("purpose")) unauthorized("Invalid token");
  return claims;
}

CurrentUser get_unguarded_user(RequestContext& ctx) {
  // Outside admission, the cache is neither read nor filled, so handlers always read the user in
  // their own transaction.
  if (!ctx.admission()) return load_caller(ctx);
  const std::string token = bearer_token(ctx.request());
  if (!token.empty()) {
    if (auto kept = admitted_callers().find(token)) return std::move(*kept);
  }
  CurrentUser caller = load_caller(ctx);
  // An empty token never reaches this line, because load_caller throws "Missing token" first. The
  // cache therefore never holds an empty key.
  admitted_callers().keep(token, caller);
  return caller;
}

void require_own_store(const RequestContext& ctx, const CurrentUser& caller) {
  // The body record is consulted only when the request has one; the nullptr placeholder is
  // skipped.
  for (const Record* record : {&ctx.path(), &ctx.query(), ctx.has_body() ? &ctx.body() : nullptr}) {
    if (record == nullptr) continue;
    // The optional values compare as a whole. A caller of store 3 whose query names store_id 4 is
    // refused, and so is a caller with no store whose request names any store.
    if (auto store = named_store(*record); store && store != caller.store_id) store_not_authorized();
  }
}

std::int64_t own_store(const CurrentUser& caller) {
  if (!caller.store_id) store_not_authorized();
  return *caller.store_id;
}

CurrentUser get_current_user(RequestContext& ctx) {
  CurrentUser caller = get_unguarded_user(ctx);
  require_own_store(ctx, caller);
  return caller;
}

namespace {

// The role is checked before the store, so a caller without the role learns
// nothing about stores.
template <class Roles>
CurrentUser caller_with_one_of(RequestContext& ctx, const Roles& roles) {
  CurrentUser caller = get_unguarded_user(ctx);
  bool allowed = false;
  // Holding any one of the listed roles is enough.
  for (const auto& role : roles) allowed = allowed || caller.has_role(role);
  if (!allowed) throw HttpError(403, "Insufficient role");
  require_own_store(ctx, caller);
  return caller;
}

}  // namespace

CurrentUser require_roles(RequestContext& ctx, std::initializer_list<std::string_view> roles) {
  return caller_with_one_of(ctx, roles);
}

AccessRule roles_rule(std::initializer_list<std::string_view> roles) {
  // The roles are copied into a vector because the initializer_list's storage ends with this call,
  // while the rule is kept and run later.
  return [wanted = std::vector<std::string>(roles.begin(), roles.end())](RequestContext& ctx) {
    caller_with_one_of(ctx, wanted);
  };
}

AccessRule signed_in_rule() {
  // The returned caller is discarded; the rule only needs the check to throw or not.
  return [](RequestContext& ctx) { get_current_user(ctx); };
}

}  // namespace tikro::api
