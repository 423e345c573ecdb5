#pragma once
// Two-factor codes: time-based one-time passwords with HMAC-SHA256, 8 digits
// and 30-second steps, accepting the step before and after the current one.
// A user's secret (the security code) is 20 random bytes in upper-case
// Base32 without padding; it is stored as an "enc:v1:" encrypted field.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tikro::security {

inline constexpr int kTotpDigits = 8;
inline constexpr int kTotpPeriodSeconds = 30;
inline constexpr std::string_view kDefaultTotpIssuer = "TIKRO PULSO";

// RFC 4648 Base32, upper case, without "=" padding.
std::string base32_encode(std::string_view bytes);
// A secret padded with "=" to a multiple of 8 and decoded without regard to
// letter case; nullopt when it is not valid Base32 (bad character, or a
// length that no padding can complete).
std::optional<std::string> base32_decode_secret(std::string_view secret);

// The 8-digit code of a plain Base32 secret for one time step; nullopt when
// the secret is not valid Base32.
std::optional<std::string> totp_code(std::string_view plain_secret, std::uint64_t time_step);

// A new plain secret: 32 Base32 characters of 20 random bytes.
std::string generate_totp_secret();

// Stored form of a plain secret, under the field key of the settings.
std::string encrypt_totp_secret(std::string_view secret);
// Plain secret of a stored one: values without "enc:v1:" as they are; else
// the field key of the settings, then each legacy secret in order. Raises
// core::ServiceError("secret_decryption_failed") when no key opens it.
std::string decrypt_totp_secret(std::string_view stored);
// The same with the keys given, for callers and tests that hold them.
std::string decrypt_totp_secret_with(std::string_view stored, std::string_view key_material,
                                     const std::vector<std::string>& legacy_key_materials);

// True when `code` (outer white space and inner blanks removed, then exactly
// 8 ASCII digits) matches the step before, at or after the clock's current
// step. Malformed codes and secrets answer false; a stored secret no key can
// open raises "secret_decryption_failed".
bool verify_totp(std::string_view code, std::string_view stored_secret);
// The same against a plain secret.
bool verify_totp_plain(std::string_view code, std::string_view plain_secret);

// "otpauth://totp/{label}?secret=…&issuer=…&algorithm=SHA256&digits=8&period=30"
// with the label issuer + ":" + username percent-encoded.
std::string provisioning_uri(std::string_view stored_secret, std::string_view username,
                             std::string_view issuer = kDefaultTotpIssuer);
// A PNG QR code of that URI, as a data URI.
std::string provisioning_qr_data_uri(std::string_view stored_secret, std::string_view username,
                                     std::string_view issuer = kDefaultTotpIssuer);

// Percent-encoding of every byte except ASCII letters, digits, "_.-~/".
std::string percent_encode(std::string_view text);

}  // namespace tikro::security
