/*
 * Builds the configuration record: name-value pairs are gathered under upper-case names from
 * optional .env files and the environment, copied onto Settings fields through tables of member
 * pointers, and parsed where a field is numeric or boolean. load_settings then swaps in the
 * resolved runtime secrets, and settings() caches one record per process behind a mutex and an
 * atomic pointer.
 */
#include "backend/core/settings.hpp"

#include <atomic>
#include <charconv>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "backend/core/ascii.hpp"
#include "backend/core/env_file.hpp"
#include "backend/core/paths.hpp"
#include "backend/core/runtime_secrets.hpp"

extern char** environ;

namespace tikro::core {
namespace {

namespace fs = std::filesystem;
using Values = std::map<std::string, std::string>;  // upper-case name -> value


// Values are trimmed of spaces and tabs only.

// The process environment by upper-case name. A name spelt exactly in upper
// case wins over other spellings of it; among those the first one wins.
Values environment_values() {
  // Exact upper-case spellings and other spellings are collected separately; emplace keeps the
  // first value seen for a name in each map.
  Values exact, other;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    std::string_view line(*entry);
    auto eq = line.find('=');
    // Entries without '=' or with an empty name, such as "=x", are skipped.
    if (eq == std::string_view::npos || eq == 0) continue;
    std::string_view name = line.substr(0, eq);
    std::string upper = ascii_upper(name);
    if (name == upper) {
      exact.emplace(std::move(upper), std::string(line.substr(eq + 1)));
    } else {
      other.emplace(std::move(upper), std::string(line.substr(eq + 1)));
    }
  }
  // Other spellings fill only names that no exact spelling provided: with Path=a and PATH=b the
  // result is PATH=b.
  for (auto& [name, value] : other) exact.emplace(name, std::move(value));
  return exact;
}

Values configuration_values() {
  Values values;
  // In development runs the data root file is read second, so its values overwrite the bundled
  // ones.
  if (!is_packaged_build()) {
    for (const fs::path& file : {bundled_root() / ".env", data_root() / ".env"}) {
      for (auto& [name, value] : read_env_file(file)) values[ascii_upper(name)] = std::move(value);
    }
  }
  for (auto& [name, value] : environment_values()) values[name] = std::move(value);
  return values;
}

int parse_int(const std::string& variable, std::string_view text) {
  text = trim_ows(text);
  // One leading '+' is dropped because from_chars does not accept it; " +42 " becomes 42, while
  // "++1", "4x" or a value beyond the int range is rejected.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  int value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
    throw SettingsError(variable, "invalid value for " + variable + ": expected an integer");
  }
  return value;
}

bool parse_bool(const std::string& variable, std::string_view text) {
  // The trimmed word is upper-cased first, so matching ignores case and " Yes" is true.
  std::string word = ascii_upper(trim_ows(text));
  for (const char* yes : {"TRUE", "1", "YES", "ON", "T", "Y"}) {
    if (word == yes) return true;
  }
  for (const char* no : {"FALSE", "0", "NO", "OFF", "F", "N"}) {
    if (word == no) return false;
  }
  throw SettingsError(variable,
                      "invalid value for " + variable + ": expected a boolean (true/false, 1/0, yes/no, on/off, t/f, y/n)");
}

struct TextField {
  const char* variable;
  std::string Settings::*member;
};
struct IntField {
  const char* variable;
  int Settings::*member;
};

