/*
 * Builds the canonical signing text of a user row, its HMAC signature in current or older form,
 * and the check against current and legacy secrets. The text is a hand-built JSON object whose
 * members are appended already in sorted key order, with every string decoded as UTF-8 and escaped
 * to ASCII. user_signature hashes that text, sign_user stores the result on the record, and
 * verify_with recomputes and compares it.
 */
#include "backend/security/user_signature.hpp"

#include <algorithm>
#include <cstdio>

#include "backend/core/digest.hpp"
#include "backend/core/encoding.hpp"
#include "backend/security/keys.hpp"

namespace tikro::security {
namespace {

void append_u_escape(std::string& out, std::uint32_t unit) {
  char buffer[8];
  // The output is always six characters plus the terminator, so the eight-byte buffer fits. Every
  // caller passes a unit no greater than 0xffff.
  std::snprintf(buffer, sizeof buffer, "\\u%04x", static_cast<unsigned>(unit));
  out += buffer;
}

// Decodes one UTF-8 sequence at `i`; returns the code point and advances `i`,
// or nullopt (without advancing) for a byte that does not start a valid,
// shortest-form sequence of a scalar value.
std::optional<std::uint32_t> next_code_point(std::string_view text, std::size_t& i) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  unsigned char lead = byte(i);
  std::size_t length;
  std::uint32_t cp;
  std::uint32_t minimum;
  if (lead < 0x80) {
    ++i;
    return lead;
  } else if ((lead & 0xe0) == 0xc0) {
    // Example: bytes C3 A9 give lead bits 0x03, then (0x03 << 6) | 0x29 = 0xe9 after the loop,
    // which passes the 0x80 minimum.
    length = 2, cp = lead & 0x1f, minimum = 0x80;
  } else if ((lead & 0xf0) == 0xe0) {
    length = 3, cp = lead & 0x0f, minimum = 0x800;
  } else if ((lead & 0xf8) == 0xf0) {
    length = 4, cp = lead & 0x07, minimum = 0x10000;
  } else {
    return std::nullopt;
  }
  if (i + length > text.size()) return std::nullopt;
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xc0) != 0x80) return std::nullopt;
    cp = (cp << 6) | (byte(i + k) & 0x3f);
  }
  // Rejects overlong forms (C0 80 decodes to 0, below the 0x80 minimum), values beyond Unicode and
  // encoded surrogates, so each scalar has one accepted byte form.
  if (cp < minimum || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return std::nullopt;
  i += length;
  return cp;
}

void append_json_string(std::string& out, std::string_view text) {
  out += '"';
  std::size_t i = 0;
  while (i < text.size()) {
    auto cp = next_code_point(text, i);
    if (!cp) {
      append_u_escape(out, 0xdc00 | static_cast<unsigned char>(text[i]));
      ++i;
      continue;
    }
    switch (*cp) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (*cp >= 0x20 && *cp <= 0x7e) {
          out += static_cast<char>(*cp);
        } else if (*cp < 0x10000) {
          append_u_escape(out, *cp);
        } else {
          // Beyond the basic plane the code point is written as a surrogate pair. U+1F600 gives v
          // = 0xf600, high unit 0xd800 | 0x3d = 0xd83d, low unit 0xdc00 | 0x200 = 0xde00.
          std::uint32_t v = *cp - 0x10000;
          append_u_escape(out, 0xd800 | (v >> 10));
          append_u_escape(out, 0xdc00 | (v & 0x3ff));
        }
    }
  }
  out += '"';
}

void append_member(std::string& out, std::string_view key) {
  // The opening brace makes `out` one byte long, so a comma goes only before the second and later
  // members.
  if (out.size() > 1) out += ',';
  append_json_string(out, key);
  out += ':';
}

template <typename LegacySecrets>
bool verify_with(const UserRecord& user, std::string_view secret, LegacySecrets legacy_secrets) {
  if (!user.integrity_signature || user.integrity_signature->empty()) return false;
  const std::string& stored = *user.integrity_signature;
  const bool legacy = is_legacy_signature(stored);
  // The form is taken from the stored signature. An older bare-hex signature is therefore
  // recomputed without two_factor_enabled and without the prefix.
  if (core::constant_time_equals(user_signature(user, secret, legacy), stored)) return true;
  for (const auto& candidate : legacy_secrets()) {
    if (core::constant_time_equals(user_signature(user, candidate, legacy), stored)) return true;
  }
  return false;
}

}  // namespace

std::string user_signing_text(const UserRecord& user, bool legacy) {
  std::vector<std::string> roles = user.roles;
  std::sort(roles.begin(), roles.end());  // byte order of UTF-8 is code point order

  std::string out = "{";
  append_member(out, "email");
  append_json_string(out, user.email.value_or(""));
  append_member(out, "full_name");
  append_json_string(out, user.full_name);
  append_member(out, "is_active");
  out += user.is_active ? "true" : "false";
  append_member(out, "password_hash");
  append_json_string(out, user.password_hash);
  append_member(out, "pin_hash");
  append_json_string(out, user.pin_hash.value_or(""));
  append_member(out, "roles");
  out += '[';
  for (std::size_t i = 0; i < roles.size(); ++i) {
    if (i > 0) out += ',';
    append_json_string(out, roles[i]);
  }
  out += ']';
  append_member(out, "security_code");
  append_json_string(out, user.security_code.value_or(""));
  append_member(out, "store_id");
  out += user.store_id ? std::to_string(*user.store_id) : "null";
  // The older form omits two_factor_enabled, so changing that flag leaves an older signature still
  // verifying; only the current form covers it.
  if (!legacy) {
    append_member(out, "two_factor_enabled");
    out += user.two_factor_enabled ? "true" : "false";
  }
  append_member(out, "username");
  append_json_string(out, user.username);
  out += '}';
  return out;
}

std::string user_signature(const UserRecord& user, std::string_view secret, bool legacy) {
  std::string hex = core::hex_encode(core::hmac_sha256(secret, user_signing_text(user, legacy)));
  // The prefix alone tells the forms apart, as is_legacy_signature shows.
  return legacy ? hex : std::string(kSignaturePrefix) + hex;
}

bool is_legacy_signature(std::string_view signature) { return !signature.starts_with(kSignaturePrefix); }

void sign_user(UserRecord& user) { user.integrity_signature = user_signature(user, field_key_material(), false); }

bool verify_user_signature(const UserRecord& user) {
  // The legacy list reads the runtime-secret file: only after the current
  // secret failed.
  return verify_with(user, field_key_material(), [] { return legacy_key_materials(); });
}

bool verify_user_signature_with(const UserRecord& user, std::string_view secret,
                                const std::vector<std::string>& legacy_secrets) {
  return verify_with(user, secret, [&] { return legacy_secrets; });
}

}  // namespace tikro::security
