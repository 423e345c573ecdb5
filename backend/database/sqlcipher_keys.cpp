#include "backend/database/sqlcipher_keys.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <sqlcipher/sqlite3.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <memory>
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
  // The header is read through SQLite's own handle of the file, never
  // through a descriptor of ours: closing any descriptor of a file drops
  // every POSIX lock this process holds on it, so a plain open()/close()
  // while another connection of this process is writing would let a second
  // process write at the same time (and roll back our journal as "hot").
  // SQLite keeps a closed handle's descriptor open while locks are held.
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
  std::unique_ptr<sqlite3, int (*)(sqlite3*)> db(raw, sqlite3_close_v2);
  if (rc != SQLITE_OK) return std::nullopt;
  sqlite3_file* file = nullptr;
  if (sqlite3_file_control(db.get(), "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK || file == nullptr ||
      file->pMethods == nullptr) {
    return std::nullopt;
  }
  std::string salt(16, '\0');
  if (file->pMethods->xRead(file, salt.data(), static_cast<int>(salt.size()), 0) != SQLITE_OK) return std::nullopt;
  if (salt == kPlainHeader) return std::nullopt;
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
