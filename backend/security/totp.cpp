/*
 * Implements TOTP over HMAC-SHA256 with Base32 secrets, eight digits and a 30-second period as the
 * provisioning URI announces. Secrets come from generate_totp_secret and are stored encrypted
 * under the field key. decrypt_totp_secret reads them back and falls back to the legacy keys.
 * verify_totp decrypts the secret, then verify_totp_plain compares the submitted code with the
 * codes of the previous, current and next time steps. provisioning_uri builds the otpauth link
 * that authenticator apps scan.
 */
#include "backend/security/totp.hpp"

#include <array>
#include <chrono>

#include "backend/core/ascii.hpp"
#include "backend/core/clock.hpp"
#include "backend/core/digest.hpp"
#include "backend/core/encoding.hpp"
#include "backend/core/error.hpp"
#include "backend/core/url.hpp"
#include "backend/security/keys.hpp"
#include "backend/security/qr_code.hpp"
#include "backend/security/secret_encryption.hpp"

namespace tikro::security {
namespace {

constexpr std::string_view kBase32Alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";

int base32_value(char c) {
  // Lowercase letters are folded to uppercase, so secrets are accepted in either case. Any
  // character outside the alphabet gives -1.
  if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  auto pos = kBase32Alphabet.find(c);
  return pos == std::string_view::npos ? -1 : static_cast<int>(pos);
}

// Outer white space and inner blanks removed; nullopt unless 8 ASCII digits remain.
std::optional<std::string> clean_code(std::string_view code) {
  code = core::trim_ascii(code);
  std::string out;
  for (char c : code) {
    if (c == ' ') continue;
    if (c < '0' || c > '9') return std::nullopt;
    out += c;
  }
  if (out.size() != static_cast<std::size_t>(kTotpDigits)) return std::nullopt;
  return out;
}

std::uint64_t current_time_step() {
  auto seconds = std::chrono::floor<std::chrono::seconds>(core::utc_now()).time_since_epoch().count();
  // This counts whole periods since the Unix epoch, so every moment within one period shares a
  // step and a code.
  return static_cast<std::uint64_t>(seconds) / kTotpPeriodSeconds;
}

std::string code_for_key(std::string_view key, std::uint64_t time_step) {
  std::array<char, 8> message{};
  // The HMAC message is the step as 8 big-endian bytes.
  for (int i = 0; i < 8; ++i) message[i] = static_cast<char>(time_step >> (56 - 8 * i));
  std::string digest = core::hmac_sha256(key, std::string_view(message.data(), message.size()));
  auto byte = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(digest[i])); };
  // The low four bits of the last digest byte pick an offset from 0 to 15. The four bytes from
  // there, with the top bit cleared, give a 31-bit number. Its last eight decimal digits are the
  // code, zero-padded, so 1234567 becomes "01234567".
  std::size_t offset = byte(digest.size() - 1) & 0x0f;
  std::uint32_t number = ((byte(offset) & 0x7f) << 24) | (byte(offset + 1) << 16) | (byte(offset + 2) << 8) |
                         byte(offset + 3);
  std::string code = std::to_string(number % 100'000'000u);
  return std::string(kTotpDigits - code.size(), '0') + code;
}

std::optional<std::string> try_decrypt(std::string_view stored, std::string_view key_material) {
  try {
    return decrypt_secret(stored, key_material);
  } catch (const core::ServiceError&) {
    return std::nullopt;
  }
}

// The current key first, then each legacy key in order; the first that opens
// the value wins.
template <typename LegacyKeys>
std::string decrypt_with_keys(std::string_view stored, std::string_view key_material, LegacyKeys legacy_keys) {
  // Values stored in the clear are returned without trying any key.
  if (!is_encrypted_secret(stored)) return std::string(stored);
  if (auto plain = try_decrypt(stored, key_material)) return std::move(*plain);
  for (const auto& legacy : legacy_keys()) {
    if (auto plain = try_decrypt(stored, legacy)) return std::move(*plain);
  }
  throw core::ServiceError("secret_decryption_failed");
}

}  // namespace

std::string base32_encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() * 8 + 4) / 5);
  std::uint32_t acc = 0;
  int bits = 0;
  for (unsigned char c : bytes) {
    // Only the few pending low bits matter, so high bits shifted out of the 32-bit accumulator are
    // harmless. Example: the byte 0xFF emits index 31 ('7') from its top five bits. Its last three
    // bits, shifted left by two, give index 28 ('4'). The result is "74", with no padding.
    acc = (acc << 8) | c;
    bits += 8;
    while (bits >= 5) {
      bits -= 5;
      out += kBase32Alphabet[(acc >> bits) & 31];
    }
  }
  if (bits > 0) out += kBase32Alphabet[(acc << (5 - bits)) & 31];
  return out;
}

