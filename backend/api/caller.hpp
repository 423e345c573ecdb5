#pragma once
// Who is calling: the checks every protected endpoint runs on the request's
// bearer token, in this order and with these answers:
//
//   1. header `Authorization: Bearer <token>` (scheme in any letter case);
//      missing, empty or another scheme            -> 401 "Missing token"
//   2. the token decodes as an access token, `sub` is a whole number and
//      there is no `purpose` claim (a challenge token is no access token)
//                                                   -> else 401 "Invalid token"
//   3. the user exists, its row signature verifies and it is active
//                                                   -> else 401 "Inactive user"
//   4. a phone's token (`session_source` "mobile") carries the current,
//      non-empty setting "mobile_session_id"         -> else 401 "mobile_session_revoked"
//   (require_roles: the caller holds one of the roles -> else 403 "Insufficient role")
//   5. the store guard: a `store_id` that the request's path, query or body
//      record carries (not null) is the caller's own store
//                                                   -> else 403 "store_not_authorized"
//
// Step 5 is the one rule by which one store's people reach only their own
// store: every route that identifies its caller gets it, so a route reads
// `store_id` from its records only after it was checked. A route that must
// let another store through says so in its own table and identifies its
// caller with get_unguarded_user. Rows addressed by id are the services'
// part: a row of another store answers as if it did not exist.
//
// Roles always come from the database, never from the token. 401 answers
// carry `WWW-Authenticate: Bearer`. The user is read through the request's
// own session (ctx.db()).
//
//   auto caller = require_roles(ctx, {"store_admin", "operator"});
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "backend/api/router.hpp"
#include "backend/models/roles.hpp"

namespace tikro::api {

using models::kOperatorRole;
using models::kStoreAdminRole;

// The identified caller: the loaded, verified user and the token's claims.
struct CurrentUser {
  std::int64_t id = 0;
  std::optional<std::int64_t> store_id;
  std::string username;
  std::vector<std::string> roles;  // read from the database
  nlohmann::json claims;           // the decoded access token

  bool has_role(std::string_view role) const;
  // Whether the token is a paired phone's (`session_source` "mobile").
  bool mobile_session() const;
};

// Steps 1 and 2 only: the decoded claims of a valid access token.
nlohmann::json get_current_token_payload(const RequestContext& ctx);

// Steps 1 to 5.
CurrentUser get_current_user(RequestContext& ctx);

// The caller (steps 1 to 5), who must hold at least one of `roles`; else
// 403 "Insufficient role" (checked before the store).
CurrentUser require_roles(RequestContext& ctx, std::initializer_list<std::string_view> roles);

// The access rule (RouteOptions::access) of require_roles(ctx, roles): the
// same answers, given before the body is read.
AccessRule roles_rule(std::initializer_list<std::string_view> roles);
// The access rule of get_current_user: any signed-in caller.
// Before the body is read (RequestContext::admission), a token whose caller
// passed in the last second is taken as that caller without reading the
// store again; the handler's own check, in its transaction, is the one that
// counts.
AccessRule signed_in_rule();

// Steps 1 to 4 only: for a route whose file states, beside its error table,
// why it lets a request name another store (none does at present).
CurrentUser get_unguarded_user(RequestContext& ctx);

// Step 5 alone: 403 "store_not_authorized" unless every store the request's
// records name is `caller`'s.
void require_own_store(const RequestContext& ctx, const CurrentUser& caller);

// The store the caller acts for; 403 "store_not_authorized" for a caller
// that belongs to no store.
std::int64_t own_store(const CurrentUser& caller);

}  // namespace tikro::api
