/*
 * Wraps Fernet for stored secrets. Encryption skips values that already carry the prefix, so a
 * value is never wrapped twice. Decryption passes values without the prefix through unchanged,
 * strips the prefix before decrypting, and turns a token that fails to authenticate into
 * ServiceError.
 */
#include "backend/security/secret_encryption.hpp"

#include "backend/core/error.hpp"
#include "backend/core/fernet.hpp"

namespace tikro::security {

bool is_encrypted_secret(std::string_view value) { return value.starts_with(kEncryptedPrefix); }

std::string encrypt_secret(std::string_view value, std::string_view key_material) {
  if (is_encrypted_secret(value)) return std::string(value);
  return std::string(kEncryptedPrefix) + core::fernet_encrypt(core::fernet_key_for_material(key_material), value);
}

std::string decrypt_secret(std::string_view value, std::string_view key_material) {
  if (!is_encrypted_secret(value)) return std::string(value);
  auto plain = core::fernet_decrypt(core::fernet_key_for_material(key_material), value.substr(kEncryptedPrefix.size()));
  if (!plain) throw core::ServiceError("secret_decryption_failed");
  return std::move(*plain);
}

}  // namespace tikro::security
