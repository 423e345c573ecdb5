#pragma once
// Small secrets stored encrypted in the database: "enc:v1:" followed by a
// Fernet token of the UTF-8 value, under the Fernet key of a key material.
// Values without the prefix were stored in the clear by older installations
// and are read as they are.
#include <string>
#include <string_view>

namespace tikro::security {

inline constexpr std::string_view kEncryptedPrefix = "enc:v1:";

// A value that already carries the prefix is returned unchanged.
std::string encrypt_secret(std::string_view value, std::string_view key_material);

// A value without the prefix is returned unchanged. A token that does not
// authenticate under the key raises core::ServiceError("secret_decryption_failed").
// Tokens are read without a time limit.
std::string decrypt_secret(std::string_view value, std::string_view key_material);

bool is_encrypted_secret(std::string_view value);

}  // namespace tikro::security
