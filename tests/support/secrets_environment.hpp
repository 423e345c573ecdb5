#pragma once
// An isolated environment whose runtime secrets the test chooses. Both are
// 32 characters or more, so they are used as given and no runtime-secret
// file is written; older secrets can be put in that file, where the legacy
// candidates are read from.
#include <string>

#include "tests/support/isolated_environment.hpp"

namespace tikro::security::testing {

inline constexpr const char* kJwtSecret = "jwt-secret-of-the-tests-0123456789abcdef";
inline constexpr const char* kFieldKey = "field-key-of-the-tests-0123456789abcdef";

class SecretsEnvironment {
 public:
  SecretsEnvironment();

  // Stores secrets of an older installation, as plain values.
  void write_runtime_file(const std::string& secret_encryption_key, const std::string& jwt_secret);
  tikro::testing::IsolatedEnvironment& isolated() { return isolated_; }

 private:
  tikro::testing::IsolatedEnvironment isolated_;
};

}  // namespace tikro::security::testing