std::optional<std::string> base32_decode_secret(std::string_view secret) {
  // Pad to a whole quantum first; the padding then present (given or added)
  // must be one of the lengths a Base32 quantum can end with.
  std::size_t padded_size = (secret.size() + 7) / 8 * 8;
  std::size_t padding = padded_size - secret.size();
  // Example: 7 characters pad to 8, giving padding 1, which is accepted. 3 characters give padding
  // 5, which is refused. "AB======" has padding 0 plus 6 stripped, which is accepted.
  while (!secret.empty() && secret.back() == '=') {
    secret.remove_suffix(1);
    ++padding;
  }
  if (padding != 0 && padding != 1 && padding != 3 && padding != 4 && padding != 6) return std::nullopt;
  std::string out;
  std::uint32_t acc = 0;
  int bits = 0;
  for (char c : secret) {
    int value = base32_value(c);
    if (value < 0) return std::nullopt;
    acc = (acc << 5) | static_cast<std::uint32_t>(value);
    bits += 5;
    if (bits >= 8) {
      bits -= 8;
      // Each full byte is emitted as soon as 8 bits are pending. Leftover bits short of a byte at
      // the end are dropped.
      out += static_cast<char>((acc >> bits) & 0xff);
    }
  }
  return out;
}

std::optional<std::string> totp_code(std::string_view plain_secret, std::uint64_t time_step) {
  auto key = base32_decode_secret(plain_secret);
  if (!key) return std::nullopt;
  return code_for_key(*key, time_step);
}

std::string generate_totp_secret() { return base32_encode(core::random_bytes(20)); }

std::string encrypt_totp_secret(std::string_view secret) { return encrypt_secret(secret, field_key_material()); }

std::string decrypt_totp_secret_with(std::string_view stored, std::string_view key_material,
                                     const std::vector<std::string>& legacy_key_materials) {
  return decrypt_with_keys(stored, key_material, [&] { return legacy_key_materials; });
}

std::string decrypt_totp_secret(std::string_view stored) {
  // The legacy list reads the runtime-secret file, so it is built only after
  // the current key failed.
  return decrypt_with_keys(stored, field_key_material(), [] { return legacy_key_materials(); });
}

bool verify_totp_plain(std::string_view code, std::string_view plain_secret) {
  auto cleaned = clean_code(code);
  if (!cleaned) return false;
  auto key = base32_decode_secret(plain_secret);
  // An empty secret would make every code computable by anyone.
  if (!key || key->empty()) return false;
  std::uint64_t step = current_time_step();
  // One step on either side tolerates clock drift between server and phone. Every candidate is
  // compared in constant time.
  for (std::uint64_t candidate : {step - 1, step, step + 1}) {
    if (core::constant_time_equals(code_for_key(*key, candidate), *cleaned)) return true;
  }
  return false;
}

bool verify_totp(std::string_view code, std::string_view stored_secret) {
  // A malformed code is rejected before the stored secret is decrypted, so it never raises
  // secret_decryption_failed.
  if (!clean_code(code)) return false;
  return verify_totp_plain(code, decrypt_totp_secret(stored_secret));
}

std::string percent_encode(std::string_view text) {
  // The unreserved bytes stay as they are, and so does "/".
  std::string out;
  for (std::size_t start = 0;;) {
    auto slash = text.find('/', start);
    out += core::url_encode(text.substr(start, slash == std::string_view::npos ? slash : slash - start));
    if (slash == std::string_view::npos) return out;
    out += '/';
    start = slash + 1;
  }
}

std::string provisioning_uri(std::string_view stored_secret, std::string_view username, std::string_view issuer) {
  // The secret goes in as its decrypted Base32 text. The algorithm, digits and period parameters
  // match what code_for_key computes.
  std::string secret = decrypt_totp_secret(stored_secret);
  std::string label = std::string(issuer) + ":" + std::string(username);
  return "otpauth://totp/" + percent_encode(label) + "?secret=" + secret + "&issuer=" + percent_encode(issuer) +
         "&algorithm=SHA256&digits=8&period=30";
}

std::string provisioning_qr_data_uri(std::string_view stored_secret, std::string_view username,
                                     std::string_view issuer) {
  return text_qr_data_uri(provisioning_uri(stored_secret, username, issuer));
}

}  // namespace tikro::security
