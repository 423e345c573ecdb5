#include "backend/api/idempotency.hpp"

#include "backend/api/caller.hpp"
#include "backend/security/tokens.hpp"
#include "backend/services/idempotency_keys.hpp"

namespace tikro::api {

namespace {

// Undoes the request's work after a failure; what its services committed
// before the failure (held) is kept, without the claim.
void give_up_claim(db::Session& session, services::IdempotencyKeys& keys, std::int64_t claim) {
  session.rollback();
  if (session.held_commits() == 0) {
    session.abandon_hold();
    return;
  }
  keys.forget(claim);
  session.release_hold();
}

}  // namespace

HttpResponse answer_once(RequestContext& ctx, const std::function<HttpResponse()>& handler) {
  const HttpRequest& request = ctx.request();
  if (!request.has_header(kIdempotencyKeyHeader)) return handler();
  const std::string key = request.header(kIdempotencyKeyHeader);
  if (!services::IdempotencyKeys::valid_key(key)) {
    return HttpResponse::detail(400, std::string(services::kIdempotencyKeyInvalid));
  }
  // The key belongs to the token's user; the handler still checks the whole
  // caller, and a refusal there gives the claim up with everything else.
  const std::int64_t user_id = *security::token_subject_id(get_current_token_payload(ctx));
  db::Session& session = ctx.db();
  services::IdempotencyKeys keys(session);
  const auto claim = keys.claim(user_id, request.method + " " + request.path, key,
                                services::IdempotencyKeys::request_hash(request.body));
  if (claim.reused) {
    session.rollback();
    return HttpResponse::detail(409, std::string(services::kIdempotencyKeyReused));
  }
  if (claim.kept) {
    session.rollback();
    HttpResponse replay;
    replay.status = claim.kept->status;
    replay.body = claim.kept->body;
    replay.set_header("Idempotent-Replayed", "true");
    return replay;
  }
  session.hold_commits();
  HttpResponse response;
  try {
    response = handler();
  } catch (...) {
    try {
      give_up_claim(session, keys, *claim.claimed);
    } catch (...) {
      session.abandon_hold();
    }
    throw;
  }
  if (response.status < 200 || response.status >= 300 || response.content_type != "application/json") {
    give_up_claim(session, keys, *claim.claimed);
    return response;
  }
  keys.keep_answer(*claim.claimed, response.status, response.body);
  session.release_hold();
  return response;
}

}  // namespace tikro::api
