#pragma once
// The configuration record of every process.
//
// Each field is read from the environment under its name in upper case,
// matched without regard to case (an exact upper-case name wins over other
// spellings); an absent field keeps its default. In a development run,
// KEY=VALUE lines of ".env" in the program folder and then of ".env" in the
// data root are read first (the later file wins), and the environment wins
// over both. TIKRO_DATA_DIR itself comes from the environment only.
//
// A value that does not parse for its field's type (integers; the boolean
// accepts true/false, 1/0, yes/no, on/off, t/f, y/n in any case) makes
// load_settings() throw SettingsError naming the variable, never the value.
//
// The three runtime secrets are resolved (runtime_secrets.hpp) right after the
// fields are read, in the order jwt_secret, secret_encryption_key,
// sqlite_encryption_key.
#include <filesystem>
#include <stdexcept>
#include <string>

#include "backend/core/deployment.hpp"
#include "backend/core/secure_default.hpp"

namespace tikro::core {

class SettingsError : public std::runtime_error {
 public:
  SettingsError(std::string variable, const std::string& message)
      : std::runtime_error(message), variable_(std::move(variable)) {}
  const std::string& variable() const noexcept { return variable_; }

 private:
  std::string variable_;
};

struct Settings {
  std::string app_name = "TIKRO Brio";
  std::string app_env = "local";
  std::string database_mode = "local";  // "local" (SQLite file) or "central" (postgres_dsn)
  std::string sqlite_path = "local/sqlite/tikro_kora_pos.db";  // relative: under the data root
  std::string postgres_dsn = std::string(kDefaultPostgresDsn);
  std::string jwt_secret;
  std::string secret_encryption_key;
  std::string sqlite_encryption_key;
  int access_token_expire_minutes = 480;
  std::string nimbra_sync_url = secure_default("NIMBRA_SYNC_URL", kOfficialNimbraApiUrl);
  std::string nimbra_tikro_client_secret = secure_default("NIMBRA_TIKRO_CLIENT_SECRET", "");
  std::string tikro_mode = "pos";  // "pos" or "activation"
  int pos_api_port = 8011;
  std::string tikro_update_manifest_url = secure_default("TIKRO_UPDATE_MANIFEST_URL", kDefaultUpdateManifestUrl);
  bool tikro_ai_enabled = true;
  std::string tikro_ai_gateway_url = std::string(kDefaultAiGatewayUrl);
  std::string tikro_ai_google_client_id;
  std::string tikro_ai_google_client_secret;

  // "central" mode: postgres_dsn unchanged. Otherwise "sqlite:///" followed by
  // the absolute database path in forward-slash form (so "sqlite:////abs/..."
  // on this platform). The database folder is created on every call.
  std::string database_url() const;
  // The absolute path of the SQLite database file; its folder is created.
  std::filesystem::path database_file() const;
};

// The process-wide record, read once on first use (secrets filled in).
// Thread-safe; throws SettingsError from that first read.
const Settings& settings();

// A fresh read of the environment (and .env files) with secret resolution.
Settings load_settings();
// The same read without resolving the runtime secrets: they are what the
// environment or .env configures, empty when nothing does.
Settings load_configured_settings();

// The next settings() reads again. Records handed out before stay valid.
void reset_settings_for_tests();

}  // namespace tikro::core
