#pragma once
// The one error type that services raise: a code (an English snake_case code
// or a Spanish sentence for the user, exactly as the product defines it),
// and, where the caller needs them, a status hint and a wait before a retry.
// Services know nothing of HTTP: each route file's table gives a code its
// status (backend/api/router.hpp); the hint is the status of a code that no
// table lists (a refusal whose text carries values, such as the throttle's
// "Espera {n} segundos"), and a table entry wins over it.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tikro::core {

struct RefusalHint {
  int status = 0;                        // 0: the route table's status, else 400
  std::int64_t retry_after_seconds = 0;  // 0: no Retry-After
};

class ServiceError : public std::runtime_error {
 public:
  explicit ServiceError(std::string code, RefusalHint hint = {})
      : std::runtime_error(code), code_(std::move(code)), hint_(hint) {}

  const std::string& code() const noexcept { return code_; }
  const RefusalHint& hint() const noexcept { return hint_; }

 private:
  std::string code_;
  RefusalHint hint_;
};

// Ends the service's work with `code`.
[[noreturn]] inline void refuse(std::string_view code, RefusalHint hint = {}) {
  throw ServiceError(std::string(code), hint);
}

}  // namespace tikro::core
