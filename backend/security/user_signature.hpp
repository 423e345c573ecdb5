#pragma once
// Row signatures of users: an HMAC-SHA256 over a canonical JSON text of the
// signed columns and role names, so that edits made outside the program (a
// SQLite tool on the database file) stop the row from verifying.
//
// Current form: "v2:" + 64 lowercase hex. The older form is the bare hex of
// a text without `two_factor_enabled`; it is still accepted where it verifies.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tikro::security {

inline constexpr std::string_view kSignaturePrefix = "v2:";

// The signed columns of a `users` row with its role names, plus the
// signature itself and the id that locates the row.
struct UserRecord {
  std::int64_t id = 0;
  std::optional<std::int64_t> store_id;
  std::string full_name;
  std::string username;
  std::optional<std::string> email;
  std::string password_hash;
  std::optional<std::string> pin_hash;
  std::optional<std::string> security_code;  // stored (encrypted) form
  bool is_active = true;
  bool two_factor_enabled = false;
  std::vector<std::string> roles;
  std::optional<std::string> integrity_signature;
};

// The canonical text: keys sorted, no blanks, ASCII only ("\u" escapes in
// lowercase hex, surrogate pairs beyond the basic plane, DEL escaped, "/"
// not), roles sorted by code point. `legacy` leaves out two_factor_enabled.
// Bytes that are not UTF-8 are written as "\udcXX" (a lone low surrogate
// that no valid text produces), so such rows still sign and verify.
std::string user_signing_text(const UserRecord& user, bool legacy);

// "v2:" + hex HMAC, or the bare hex in the older form.
std::string user_signature(const UserRecord& user, std::string_view secret, bool legacy);

// Sets integrity_signature to the current-form signature under the signing
// secret of the settings. The caller stores it (see user_store.hpp).
void sign_user(UserRecord& user);

// No signature → false. Otherwise the stored form's signature under the
// signing secret, then under each legacy secret, compared in constant time.
bool verify_user_signature(const UserRecord& user);
bool verify_user_signature_with(const UserRecord& user, std::string_view secret,
                                const std::vector<std::string>& legacy_secrets);

// Whether a stored signature is of the older (unprefixed) form.
bool is_legacy_signature(std::string_view signature);

}  // namespace tikro::security
