/*
 * Builds and opens Fernet tokens. fernet_encrypt_at writes the version byte, the big-endian
 * timestamp and the IV. It then encrypts into the same buffer with run_cipher, appends the HMAC of
 * all that, and base64url-encodes the result. FernetWriter makes the same text in steps: State
 * passes each output byte both to an HMAC context and to Base64Stream, which hands text to the
 * sink, and finish() appends the tag. fernet_decrypt checks the version, the optional age and the
 * tag in constant time before it decrypts. parse_key splits each key into a 16-byte signing half
 * and a 16-byte encryption half.
 */
#include "backend/core/fernet.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/params.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <memory>
#include <stdexcept>

#include "backend/core/clock.hpp"
#include "backend/core/digest.hpp"
#include "backend/core/encoding.hpp"

namespace tikro::core {
namespace {

constexpr unsigned char kVersion = 0x80;
// 1 version byte + 8 timestamp bytes + 16 IV bytes = 25, so the IV starts at offset 9 and the
// ciphertext at offset 25.
constexpr std::size_t kHeaderSize = 1 + 8 + 16;  // version, timestamp, IV
constexpr std::size_t kMacSize = 32;
constexpr std::size_t kBlock = 16;
constexpr std::int64_t kMaxClockSkewSeconds = 60;
// EVP takes int lengths; large inputs are fed in slices well below INT_MAX.
constexpr std::size_t kSlice = std::size_t{1} << 20;

struct Key {
  std::string signing;
  std::string encryption;
};

// Gives nullopt for text that is not base64url or does not decode to exactly 32 bytes. The first
// 16 bytes sign and the last 16 encrypt.
std::optional<Key> parse_key(std::string_view key_b64url) {
  auto raw = core::base64url_decode(key_b64url);
  if (!raw || raw->size() != 32) return std::nullopt;
  return Key{raw->substr(0, 16), raw->substr(16, 16)};
}

Key require_key(std::string_view key_b64url) {
  auto key = parse_key(key_b64url);
  if (!key) throw std::invalid_argument("Fernet key must be 32 url-safe base64-encoded bytes");
  return *key;
}

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// The current time from core::utc_now, rounded down to whole seconds since the epoch.
std::int64_t unix_now() {
  return std::chrono::floor<std::chrono::seconds>(core::utc_now()).time_since_epoch().count();
}

// Runs AES-128-CBC over `input` in slices, writing to `out` (which must have
// room for input plus one block). Returns the bytes written, or nullopt when
// OpenSSL refuses (for example on bad padding while decrypting).
std::optional<std::size_t> run_cipher(bool encrypt, const std::string& key, const unsigned char* iv,
                                      const unsigned char* input, std::size_t size, unsigned char* out) {
  CipherCtx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  if (!ctx) return std::nullopt;
  const auto* key_bytes = reinterpret_cast<const unsigned char*>(key.data());
  if (EVP_CipherInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, key_bytes, iv, encrypt ? 1 : 0) != 1) {
    return std::nullopt;
  }
  std::size_t written = 0;
  // Each slice is at most kSlice, so the cast to int stays in range. CBC may hold back up to one
  // block between calls and the final call adds padding, which is why out needs room for the input
  // plus one block.
  for (std::size_t offset = 0; offset < size; offset += kSlice) {
    int chunk = static_cast<int>(std::min(kSlice, size - offset));
    int produced = 0;
    if (EVP_CipherUpdate(ctx.get(), out + written, &produced, input + offset, chunk) != 1) return std::nullopt;
    written += static_cast<std::size_t>(produced);
  }
  int produced = 0;
  if (EVP_CipherFinal_ex(ctx.get(), out + written, &produced) != 1) return std::nullopt;
  return written + static_cast<std::size_t>(produced);
}

}  // namespace

