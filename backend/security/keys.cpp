/*
 * Hands out runtime secrets from settings. The field key falls back to jwt_secret when
 * secret_encryption_key is empty, and the legacy materials come straight from the runtime-secret
 * candidates.
 */
#include "backend/security/keys.hpp"

#include "backend/core/runtime_secrets.hpp"
#include "backend/core/settings.hpp"

namespace tikro::security {

std::string token_secret() { return core::settings().jwt_secret; }

std::string field_key_material() {
  const auto& settings = core::settings();
  return settings.secret_encryption_key.empty() ? settings.jwt_secret : settings.secret_encryption_key;
}

std::vector<std::string> legacy_key_materials() { return core::legacy_secret_candidates(); }

}  // namespace tikro::security
