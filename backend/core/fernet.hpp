#pragma once
// Fernet tokens (version 0x80): AES-128-CBC with PKCS7 padding, authenticated
// with HMAC-SHA256 over version, timestamp, IV and ciphertext. A key is the
// URL-safe base64 text of 32 bytes: the first 16 sign, the last 16 encrypt.
// Tokens are URL-safe base64 text with padding. Work is linear in the size
// of the plaintext, so whole database files can be sealed this way.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tikro::core {

// Seals `plaintext` under `key_b64url` with the current time and a fresh
// random IV. Throws std::invalid_argument when the key is not the URL-safe
// base64 text of 32 bytes (the key itself never appears in the message).
std::string fernet_encrypt(std::string_view key_b64url, std::string_view plaintext);

// Same, with the timestamp and the 16-byte IV given: for reproducible tokens
// in tests. Throws std::invalid_argument on a bad key or an IV of another size.
std::string fernet_encrypt_at(std::string_view key_b64url, std::string_view plaintext,
                              std::int64_t unix_seconds, std::string_view iv);

// A token made piece by piece: the plaintext is given in parts with write()
// and the token's text is handed to `sink` as it is made, so neither the
// whole plaintext nor the whole token need be in memory at once. The text
// joined is exactly what fernet_encrypt gives for the parts joined. Buffers
// and keys are wiped when the writer ends.
class FernetWriter {
 public:
  FernetWriter(std::string_view key_b64url, std::function<void(std::string_view)> sink);
  // With the timestamp and 16-byte IV given: for reproducible tokens in tests.
  FernetWriter(std::string_view key_b64url, std::function<void(std::string_view)> sink, std::int64_t unix_seconds,
               std::string_view iv);
  ~FernetWriter();
  FernetWriter(const FernetWriter&) = delete;
  FernetWriter& operator=(const FernetWriter&) = delete;

  void write(std::string_view plaintext);
  // Ends the token (padding and signature); nothing may be written after.
  void finish();

 private:
  struct State;
  std::function<void(std::string_view)> sink_;
  std::unique_ptr<State> state_;
};

// Same as fernet_encrypt, but the token's text is handed to `sink` piece by
// piece as it is made, so a large plaintext never needs its whole token in
// memory; the pieces joined are exactly fernet_encrypt's text.
void fernet_encrypt_to(std::string_view key_b64url, std::string_view plaintext,
                       const std::function<void(std::string_view)>& sink);
// With the timestamp and IV given, for tests.
void fernet_encrypt_at_to(std::string_view key_b64url, std::string_view plaintext, std::int64_t unix_seconds,
                          std::string_view iv, const std::function<void(std::string_view)>& sink);

// The plaintext of a token that authenticates under the key, or nullopt for
// any failure (malformed token, wrong key, tampering, bad padding, and a bad
// key text). With a `ttl`, a token older than that, or stamped more than 60
// seconds in the future, is refused as well.
std::optional<std::string> fernet_decrypt(std::string_view key_b64url, std::string_view token,
                                          std::optional<std::chrono::seconds> ttl = std::nullopt);

// The Fernet key of a key material: URL-safe base64 (44 characters) of the
// SHA-256 digest of its UTF-8 bytes.
std::string fernet_key_for_material(std::string_view key_material);

}  // namespace tikro::core