std::string fernet_encrypt_at(std::string_view key_b64url, std::string_view plaintext, std::int64_t unix_seconds,
                              std::string_view iv) {
  Key key = require_key(key_b64url);
  if (iv.size() != kBlock) throw std::invalid_argument("Fernet IV must be 16 bytes");

  // The buffer is sized for the largest token, since PKCS7 adds 1 to 16 bytes. Example: 20
  // plaintext bytes give 32 ciphertext bytes, a 57-byte signed part and an 89-byte token.
  std::string token(kHeaderSize + plaintext.size() + kBlock + kMacSize, '\0');
  auto* bytes = reinterpret_cast<unsigned char*>(token.data());
  bytes[0] = kVersion;
  auto stamp = static_cast<std::uint64_t>(unix_seconds);
  // The timestamp is stored big-endian: byte 1 holds the top 8 bits and byte 8 the lowest.
  for (int i = 0; i < 8; ++i) bytes[1 + i] = static_cast<unsigned char>(stamp >> (56 - 8 * i));
  std::copy(iv.begin(), iv.end(), token.begin() + 9);

  auto ciphertext_size = run_cipher(true, key.encryption, bytes + 9,
                                    reinterpret_cast<const unsigned char*>(plaintext.data()), plaintext.size(),
                                    bytes + kHeaderSize);
  if (!ciphertext_size) throw std::runtime_error("Fernet encryption failed");
  std::size_t signed_size = kHeaderSize + *ciphertext_size;
  // The MAC covers only the header and the ciphertext. It is computed before the buffer is cut to
  // signed_size and the tag takes the place of the unused space.
  std::string mac = hmac_sha256(key.signing, std::string_view(token.data(), signed_size));
  token.resize(signed_size);
  token += mac;
  return core::base64url_encode(token, true);
}

namespace {

// Base64url text of a byte stream, handed on in pieces: bytes wait until a
// multiple of three is there, so the pieces join into one text.
class Base64Stream {
 public:
  explicit Base64Stream(const std::function<void(std::string_view)>& sink) : sink_(sink) {}
  ~Base64Stream() { OPENSSL_cleanse(pending_.data(), pending_.size()); }

  // Text is only emitted once kFlushAt bytes are waiting, and then only a multiple of three bytes.
  // So each piece encodes without padding, and the pieces join into the text a one-shot encode
  // gives. The 0 to 2 leftover bytes stay pending.
  void add(const unsigned char* data, std::size_t size) {
    pending_.append(reinterpret_cast<const char*>(data), size);
    if (pending_.size() < kFlushAt) return;
    const std::size_t whole = pending_.size() - pending_.size() % 3;
    sink_(core::base64url_encode(std::string_view(pending_.data(), whole), true));
    pending_.erase(0, whole);
  }
  // Whatever is pending is encoded with padding, so this must be the last call: padding may only
  // end the text.
  void finish() {
    sink_(core::base64url_encode(pending_, true));
    pending_.clear();
  }

 private:
  static constexpr std::size_t kFlushAt = 3 * 64 * 1024;
  // This is a reference, so the function must outlive the stream. FernetWriter passes its own
  // sink_ member, which lives as long as the writer.
  const std::function<void(std::string_view)>& sink_;
  std::string pending_;
};

using MacCtx = std::unique_ptr<EVP_MAC_CTX, decltype(&EVP_MAC_CTX_free)>;

MacCtx hmac_sha256_context(const std::string& key) {
  // The HMAC algorithm is fetched once and kept for the process. Each call makes a new context
  // from it, set to SHA-256 and keyed with the signing half.
  static EVP_MAC* const hmac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
  MacCtx ctx(hmac ? EVP_MAC_CTX_new(hmac) : nullptr, &EVP_MAC_CTX_free);
  char digest[] = "SHA256";
  OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string("digest", digest, 0), OSSL_PARAM_construct_end()};
  if (!ctx ||
      EVP_MAC_init(ctx.get(), reinterpret_cast<const unsigned char*>(key.data()), key.size(), params) != 1) {
    throw std::runtime_error("Fernet signing failed");
  }
  return ctx;
}

}  // namespace

