#include "backend/core/runtime_secrets.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <initializer_list>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>
#include <utility>

#include "backend/core/atomic_file.hpp"
#include "backend/core/encoding.hpp"
#include "backend/core/paths.hpp"
#include "backend/core/read_file.hpp"
#include "backend/core/secure_default.hpp"
#include "backend/core/settings.hpp"
#include "backend/core/user_protection.hpp"
#include "backend/core/utf8.hpp"

namespace tikro::core {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;  // keeps the file's key order on rewrite

constexpr std::chrono::seconds kLockWait{10};

struct SecretLayout {
  fs::path sc, runtime_folder, file, lock;
  fs::path old_runtime_folder, old_runtime_file, old_security, old_json_file;

  explicit SecretLayout(const fs::path& root)
      : sc(root / "local" / "sc"),
        runtime_folder(sc / ".runtime"),
        file(runtime_folder / "runtime.dat"),
        lock(runtime_folder / "runtime.lock"),
        old_runtime_folder(root / "local" / "security" / ".runtime"),
        old_runtime_file(old_runtime_folder / "runtime.dat"),
        old_security(root / "local" / "security"),
        old_json_file(old_security / "runtime-secrets.json") {}
};

// The platform's access list: only the owner may read or enter. What already
// has it is left alone (a start that changes nothing writes nothing).
void restrict_access(const fs::path& path) {
  std::error_code ec;
  auto status = fs::symlink_status(path, ec);
  if (ec) return;
  fs::perms wanted;
  if (fs::is_directory(status)) {
    wanted = fs::perms::owner_all;
  } else if (fs::is_regular_file(status)) {
    wanted = fs::perms::owner_read | fs::perms::owner_write;
  } else {
    return;
  }
  if ((status.permissions() & fs::perms::mask) == wanted) return;
  fs::permissions(path, wanted, fs::perm_options::replace, ec);
}

// Serialises secret handling across threads and processes. When the lock
// cannot be had in time the work goes on without it.
class SecretFileLock {
 public:
  explicit SecretFileLock(const fs::path& lock_file) : guard_(mutex()) {
    fd_ = ::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd_ < 0) return;
    const auto deadline = std::chrono::steady_clock::now() + kLockWait;
    while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
      if (errno != EWOULDBLOCK && errno != EINTR) break;
      if (std::chrono::steady_clock::now() >= deadline) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  ~SecretFileLock() {
    if (fd_ >= 0) ::close(fd_);  // closing releases the lock
  }
  SecretFileLock(const SecretFileLock&) = delete;
  SecretFileLock& operator=(const SecretFileLock&) = delete;

 private:
  static std::mutex& mutex() {
    static std::mutex m;
    return m;
  }
  std::lock_guard<std::mutex> guard_;
  int fd_ = -1;
};

// Moves the secret file from its earlier locations, restricts access, and
// removes the emptied earlier folders.
void prepare_secret_file(const SecretLayout& at) {
  std::error_code ec;
  fs::create_directories(at.runtime_folder, ec);
  for (const fs::path& earlier : {at.old_runtime_file, at.old_json_file}) {
    if (fs::exists(at.file, ec) || !fs::exists(earlier, ec)) continue;
    auto text = read_file(earlier);
    if (!text) continue;
    try {
      write_file_atomically(at.file, *text);
    } catch (...) {
      continue;  // the earlier file stays where it is
    }
    fs::remove(earlier, ec);
  }
  for (const fs::path& path : {at.sc, at.runtime_folder, at.file, at.old_runtime_folder, at.old_runtime_file,
                               at.old_security, at.old_json_file}) {
    restrict_access(path);
  }
  // fs::remove takes a folder only when it is empty.
  fs::remove(at.old_runtime_folder, ec);
  fs::remove(at.old_security, ec);
}

Json read_secret_object(const fs::path& file) {
  auto text = read_file(file);
  if (!text) return Json::object();
  Json data = Json::parse(*text, nullptr, /*allow_exceptions=*/false);
  return data.is_object() ? data : Json::object();
}

std::string stored_text(const Json& object, std::string_view name) {
  auto it = object.find(std::string(name));
  if (it == object.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

// Merges `name: value` into the file's current content and replaces the file
// in one step, so that entries of other writers are kept.
void rewrite_secret_file(const SecretLayout& at, std::string_view name, const std::string& value) {
  Json data = read_secret_object(at.file);
  data[std::string(name)] = value;
  write_file_atomically(at.file, data.dump(2, ' ', false, Json::error_handler_t::replace));
  restrict_access(at.runtime_folder);
  restrict_access(at.sc);
  restrict_access(at.file);
}

// Runs `work` on the prepared secret file while holding the lock.
template <class Work>
auto with_prepared_file(Work&& work) {
  const SecretLayout at(data_root());
  std::error_code ec;
  fs::create_directories(at.runtime_folder, ec);
  SecretFileLock lock(at.lock);
  prepare_secret_file(at);
  return work(at);
}

std::string fresh_secret() { return base64url_encode(random_bytes(48), /*pad=*/false); }

bool usable_configured(std::string_view value) {
  return !value.empty() && value.find("change-this") == std::string_view::npos &&
         utf8_length(value) >= kMinimumSecretLength;
}

}  // namespace

fs::path runtime_secret_file() { return SecretLayout(data_root()).file; }

std::string resolve_runtime_secret(std::string_view name, std::string_view configured) {
  if (usable_configured(configured)) return std::string(configured);
  try {
    return with_prepared_file([&](const SecretLayout& at) {
      const std::string stored = stored_text(read_secret_object(at.file), name);
      std::string secret = unprotect_for_user(stored);
      const bool usable = !secret.empty() && utf8_length(secret) >= kMinimumSecretLength;
      // A usable secret already in protected form is left as it is: protection
      // draws a new nonce each time, so rewriting it would change the file on
      // every start without changing the secret.
      if (usable && stored.starts_with(kUserKeyPrefix)) return secret;
      if (!usable) secret = fresh_secret();
      try {
        rewrite_secret_file(at, name, protect_for_user(secret));
      } catch (...) {
      }
      return secret;
    });
  } catch (...) {
    return fresh_secret();
  }
}

void keep_runtime_secret(std::string_view name, std::string_view value) {
  with_prepared_file(
      [&](const SecretLayout& at) { rewrite_secret_file(at, name, protect_for_user(value)); });
}

std::string stored_runtime_secret(std::string_view file_text, std::string_view name) {
  Json data = Json::parse(file_text, nullptr, /*allow_exceptions=*/false);
  if (!data.is_object()) return {};
  return unprotect_for_user(stored_text(data, name));
}

std::vector<std::string> legacy_secret_candidates() {
  const Settings& current = settings();
  std::vector<std::string> found{secure_default("SECRET_ENCRYPTION_KEY", ""), secure_default("JWT_SECRET", "")};
  try {
    with_prepared_file([&](const SecretLayout& at) {
      const Json data = read_secret_object(at.file);
      for (std::string_view name : {"secret_encryption_key", "jwt_secret"}) {
        found.push_back(unprotect_for_user(stored_text(data, name)));
      }
    });
  } catch (...) {
  }
  std::vector<std::string> out;
  for (auto& candidate : found) {
    if (candidate.empty() || candidate == current.secret_encryption_key || candidate == current.jwt_secret) continue;
    if (std::find(out.begin(), out.end(), candidate) != out.end()) continue;
    out.push_back(std::move(candidate));
  }
  return out;
}

}  // namespace tikro::core
