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

// Steps 1 to 4.
CurrentUser get_current_user(RequestContext& ctx);

// The caller (steps 1 to 4), who must hold at least one of `roles`; else
// 403 "Insufficient role".
CurrentUser require_roles(RequestContext& ctx, std::initializer_list<std::string_view> roles);

// The access rule (RouteOptions::access) of require_roles(ctx, roles): the
// same answers, given before the body is read.
AccessRule roles_rule(std::initializer_list<std::string_view> roles);
// The access rule of get_current_user: any signed-in caller.
AccessRule signed_in_rule();

}  // namespace tikro::api