struct FernetWriter::State {
  Key key;
  MacCtx mac{nullptr, &EVP_MAC_CTX_free};
  CipherCtx cipher{nullptr, &EVP_CIPHER_CTX_free};
  std::unique_ptr<Base64Stream> text;
  std::string out;
  bool finished = false;

  // Every byte of the signed part passes through here, so the MAC and the text always cover the
  // same bytes. The tag is added to the text separately in finish().
  void emit(const unsigned char* data, std::size_t size) {
    if (EVP_MAC_update(mac.get(), data, size) != 1) throw std::runtime_error("Fernet signing failed");
    text->add(data, size);
  }
};

// Uses the current time and a fresh random 16-byte IV, as fernet_encrypt does.
FernetWriter::FernetWriter(std::string_view key_b64url, std::function<void(std::string_view)> sink)
    : FernetWriter(key_b64url, std::move(sink), unix_now(), core::random_bytes(kBlock)) {}

FernetWriter::FernetWriter(std::string_view key_b64url, std::function<void(std::string_view)> sink,
                           std::int64_t unix_seconds, std::string_view iv)
    : sink_(std::move(sink)), state_(std::make_unique<State>()) {
  state_->key = require_key(key_b64url);
  if (iv.size() != kBlock) throw std::invalid_argument("Fernet IV must be 16 bytes");
  unsigned char header[kHeaderSize];
  header[0] = kVersion;
  auto stamp = static_cast<std::uint64_t>(unix_seconds);
  for (int i = 0; i < 8; ++i) header[1 + i] = static_cast<unsigned char>(stamp >> (56 - 8 * i));
  std::copy(iv.begin(), iv.end(), header + 9);
  state_->mac = hmac_sha256_context(state_->key.signing);
  state_->cipher.reset(EVP_CIPHER_CTX_new());
  if (!state_->cipher ||
      EVP_EncryptInit_ex(state_->cipher.get(), EVP_aes_128_cbc(), nullptr,
                         reinterpret_cast<const unsigned char*>(state_->key.encryption.data()), header + 9) != 1) {
    throw std::runtime_error("Fernet encryption failed");
  }
  state_->text = std::make_unique<Base64Stream>(sink_);
  // One slice plus one block is the most that EVP_EncryptUpdate can produce from a kSlice input
  // when a partial block was held back.
  state_->out.assign(kSlice + kBlock, '\0');
  // The header is emitted only after the MAC context and Base64Stream exist, so it is the first
  // data signed and encoded.
  state_->emit(header, kHeaderSize);
}

// Wipes the output buffer and both key halves; Base64Stream's own destructor wipes its pending
// bytes. A writer destroyed without finish() has handed the sink no tag, so its text is not a
// complete token.
FernetWriter::~FernetWriter() {
  if (!state_) return;
  OPENSSL_cleanse(state_->out.data(), state_->out.size());
  OPENSSL_cleanse(state_->key.signing.data(), state_->key.signing.size());
  OPENSSL_cleanse(state_->key.encryption.data(), state_->key.encryption.size());
}

// Plaintext is encrypted in slices of at most kSlice bytes. A call may emit fewer bytes than it
// was given, because CBC holds back a partial block. Those bytes come out on a later write() or in
// finish().
void FernetWriter::write(std::string_view plaintext) {
  if (state_->finished) throw std::logic_error("Fernet token already finished");
  auto* out = reinterpret_cast<unsigned char*>(state_->out.data());
  for (std::size_t offset = 0; offset < plaintext.size(); offset += kSlice) {
    const int chunk = static_cast<int>(std::min(kSlice, plaintext.size() - offset));
    int produced = 0;
    if (EVP_EncryptUpdate(state_->cipher.get(), out, &produced,
                          reinterpret_cast<const unsigned char*>(plaintext.data()) + offset, chunk) != 1) {
      throw std::runtime_error("Fernet encryption failed");
    }
    state_->emit(out, static_cast<std::size_t>(produced));
  }
}

