#pragma once
// The three runtime secrets (jwt_secret, secret_encryption_key,
// sqlite_encryption_key): created once per installation and kept,
// protected for the current user (user_protection.hpp), in the JSON object
// file "local/sc/.runtime/runtime.dat" under the data root. Earlier locations
// ("local/security/.runtime/runtime.dat", then
// "local/security/runtime-secrets.json") are migrated on first use. Folders
// are kept 0700 and files 0600; keys the program does not know survive every
// rewrite. Processes resolving secrets at the same time are serialised by an
// advisory lock on "runtime.lock" beside the file, so they agree on one value.
//
// Every file-system failure is swallowed: its only visible effect is a new
// secret.
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tikro::core {

inline constexpr std::size_t kMinimumSecretLength = 32;  // code points

// "{data root}/local/sc/.runtime/runtime.dat".
std::filesystem::path runtime_secret_file();

// A configured value of at least 32 code points without "change-this" is
// returned as it is and the file is not touched. Otherwise the stored secret
// (or a fresh one: 48 random bytes as unpadded URL-safe base64, 64 characters,
// when none is stored, it cannot be opened, or it is too short) is returned;
// the file entry is rewritten in protected form unless it already holds this
// secret protected for the current user (a start that changes nothing writes
// nothing).
std::string resolve_runtime_secret(std::string_view name, std::string_view configured);

// Stores `value` as the runtime secret `name`, protected for the current
// user (a restored installation's secrets). Throws when the file cannot be
// written.
void keep_runtime_secret(std::string_view name, std::string_view value);

// The value stored under `name` in a runtime secret file's text, when this
// user can open it here; empty otherwise.
std::string stored_runtime_secret(std::string_view file_text, std::string_view name);

// Earlier secrets that readers of old data must still try, in order: the
// build-time defaults SECRET_ENCRYPTION_KEY and JWT_SECRET, then the stored
// secret_encryption_key and jwt_secret. Never empty texts, never the current
// secrets of settings(), never a repeat. Built anew on every call.
std::vector<std::string> legacy_secret_candidates();

}  // namespace tikro::core
