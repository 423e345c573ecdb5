#pragma once
// Runs a handler's work and answers a refusal of an attempts throttle (too
// many failed logins, or too many wrong administrator's codes) as 429 with
// its Spanish detail and a Retry-After header. Wrap every call that may
// check an administrator's code:
//
//   return answer_too_many_attempts([&] { return HttpResponse::json(...); });
#include <string>
#include <utility>

#include "backend/api/request.hpp"
#include "backend/services/auth_service.hpp"

namespace tikro::api {

template <class Work>
decltype(auto) answer_too_many_attempts(Work&& work) {
  try {
    return std::forward<Work>(work)();
  } catch (const services::TooManyLoginAttempts& refused) {
    throw HttpError(429, refused.code(), {{"Retry-After", std::to_string(refused.retry_after_seconds())}});
  }
}

}  // namespace tikro::api