void FernetWriter::finish() {
  // A second call does nothing, so the padding and tag are never added twice.
  if (state_->finished) return;
  auto* out = reinterpret_cast<unsigned char*>(state_->out.data());
  int produced = 0;
  if (EVP_EncryptFinal_ex(state_->cipher.get(), out, &produced) != 1) {
    throw std::runtime_error("Fernet encryption failed");
  }
  state_->emit(out, static_cast<std::size_t>(produced));
  unsigned char tag[EVP_MAX_MD_SIZE];
  std::size_t tag_size = 0;
  if (EVP_MAC_final(state_->mac.get(), tag, &tag_size, sizeof tag) != 1 || tag_size != kMacSize) {
    throw std::runtime_error("Fernet signing failed");
  }
  // The tag goes straight to the text, not through emit, because it is not part of the data it
  // signs.
  state_->text->add(tag, tag_size);
  state_->text->finish();
  state_->finished = true;
}

void fernet_encrypt_at_to(std::string_view key_b64url, std::string_view plaintext, std::int64_t unix_seconds,
                          std::string_view iv, const std::function<void(std::string_view)>& sink) {
  FernetWriter writer(key_b64url, sink, unix_seconds, iv);
  writer.write(plaintext);
  writer.finish();
}

void fernet_encrypt_to(std::string_view key_b64url, std::string_view plaintext,
                       const std::function<void(std::string_view)>& sink) {
  fernet_encrypt_at_to(key_b64url, plaintext, unix_now(), core::random_bytes(kBlock), sink);
}

std::string fernet_encrypt(std::string_view key_b64url, std::string_view plaintext) {
  return fernet_encrypt_at(key_b64url, plaintext, unix_now(), core::random_bytes(kBlock));
}

std::optional<std::string> fernet_decrypt(std::string_view key_b64url, std::string_view token,
                                          std::optional<std::chrono::seconds> ttl) {
  auto key = parse_key(key_b64url);
  if (!key) return std::nullopt;
  auto data = core::base64url_decode(token);
  // A valid token holds at least 25 header bytes, one 16-byte block and a 32-byte tag: 73 bytes in
  // all.
  if (!data || data->size() < kHeaderSize + kBlock + kMacSize) return std::nullopt;
  const auto* bytes = reinterpret_cast<const unsigned char*>(data->data());
  if (bytes[0] != kVersion) return std::nullopt;

  std::uint64_t stamp = 0;
  for (int i = 0; i < 8; ++i) stamp = (stamp << 8) | bytes[1 + i];
  // The age check needs no key work and runs before the tag check. Example: with now at 1000 and
  // ttl 300, stamps 700 through 1060 pass. A stamp above INT64_MAX is refused before the signed
  // comparisons use it.
  if (ttl) {
    std::int64_t now = unix_now();
    auto timestamp = static_cast<std::int64_t>(stamp);
    if (stamp > static_cast<std::uint64_t>(INT64_MAX) || timestamp < now - ttl->count() ||
        now + kMaxClockSkewSeconds < timestamp) {
      return std::nullopt;
    }
  }

  std::size_t signed_size = data->size() - kMacSize;
  std::string expected = hmac_sha256(key->signing, std::string_view(data->data(), signed_size));
  // Only a token whose tag matches reaches the cipher.
  if (!core::constant_time_equals(expected, std::string_view(data->data() + signed_size, kMacSize))) {
    return std::nullopt;
  }

  std::size_t ciphertext_size = signed_size - kHeaderSize;
  if (ciphertext_size % kBlock != 0) return std::nullopt;
  // The extra block is the output room run_cipher requires. The string is cut to the real length
  // once padding is removed.
  std::string plaintext(ciphertext_size + kBlock, '\0');
  auto size = run_cipher(false, key->encryption, bytes + 9, bytes + kHeaderSize, ciphertext_size,
                         reinterpret_cast<unsigned char*>(plaintext.data()));
  if (!size) return std::nullopt;
  plaintext.resize(*size);
  return plaintext;
}

// SHA-256 always yields 32 bytes, so the result is always a key that parse_key accepts.
std::string fernet_key_for_material(std::string_view key_material) {
  return core::base64url_encode(sha256(key_material), true);
}

}  // namespace tikro::core
