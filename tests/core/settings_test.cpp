/*
 * Tests load_settings and the cached settings() record in an isolated environment. It covers
 * defaults, how names and typed values are read, the data-root .env file, and how database_url
 * builds its address. Names match in any case, with the exact upper-case spelling preferred.
 * Unparsable typed values raise SettingsError, and the environment outranks the .env file.
 */
#include "backend/core/settings.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "tests/support/isolated_environment.hpp"

namespace tikro::core {
namespace {

namespace fs = std::filesystem;

class SettingsTest : public ::testing::Test {
 protected:
  testing::IsolatedEnvironment iso;
};

TEST_F(SettingsTest, DefaultsWhenNothingIsConfigured) {
  Settings s = load_settings();
  EXPECT_EQ(s.app_name, "TIKRO Brio");
  EXPECT_EQ(s.app_env, "local");
  EXPECT_EQ(s.database_mode, "local");
  EXPECT_EQ(s.sqlite_path, "local/sqlite/tikro_kora_pos.db");
  EXPECT_NE(s.postgres_dsn.find("sslmode=require"), std::string::npos);
  EXPECT_EQ(s.access_token_expire_minutes, 480);
  EXPECT_EQ(s.nimbra_sync_url, kOfficialNimbraApiUrl);
  EXPECT_EQ(s.nimbra_tikro_client_secret, "");
  EXPECT_EQ(s.tikro_mode, "pos");
  EXPECT_EQ(s.pos_api_port, 8011);
  EXPECT_TRUE(s.tikro_update_manifest_url.ends_with("/downloads/tikro-brio/update.json"));
  EXPECT_TRUE(s.tikro_ai_enabled);
  EXPECT_TRUE(s.tikro_ai_gateway_url.starts_with("https://"));
  EXPECT_TRUE(s.tikro_ai_gateway_url.ends_with("/api/tikro/ai"));
  EXPECT_EQ(s.tikro_ai_google_client_id, "");
  // The three secrets are filled in at load.
  EXPECT_EQ(s.jwt_secret.size(), 64u);
  EXPECT_EQ(s.secret_encryption_key.size(), 64u);
  EXPECT_EQ(s.sqlite_encryption_key.size(), 64u);
  EXPECT_NE(s.jwt_secret, s.secret_encryption_key);
}

// Lower-case and mixed spellings reach the same fields as the upper-case names; "Off" also shows
// that boolean words ignore case.
TEST_F(SettingsTest, NamesAreMatchedWithoutRegardToCase) {
  const std::string configured(40, 'q');
  iso.env().set("Jwt_Secret", configured);
  iso.env().set("pos_api_port", "9100");
  iso.env().set("Tikro_AI_Enabled", "Off");
  iso.env().set("app_env", "test");
  Settings s = load_settings();
  EXPECT_EQ(s.jwt_secret, configured);
  EXPECT_EQ(s.pos_api_port, 9100);
  EXPECT_FALSE(s.tikro_ai_enabled);
  EXPECT_EQ(s.app_env, "test");
}

// With three spellings set, only the exact upper-case one counts.
TEST_F(SettingsTest, ExactUpperCaseNameWinsOverOtherSpellings) {
  iso.env().set("app_name", "lower");
  iso.env().set("APP_NAME", "upper");
  iso.env().set("App_Name", "mixed");
  EXPECT_EQ(load_settings().app_name, "upper");
}

// Accepted words are true/false, 1/0, yes/no, on/off, t/f and y/n in any case, and surrounding
// blanks are trimmed, as " true " shows.
TEST_F(SettingsTest, BooleanAcceptsTheUsualWordsInAnyCase) {
  struct Case {
    std::string text;
    bool value;
  };
  const Case cases[] = {{"true", true}, {"FALSE", false}, {"1", true},  {"0", false}, {"Yes", true},
                        {"no", false},  {"ON", true},     {"off", false}, {"t", true}, {"F", false},
                        {"y", true},    {"N", false},     {" true ", true}};
  for (const auto& c : cases) {
    iso.env().set("TIKRO_AI_ENABLED", c.text);
    EXPECT_EQ(load_settings().tikro_ai_enabled, c.value) << c.text;
  }
}

// Each case must throw SettingsError whose message contains variable() but not the rejected value.
// "80.5" shows that decimals are refused. The lower-case tikro_ai_enabled case expects
// TIKRO_AI_ENABLED, so errors name the upper-case form.
TEST_F(SettingsTest, UnparsableTypedValueStopsWithTheVariableNamedAndTheValueHidden) {
  struct Case {
    std::string variable, value;
  };
  const Case cases[] = {
      {"POS_API_PORT", "eighty-XYZZY"}, {"POS_API_PORT", ""},          {"POS_API_PORT", "80.5"},
      {"POS_API_PORT", "99999999999"}, {"ACCESS_TOKEN_EXPIRE_MINUTES", "8h"}, {"TIKRO_AI_ENABLED", "maybe-XYZZY"},
      {"TIKRO_AI_ENABLED", "2"},       {"tikro_ai_enabled", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.variable + "=" + c.value);
    testing::EnvGuard env;
    env.set(c.variable, c.value);
    try {
      load_settings();
      ADD_FAILURE() << "no error";
    } catch (const SettingsError& error) {
      const std::string message = error.what();
      EXPECT_NE(message.find(error.variable()), std::string::npos);
      EXPECT_EQ(error.variable(), c.variable == "tikro_ai_enabled" ? "TIKRO_AI_ENABLED" : c.variable);
      // An empty value is found in every string, so the check is skipped for it.
      if (!c.value.empty()) {
        EXPECT_EQ(message.find(c.value), std::string::npos);
      }
    }
  }
}

// A leading plus and blanks around the number are accepted, and a negative value such as -5
// minutes is kept as is.
TEST_F(SettingsTest, IntegersAcceptSignsAndSurroundingBlanks) {
  iso.env().set("POS_API_PORT", " +9200 ");
  iso.env().set("ACCESS_TOKEN_EXPIRE_MINUTES", "-5");
  Settings s = load_settings();
  EXPECT_EQ(s.pos_api_port, 9200);
  EXPECT_EQ(s.access_token_expire_minutes, -5);
}

// The file supplies APP_NAME and even the lower-case tikro_mode, but the environment's 9400 beats
// the file's 9300.
TEST_F(SettingsTest, DataRootEnvFileIsReadAndTheEnvironmentWins) {
  fs::create_directories(iso.data_dir());
  std::ofstream(iso.data_dir() / ".env") << "APP_NAME=From file\n"
                                            "tikro_mode=activation\n"
                                            "POS_API_PORT=9300\n";
  iso.env().set("POS_API_PORT", "9400");
  Settings s = load_settings();
  EXPECT_EQ(s.app_name, "From file");
  EXPECT_EQ(s.tikro_mode, "activation");
  EXPECT_EQ(s.pos_api_port, 9400);
}

TEST_F(SettingsTest, RelativeSqlitePathLiesUnderTheDataRootAndItsFolderIsCreated) {
  iso.env().set("SQLITE_PATH", "db/store.db");
  Settings s = load_settings();
  const fs::path folder = iso.data_dir() / "db";
  ASSERT_FALSE(fs::exists(folder));
  EXPECT_EQ(s.database_url(), "sqlite:///" + (folder / "store.db").generic_string());
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_TRUE(s.database_url().starts_with("sqlite:////"));  // "sqlite:///" + an absolute path
}

// An absolute path is used unchanged, and database_url creates its folder too. In central mode the
// postgres DSN is returned word for word.
TEST_F(SettingsTest, DatabaseUrlForAbsolutePathAndCentralMode) {
  Settings s = load_settings();
  s.sqlite_path = (iso.root() / "elsewhere" / "x.db").string();
  EXPECT_EQ(s.database_url(), "sqlite:///" + (iso.root() / "elsewhere" / "x.db").generic_string());
  EXPECT_TRUE(fs::is_directory(iso.root() / "elsewhere"));

  s.database_mode = "central";
  s.postgres_dsn = "postgresql://u@h/db?sslmode=require";
  EXPECT_EQ(s.database_url(), "postgresql://u@h/db?sslmode=require");
}

// settings() reads once and returns the same record until reset_settings_for_tests. After the
// reset a new record shows APP_ENV=second, while the old reference still reads "first". The jwt
// secret matches because the generated one was stored and is found again.
TEST_F(SettingsTest, ProcessRecordIsReadOnceUntilReset) {
  iso.env().set("APP_ENV", "first");
  const Settings& a = settings();
  iso.env().set("APP_ENV", "second");
  EXPECT_EQ(&settings(), &a);
  EXPECT_EQ(settings().app_env, "first");
  reset_settings_for_tests();
  EXPECT_EQ(settings().app_env, "second");
  EXPECT_EQ(a.app_env, "first");  // the earlier record stays valid
  EXPECT_EQ(settings().jwt_secret, a.jwt_secret);
}

}  // namespace
}  // namespace tikro::core