constexpr TextField kTextFields[] = {
    {"APP_NAME", &Settings::app_name},
    {"APP_ENV", &Settings::app_env},
    {"DATABASE_MODE", &Settings::database_mode},
    {"SQLITE_PATH", &Settings::sqlite_path},
    {"POSTGRES_DSN", &Settings::postgres_dsn},
    {"JWT_SECRET", &Settings::jwt_secret},
    {"SECRET_ENCRYPTION_KEY", &Settings::secret_encryption_key},
    {"SQLITE_ENCRYPTION_KEY", &Settings::sqlite_encryption_key},
    {"NIMBRA_SYNC_URL", &Settings::nimbra_sync_url},
    {"NIMBRA_TIKRO_CLIENT_SECRET", &Settings::nimbra_tikro_client_secret},
    {"TIKRO_MODE", &Settings::tikro_mode},
    {"TIKRO_UPDATE_MANIFEST_URL", &Settings::tikro_update_manifest_url},
    {"TIKRO_AI_GATEWAY_URL", &Settings::tikro_ai_gateway_url},
    {"TIKRO_AI_GOOGLE_CLIENT_ID", &Settings::tikro_ai_google_client_id},
    {"TIKRO_AI_GOOGLE_CLIENT_SECRET", &Settings::tikro_ai_google_client_secret},
};
constexpr IntField kIntFields[] = {
    {"ACCESS_TOKEN_EXPIRE_MINUTES", &Settings::access_token_expire_minutes},
    {"POS_API_PORT", &Settings::pos_api_port},
};
constexpr const char* kAiEnabledVariable = "TIKRO_AI_ENABLED";

std::mutex g_mutex;
// Null until the first successful load and again after a reset; a reader that sees a record
// pointer uses it without taking the mutex.
std::atomic<const Settings*> g_current{nullptr};
std::vector<std::unique_ptr<Settings>> g_records;  // every record handed out stays alive

}  // namespace

fs::path Settings::database_file() const {
  fs::path path(sqlite_path);
  // A relative sqlite_path is taken under the data root; the default gives {data
  // root}/local/sqlite/tikro_kora_pos.db.
  if (path.is_relative()) path = data_root() / path;
  path = path.lexically_normal();
  fs::create_directories(path.parent_path());
  return path;
}

std::string Settings::database_url() const {
  // Only the exact text "central" selects PostgreSQL; any other mode, including a misspelling,
  // gives the SQLite URL.
  if (database_mode == "central") return postgres_dsn;
  return "sqlite:///" + database_file().generic_string();
}

Settings load_configured_settings() {
  const Values values = configuration_values();
  auto find = [&](const char* variable) -> const std::string* {
    auto it = values.find(variable);
    return it == values.end() ? nullptr : &it->second;
  };
  Settings s;
  for (const auto& field : kTextFields) {
    // A variable absent from the gathered values leaves that field's member default in place.
    if (const std::string* value = find(field.variable)) s.*field.member = *value;
  }
  for (const auto& field : kIntFields) {
    if (const std::string* value = find(field.variable)) s.*field.member = parse_int(field.variable, *value);
  }
  if (const std::string* value = find(kAiEnabledVariable)) s.tikro_ai_enabled = parse_bool(kAiEnabledVariable, *value);
  return s;
}

Settings load_settings() {
  Settings s = load_configured_settings();
  // The configured value, possibly empty, is passed so a strong configured secret is kept and
  // anything else is replaced by the stored or a new secret.
  s.jwt_secret = resolve_runtime_secret("jwt_secret", s.jwt_secret);
  s.secret_encryption_key = resolve_runtime_secret("secret_encryption_key", s.secret_encryption_key);
  s.sqlite_encryption_key = resolve_runtime_secret("sqlite_encryption_key", s.sqlite_encryption_key);
  return s;
}

const Settings& settings() {
  if (const Settings* current = g_current.load(std::memory_order_acquire)) return *current;
  std::lock_guard lock(g_mutex);
  // Checked again under the lock so two threads racing past the first check load only once; if
  // load_settings throws, nothing is stored and the next call tries again.
  if (const Settings* current = g_current.load(std::memory_order_acquire)) return *current;
  g_records.push_back(std::make_unique<Settings>(load_settings()));
  g_current.store(g_records.back().get(), std::memory_order_release);
  return *g_records.back();
}

void reset_settings_for_tests() {
  std::lock_guard lock(g_mutex);
  g_current.store(nullptr, std::memory_order_release);
}

}  // namespace tikro::core
