/*
 * Isolates one test from the real user. The constructor unsets every recognised configuration
 * variable, points the home, XDG and data variables into a temporary folder and, in a central run,
 * creates a schema and selects it. All of these changes go through env_. Settings are reset once
 * the new environment is in place, and again in the destructor.
 */
#include "tests/support/isolated_environment.hpp"

#include <set>
#include <string>
#include <vector>

#include "backend/core/settings.hpp"

extern char** environ;

namespace tikro::testing {
namespace {

// These names are compared with the upper-cased variable name, so a lower-case "jwt_secret" also
// matches JWT_SECRET.
const std::set<std::string> kConfigurationVariables = {
    "APP_NAME", "APP_ENV", "DATABASE_MODE", "SQLITE_PATH", "POSTGRES_DSN", "JWT_SECRET",
    "SECRET_ENCRYPTION_KEY", "SQLITE_ENCRYPTION_KEY", "ACCESS_TOKEN_EXPIRE_MINUTES", "NIMBRA_SYNC_URL",
    "NIMBRA_TIKRO_CLIENT_SECRET", "TIKRO_MODE", "POS_API_PORT", "TIKRO_UPDATE_MANIFEST_URL", "TIKRO_AI_ENABLED",
    "TIKRO_AI_GATEWAY_URL", "TIKRO_AI_GOOGLE_CLIENT_ID", "TIKRO_AI_GOOGLE_CLIENT_SECRET", "TIKRO_DATA_DIR",
    "TIKRO_SQLITE_ENCRYPTION", "TIKRO_BOLD_ENCRYPTION_KEY", "TIKRO_BOLD_RELAY_URL", "LOCALAPPDATA", "APPDATA"};

std::string upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

}  // namespace

IsolatedEnvironment::IsolatedEnvironment() : temp_("tikro-env") {
  std::vector<std::string> present;
  // Names are only collected in this loop and unset afterwards, so the environ array is never
  // changed while it is being walked.
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    std::string line(*entry);
    // A line without '=' gives npos, and substr then takes the whole line as the name.
    std::string name = line.substr(0, line.find('='));
    if (kConfigurationVariables.count(upper(name))) present.push_back(name);
  }
  for (const auto& name : present) env_.unset(name);
  env_.set("HOME", home().string());
  env_.set("XDG_CONFIG_HOME", config_dir().string());
  env_.set("XDG_DATA_HOME", (temp_ / "share").string());
  env_.set("TIKRO_DATA_DIR", data_dir().string());
  if (central_database()) {
    schema_ = std::make_unique<CentralSchema>();
    env_.set("DATABASE_MODE", "central");
    env_.set("POSTGRES_DSN", schema_->dsn());
  }
  // The reset comes after every variable is set, so the next settings() read sees this
  // environment.
  core::reset_settings_for_tests();
}

std::string IsolatedEnvironment::database_url(const std::filesystem::path& sqlite_file) const {
  return schema_ ? schema_->dsn() : sqlite_address(sqlite_file);
}

IsolatedEnvironment::~IsolatedEnvironment() { core::reset_settings_for_tests(); }

}  // namespace tikro::testing
