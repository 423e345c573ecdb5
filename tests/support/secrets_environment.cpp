#include "tests/support/secrets_environment.hpp"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>

#include "backend/core/runtime_secrets.hpp"
#include "backend/core/settings.hpp"

namespace tikro::security::testing {

// Puts the two test secrets into the isolated environment, and writes secrets of an older
// installation to the runtime-secret file as JSON on request.
SecretsEnvironment::SecretsEnvironment() {
  isolated_.env().set("JWT_SECRET", kJwtSecret);
  isolated_.env().set("SECRET_ENCRYPTION_KEY", kFieldKey);
  core::reset_settings_for_tests();
}

void SecretsEnvironment::write_runtime_file(const std::string& secret_encryption_key, const std::string& jwt_secret) {
  auto file = core::runtime_secret_file();
  // The file's folder may not exist yet in a fresh isolated environment, so it is created first.
  std::filesystem::create_directories(file.parent_path());
  nlohmann::json stored = {{"secret_encryption_key", secret_encryption_key}, {"jwt_secret", jwt_secret}};
  // Both values go into one JSON object as plain strings; std::ofstream truncates, so any earlier
  // file is replaced.
  std::ofstream(file) << stored.dump();
}

}  // namespace tikro::security::testing
