/*
 * Protects short values for the current user with AES-256-GCM under a 32-byte key kept in the user
 * configuration folder. user_key finds, creates or replaces that key; seal and open_sealed do the
 * cipher work with fixed associated data; protect_for_user and unprotect_for_user add or strip the
 * kUserKeyPrefix marker and base64. Failures surface as nullopt, an empty text or the unchanged
 * input.
 */
#include "backend/core/user_protection.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <optional>

#include "backend/core/atomic_file.hpp"
#include "backend/core/encoding.hpp"
#include "backend/core/paths.hpp"

namespace tikro::core {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kKeySize = 32;
constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;
// Binds every value to this scheme and version.
constexpr std::string_view kAssociatedData = "tikro-brio:ukey:v1";

// Missing (no file) leads to creating a key, Malformed to replacing it, Failed (any other open
// error) to giving up.
enum class KeyRead { Ok, Missing, Malformed, Failed };

KeyRead read_key(const fs::path& path, std::string& key) {
  // O_NOFOLLOW makes open fail on a symbolic link, which counts as Failed, not Missing.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return errno == ENOENT ? KeyRead::Missing : KeyRead::Failed;
  // One byte more than a key is requested so an over-long file shows as Malformed instead of being
  // cut to 32 bytes.
  std::string bytes(kKeySize + 1, '\0');
  std::size_t got = 0;
  while (got < bytes.size()) {
    ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (got != kKeySize) return KeyRead::Malformed;
  key = bytes.substr(0, kKeySize);
  return KeyRead::Ok;
}

// Publishes a fresh key under `path` without ever replacing one that another
// process published first: the key is written completely under a temporary
// name and then hard-linked to the final name, which fails if it exists.
void publish_new_key(const fs::path& path) {
  auto tmp = temporary_sibling(path);
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return;
  const std::string key = random_bytes(kKeySize);
  bool written = ::write(fd, key.data(), key.size()) == static_cast<ssize_t>(key.size()) && ::fsync(fd) == 0;
  ::close(fd);
  // link fails when the final name already exists, so a key that another process published first
  // is kept; the temporary name is removed either way.
  if (written) (void)::link(tmp.c_str(), path.c_str());
  ::unlink(tmp.c_str());
}

std::optional<std::string> user_key() {
  try {
    const fs::path path = user_key_path();
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    // Set only when it differs: a start that changes nothing writes nothing.
    if ((fs::status(path.parent_path(), ec).permissions() & fs::perms::mask) != fs::perms::owner_all) {
      fs::permissions(path.parent_path(), fs::perms::owner_all, fs::perm_options::replace, ec);
    }
    std::string key;
    switch (read_key(path, key)) {
      case KeyRead::Ok:
        return key;
      case KeyRead::Missing:
        publish_new_key(path);
        break;
      case KeyRead::Malformed:
        // A damaged key cannot open anything it protected; replace it so that
        // new values are protected again.
        write_file_atomically(path, random_bytes(kKeySize));
        break;
      case KeyRead::Failed:
        return std::nullopt;
    }
    // Read again after creating or replacing, so each process returns whatever key finally sits
    // under the path, even when another process's link won.
    if (read_key(path, key) == KeyRead::Ok) return key;
  } catch (...) {
  }
  return std::nullopt;
}

struct CipherDeleter {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using Cipher = std::unique_ptr<EVP_CIPHER_CTX, CipherDeleter>;

const unsigned char* bytes_of(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }
unsigned char* bytes_of(std::string& s) { return reinterpret_cast<unsigned char*>(s.data()); }

std::optional<std::string> seal(const std::string& key, std::string_view plain) {
  Cipher ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return std::nullopt;
  // A fresh random nonce per value; the output is laid out as nonce, ciphertext, then tag, so a
  // 5-byte value seals to 12 + 5 + 16 = 33 bytes.
  const std::string nonce = random_bytes(kNonceSize);
  std::string out = nonce;
  out.resize(kNonceSize + plain.size() + kTagSize);
  int len = 0;
  if (EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, bytes_of(key), bytes_of(nonce)) != 1) return std::nullopt;
  // A null output buffer makes this call feed associated data, which must come before the
  // plaintext.
  if (EVP_EncryptUpdate(ctx.get(), nullptr, &len, bytes_of(kAssociatedData), static_cast<int>(kAssociatedData.size())) != 1)
    return std::nullopt;
  if (EVP_EncryptUpdate(ctx.get(), bytes_of(out) + kNonceSize, &len, bytes_of(plain), static_cast<int>(plain.size())) != 1)
    return std::nullopt;
  int tail = 0;
  if (EVP_EncryptFinal_ex(ctx.get(), bytes_of(out) + kNonceSize + len, &tail) != 1) return std::nullopt;
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, bytes_of(out) + kNonceSize + plain.size()) != 1)
    return std::nullopt;
  return out;
}

std::optional<std::string> open_sealed(const std::string& key, std::string sealed) {
  if (sealed.size() < kNonceSize + kTagSize) return std::nullopt;
  const std::size_t body = sealed.size() - kNonceSize - kTagSize;
  Cipher ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return std::nullopt;
  std::string plain(body, '\0');
  int len = 0;
  // The first 12 bytes of the sealed text serve as the nonce, matching GCM's default nonce length.
  if (EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, bytes_of(key), bytes_of(sealed)) != 1) return std::nullopt;
  if (EVP_DecryptUpdate(ctx.get(), nullptr, &len, bytes_of(kAssociatedData), static_cast<int>(kAssociatedData.size())) != 1)
    return std::nullopt;
  if (EVP_DecryptUpdate(ctx.get(), bytes_of(plain), &len, bytes_of(sealed) + kNonceSize, static_cast<int>(body)) != 1)
    return std::nullopt;
  // The expected tag must be set before EVP_DecryptFinal_ex, which then fails if the text, nonce,
  // key or associated data differ from sealing.
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, bytes_of(sealed) + kNonceSize + body) != 1)
    return std::nullopt;
  int tail = 0;
  if (EVP_DecryptFinal_ex(ctx.get(), bytes_of(plain) + len, &tail) != 1) return std::nullopt;  // tag mismatch
  return plain;
}

}  // namespace

fs::path user_key_path() { return user_config_folder() / "tikro-brio" / "user.key"; }

std::string protect_for_user(std::string_view plain) {
  auto key = user_key();
  // Without a key or on a sealing failure the value is returned as given, without the prefix, so
  // unprotect_for_user hands it back unchanged.
  if (!key) return std::string(plain);
  auto sealed = seal(*key, plain);
  if (!sealed) return std::string(plain);
  return std::string(kUserKeyPrefix) + base64_encode(*sealed);
}

std::string unprotect_for_user(std::string_view stored) {
  // Values starting with kDpapiPrefix cannot be opened here and give an empty text; unprefixed
  // text passes through as it is.
  if (stored.starts_with(kDpapiPrefix)) return {};
  if (!stored.starts_with(kUserKeyPrefix)) return std::string(stored);
  auto sealed = base64_decode(stored.substr(kUserKeyPrefix.size()));
  if (!sealed) return {};
  // When no key file exists yet, this call creates one, which cannot open older values, so the
  // result is empty.
  auto key = user_key();
  if (!key) return {};
  return open_sealed(*key, std::move(*sealed)).value_or(std::string());
}

}  // namespace tikro::core
