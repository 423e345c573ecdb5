#pragma once
// The one error type that services raise: a code (an English snake_case code
// or a Spanish sentence for the user, exactly as the product defines it).
// Services know nothing of HTTP: each route file's table gives a code its
// status (backend/api/router.hpp).
#include <stdexcept>
#include <string>
#include <string_view>

namespace tikro::core {

class ServiceError : public std::runtime_error {
 public:
  explicit ServiceError(std::string code) : std::runtime_error(code), code_(std::move(code)) {}

  const std::string& code() const noexcept { return code_; }

 private:
  std::string code_;
};

// Ends the service's work with `code`.
[[noreturn]] inline void refuse(std::string_view code) { throw ServiceError(std::string(code)); }

}  // namespace tikro::core
