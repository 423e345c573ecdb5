#pragma once
// User-scoped protection of small secrets, so that a copy of the data root
// alone does not reveal them.
//
// A protected value is "ukey:v1:" + standard base64 of nonce(12) | ciphertext
// | tag(16), AES-256-GCM under a 32-byte key of the current user kept outside
// the data root, in "{user_config_folder}/tikro-brio/user.key" (folder 0700,
// file 0600). The key is made on first use; when several processes make it at
// once, all end up with the one that was linked into place first.
//
// Values "dpapi:v1:..." were protected on another platform and cannot be
// opened here. Values without a known prefix are plain legacy text.
#include <filesystem>
#include <string>
#include <string_view>

namespace tikro::core {

inline constexpr std::string_view kUserKeyPrefix = "ukey:v1:";
inline constexpr std::string_view kDpapiPrefix = "dpapi:v1:";

std::filesystem::path user_key_path();

// The protected form of `plain`; when protection fails (no usable key), the
// value itself, unprotected.
std::string protect_for_user(std::string_view plain);

// The secret in `stored`: plain legacy text is returned as it is; a "ukey:v1:"
// value that does not open with this user's key, and any "dpapi:v1:" value,
// give an empty text.
std::string unprotect_for_user(std::string_view stored);

}  // namespace tikro::core
