// Routes under /api/ai: the assistant's sign-in, status, usage and chat for
// the store's administrators and operators, from the desktop only.
#include <nlohmann/json.hpp>

#include "backend/api/caller.hpp"
#include "backend/api/routes/routes.hpp"
#include "backend/schemas/assistant.hpp"
#include "backend/services/assistant.hpp"

namespace tikro::api {

// Service error codes of this prefix and their HTTP statuses.
const ErrorStatusTable kAiErrors{
    {std::string(services::kAiDesktopOnly), 403},
    {std::string(services::kAiStoreRequired), 403},
    {std::string(services::kAiNotAuthorized), 503},
    {std::string(services::kAiSessionEnded), 403},
    {std::string(services::kAiLocalOnly), 403},
    {std::string(services::kAiConsentRequired), 400},
    {std::string(services::kAiEmailRequired), 409},
    {std::string(services::kAiStoreNotAuthorized), 403},
    {std::string(services::kAiStartTooSoon), 429},
    {std::string(services::kAiTooManyPending), 429},
    {std::string(services::kAiBrowserUnavailable), 503},
    {std::string(services::kAiListenerUnavailable), 503},
    {std::string(services::kAiRateLimited), 429},
    {std::string(services::kAiNoPendingLink), 403},
    {std::string(services::kAiCodeRefused), 403},
    {std::string(services::kAiSignInRequired), 403},
    {std::string(services::kAiBusy), 429},
    {std::string(services::kAiAdminOnly), 403},
    {std::string(services::kAiSessionExpired), 401},
    {std::string(services::kAiModelUnavailable), 503},
    {std::string(services::kAiProviderRateLimit), 503},
    {std::string(services::kAiQuotaExhausted), 503},
    {std::string(services::kAiSensitiveInput), 503},
    {std::string(services::kAiAnswerUnavailable), 503},
};

namespace {

// The caller as the assistant sees it. The request's own session is ended
// here: the assistant waits on outside calls and opens short read sessions
// of its own, so no store lock is held meanwhile.
services::AssistantCaller assistant_caller(RequestContext& ctx) {
  // Identifies the caller from the request and requires one of the two roles. The group's access
  // rule already checked this before the body was read, but the handler still identifies its
  // caller itself.
  const auto caller = require_roles(ctx, {kStoreAdminRole, kOperatorRole});
  // A mobile session is refused with kAiDesktopOnly, which the prefix table answers with 403.
  if (caller.mobile_session()) core::refuse(services::kAiDesktopOnly);
  // A caller without a store is refused with kAiStoreRequired (403).
  if (!caller.store_id) core::refuse(services::kAiStoreRequired);
  // The login expiry stays value-initialized when the claims carry no numeric "exp" entry.
  core::UtcTime login_expires{};
  if (auto exp = caller.claims.find("exp"); exp != caller.claims.end() && exp->is_number()) {
    // The "exp" claim is read as a whole count of seconds and becomes the UtcTime of that many
    // seconds.
    login_expires = core::UtcTime(std::chrono::seconds(exp->get<std::int64_t>()));
  }
  // The assistant receives the Authorization header as sent, together with whether the peer
  // address is a loopback address.
  auto identified = services::Assistant::caller(ctx.db(), caller.id, *caller.store_id, caller.roles,
                                                ctx.request().header("Authorization"), login_expires,
                                                is_local_peer(ctx.request().remote_addr, LocalPeerRule::kLoopbackAddresses));
  // Discards whatever the request's session held, including on POST and DELETE, where ctx.db()
  // opened a write session. After this, the handlers use ctx.db() only for its engine().
  ctx.db().rollback();
  return identified;
}

}  // namespace

// Requests from callers outside the two roles are refused by roles_rule before any body is read.
// Service codes map through kAiErrors, so a quota or provider failure answers 503 rather than 400.
void register_ai_routes(Router& router) {
  auto routes = router.group("/api/ai", kAiErrors, roles_rule({kStoreAdminRole, kOperatorRole}));

  // Every handler calls assistant_caller first, so the desktop and store refusals come before any
  // assistant work.
  routes.get("/status", [](RequestContext& ctx) {
    const auto caller = assistant_caller(ctx);
    return HttpResponse::json(services::process_assistant()->status(caller));
  });
  routes.get("/usage", [](RequestContext& ctx) {
    const auto caller = assistant_caller(ctx);
    return HttpResponse::json(services::process_assistant()->usage(caller));
  });
  // start receives the engine rather than the request's session, so it can open sessions of its
  // own. The boolean "consent" field is checked by kAiGoogleStart before the handler runs.
  routes.post(
      "/google/start",
      [](RequestContext& ctx) {
        const auto caller = assistant_caller(ctx);
        return HttpResponse::json(
            services::process_assistant()->start(ctx.db().engine(), caller, ctx.body().boolean("consent")));
      },
      {.body = &kAiGoogleStart});
  routes.post(
      "/google/verify",
      [](RequestContext& ctx) {
        const auto caller = assistant_caller(ctx);
        return HttpResponse::json(services::process_assistant()->verify(caller, ctx.body().string("code")));
      },
      {.body = &kAiGoogleVerify});
  // Takes no body. The assistant's close receives only the identified caller.
  routes.del("/session", [](RequestContext& ctx) {
    const auto caller = assistant_caller(ctx);
    return HttpResponse::json(services::process_assistant()->close(caller));
  });
  // The message text is validated against kAiMessageCreate. As in start, the assistant receives
  // the engine and does its waiting with no request session held.
  routes.post(
      "/messages",
      [](RequestContext& ctx) {
        const auto caller = assistant_caller(ctx);
        return HttpResponse::json(
            services::process_assistant()->ask(ctx.db().engine(), caller, ctx.body().string("message")));
      },
      {.body = &kAiMessageCreate});
}

}  // namespace tikro::api
