// Routes under /api/auth: login and its second step (open), and the
// signed-in user's own account (any identified caller; the two-factor
// switch for administrators only).
#include <memory>

#include <nlohmann/json.hpp>

#include "backend/api/caller.hpp"
#include "backend/api/routes/routes.hpp"
#include "backend/schemas/auth.hpp"
#include "backend/services/auth_service.hpp"

namespace tikro::api {
namespace {

// Service error codes of this prefix and their HTTP statuses.
const ErrorStatusTable kAuthErrors{
    {std::string(services::kPosApiDisabled), 403},
    {std::string(services::kAdmin2faNotConfigured), 403},
    {std::string(services::kInvalidCredentials), 401},
    {std::string(services::kOperatorBlocked), 403},
    {std::string(services::kInvalid2faToken), 401},
    {std::string(services::kAdmin2faInvalid), 401},
    {std::string(services::kAdminActionStoreRequired), 403},
    {std::string(services::kAdminActionNotSupported), 400},
    {std::string(services::kUserOrEmailTaken), 409},
    {std::string(services::kCurrentPasswordMismatch), 400},
    {std::string(services::kDesktopSessionRequired), 403},
    {"invalid_token", 401},  // a challenge token that does not decode
    {"secret_decryption_failed", 500},
};

// The second step of a login answers 401 where the first answers 403.
const ErrorStatusTable kSecondStepErrors{
    {std::string(services::kAdmin2faNotConfigured), 401},
};

// The /me, profile, password and two-factor routes answer through this helper, so all four return
// the same serialized UserSession shape.
HttpResponse session_answer(const services::UserSession& session) { return HttpResponse::json(to_json(session)); }

}  // namespace

// The group has no access rule, so the two login routes are open before the body is read. Routes
// that need a signed-in caller name their own rule.
void register_auth_routes(Router& router) {
  auto routes = router.group("/api/auth", kAuthErrors);
  // One throttle for the life of the router (the server process).
  auto throttle = std::make_shared<services::LoginThrottle>();

  // The lambda captures the shared_ptr by value, so every copy of the handler uses one throttle
  // whose state persists across requests.
  routes.post(
      "/login",
      [throttle](RequestContext& ctx) {
        const Record& body = ctx.body();
        services::LoginInput input{body.string("username"), body.string("password"), body.string("auth_mode"),
                                   ctx.request().remote_addr};
        auto outcome = services::AuthService(ctx.db()).login(input, *throttle);
        // login returns a std::variant. Whichever alternative it holds is serialized by its own
        // to_json and answered with the same json response.
        return std::visit([](const auto& answer) { return HttpResponse::json(to_json(answer)); }, outcome);
      },
      {.body = &kLoginRequest});

  // This route's own table overrides the group's for one code: kAdmin2faNotConfigured answers 401
  // here but 403 at /login. Every other code falls back to kAuthErrors.
  routes.post(
      "/login/verify-2fa",
      [](RequestContext& ctx) {
        const Record& body = ctx.body();
        return HttpResponse::json(to_json(services::AuthService(ctx.db()).verify_2fa(
            body.string("challenge_token"), body.string("code"), ctx.request().remote_addr)));
      },
      {.body = &kAdmin2FAVerifyRequest, .errors = &kSecondStepErrors});

  // There is no access rule because there is no body to protect. get_current_user identifies the
  // caller inside the handler, and its refusal is the answer.
  routes.get("/me", [](RequestContext& ctx) {
    auto caller = get_current_user(ctx);
    return session_answer(services::AuthService(ctx.db()).user_session(caller.id));
  });

  // The answer reports authorized only when authorize_admin_action returns without throwing. A
  // refusal becomes its table status instead, and the requested action is echoed back.
  routes.post(
      "/authorize-admin-action",
      [](RequestContext& ctx) {
        auto caller = get_current_user(ctx);
        const Record& body = ctx.body();
        const std::string action = body.string("action");
        services::AuthService(ctx.db()).authorize_admin_action(caller.id, caller.store_id, action,
                                                               body.string("code"));
        return HttpResponse::json({{"authorized", true}, {"action", action}});
      },
      {.body = &kAdminActionAuthorizationRequest, .access = signed_in_rule()});

  // email, phone and pin are read with optional_string, so leaving them out reaches the service as
  // absent instead of failing a required-field read.
  routes.patch(
      "/me/profile",
      [](RequestContext& ctx) {
        auto caller = get_current_user(ctx);
        const Record& body = ctx.body();
        services::ProfileInput input{body.string("full_name"), body.string("username"),
                                     body.optional_string("email"), body.optional_string("phone"),
                                     body.optional_string("pin")};
        return session_answer(services::AuthService(ctx.db()).update_profile(caller.id, input));
      },
      {.body = &kUserProfileUpdate, .access = signed_in_rule()});

  routes.post(
      "/me/password",
      [](RequestContext& ctx) {
        auto caller = get_current_user(ctx);
        const Record& body = ctx.body();
        return session_answer(services::AuthService(ctx.db()).change_password(
            caller.id, body.string("current_password"), body.string("new_password")));
      },
      {.body = &kUserPasswordUpdate, .access = signed_in_rule()});

  // Whether the caller is on a mobile session is passed to the service together with the current
  // password.
  routes.post(
      "/me/security-code",
      [](RequestContext& ctx) {
        auto caller = get_current_user(ctx);
        return HttpResponse::json(to_json(services::AuthService(ctx.db()).new_security_code(
            caller.id, ctx.body().string("current_password"), caller.mobile_session())));
      },
      {.body = &kUserSecurityCodeCreate, .access = signed_in_rule()});

  // Only store administrators pass: roles_rule refuses others before the body is read, and
  // require_roles checks again in the handler.
  routes.patch(
      "/me/two-factor",
      [](RequestContext& ctx) {
        auto caller = require_roles(ctx, {kStoreAdminRole});
        const Record& body = ctx.body();
        return session_answer(services::AuthService(ctx.db()).set_two_factor(
            caller.id, body.boolean("enabled"), body.string("current_password"), body.string("code")));
      },
      {.body = &kTwoFactorPreference, .access = roles_rule({kStoreAdminRole})});
}

}  // namespace tikro::api
