#pragma once
// Requests that move money or stock may carry an Idempotency-Key header. The
// first request with a key does the work, and its answer is kept with the
// key in the same transaction as the work; a repeat of the same request by
// the same user gets that answer again (status and body) and does nothing;
// the key with another body answers 409 "idempotency_key_reused"; a key that
// is not 8 to 128 visible ASCII characters answers 400
// "idempotency_key_invalid". Only successful answers are kept: a refused
// request keeps nothing, so it may be sent again with the same key.
#include <functional>

#include "backend/api/router.hpp"

namespace tikro::api {

inline constexpr const char* kIdempotencyKeyHeader = "Idempotency-Key";

// Runs `handler` at most once per key (see above); without the header it
// simply runs it.
HttpResponse answer_once(RequestContext& ctx, const std::function<HttpResponse()>& handler);

}  // namespace tikro::api
