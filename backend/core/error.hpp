#pragma once
// The one error type that services raise: a code (an English snake_case code
// or a Spanish sentence for the user, exactly as the product defines it),
// with an optional HTTP status hint. Routes map codes to statuses; a status
// hint set here is used when the route's table has no entry for the code.
#include <stdexcept>
#include <string>

namespace tikro::core {

class ServiceError : public std::runtime_error {
 public:
  explicit ServiceError(std::string code, int status_hint = 0)
      : std::runtime_error(code), code_(std::move(code)), status_hint_(status_hint) {}

  const std::string& code() const noexcept { return code_; }
  int status_hint() const noexcept { return status_hint_; }

 private:
  std::string code_;
  int status_hint_;
};

}  // namespace tikro::core
