#include "backend/database/sqlcipher_keys.hpp"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <stdexcept>

#include "backend/core/digest.hpp"
#include "backend/core/encoding.hpp"

namespace tikro::db {
namespace {

std::atomic<std::uint64_t> derivations{0};

}  // namespace

std::string sqlcipher_passphrase(std::string_view key_material) {
  return core::hex_encode(core::sha256(key_material));
}

std::uint64_t page_key_derivations() { return derivations.load(); }

std::string sqlcipher_page_key(std::string_view passphrase, std::string_view salt) {
  ++derivations;
  constexpr int kRounds = 256000;  // kdf_iter of every file this program writes
  std::array<unsigned char, 32> key{};
  if (PKCS5_PBKDF2_HMAC(passphrase.data(), static_cast<int>(passphrase.size()),
                        reinterpret_cast<const unsigned char*>(salt.data()), static_cast<int>(salt.size()), kRounds,
                        EVP_sha512(), static_cast<int>(key.size()), key.data()) != 1) {
    throw std::runtime_error("page key derivation failed");
  }
  std::string hex = core::hex_encode(std::string_view(reinterpret_cast<const char*>(key.data()), key.size()));
  OPENSSL_cleanse(key.data(), key.size());
  std::string text = "x'" + hex + "'";
  OPENSSL_cleanse(hex.data(), hex.size());
  return text;
}

std::optional<std::string> sqlcipher_file_salt(const std::filesystem::path& path) {
  constexpr std::string_view kPlainHeader{"SQLite format 3\0", 16};
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string salt(16, '\0');
  const ssize_t got = ::pread(fd, salt.data(), salt.size(), 0);
  ::close(fd);
  if (got != static_cast<ssize_t>(salt.size()) || salt == kPlainHeader) return std::nullopt;
  return salt;
}

std::vector<std::string> deduplicated_key_materials(const std::vector<std::string>& materials) {
  std::vector<std::string> out;
  for (const auto& m : materials) {
    if (m.empty() || std::find(out.begin(), out.end(), m) != out.end()) continue;
    out.push_back(m);
  }
  return out;
}

}  // namespace tikro::db
