#pragma once
// A throw-away database with its own engine, for the start-up and seed tests.
// Plain mode by default (SQLCipher derives a key on every new connection);
// a test that needs the encrypted file asks for it. In a central run the
// database is a fresh PostgreSQL schema (test_database.hpp).
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "backend/database/engine.hpp"
#include "backend/database/session.hpp"
#include "backend/startup/startup.hpp"
#include "tests/database/scratch.hpp"
#include "tests/support/isolated_environment.hpp"
#include "tests/support/schema_dump.hpp"
#include "tests/support/test_database.hpp"

namespace tikro::dbtest {

class StartupTest : public ::testing::Test {
 protected:
  void TearDown() override {
    engine_.reset();
    db::reset_engine();
  }

  std::shared_ptr<db::Engine>& engine(bool encrypted = false) {
    if (!engine_) {
      encryption_.emplace("TIKRO_SQLITE_ENCRYPTION", encrypted ? "on" : "off");
      db::EngineConfig config;
      config.database_url = isolated_.database_url(dir_ / "store.db");
      config.key_material = "key-material-of-the-startup-test";
      engine_ = db::make_engine(config);
    }
    return engine_;
  }

  // Statements of an older version's schema, or rows, committed at once.
  void script(const std::string& sql) {
    db::Session s(engine());
    s.execute_script(sql);
    s.commit();
  }

  void startup() { startup::create_db_and_tables(engine()); }

  std::int64_t count(const std::string& sql, const db::Params& params = {}) {
    db::Session s(engine(), db::Intent::kRead);
    return *s.scalar_int(sql, params);
  }

  std::set<std::string> column_names(const std::string& table) {
    db::Session s(engine(), db::Intent::kRead);
    std::set<std::string> out;
    for (const auto& c : testing::table_columns(s, table)) out.insert(c.name);
    return out;
  }

  std::string table_sql(const std::string& table) {
    db::Session s(engine(), db::Intent::kRead);
    return s.scalar_text("SELECT sql FROM sqlite_master WHERE type = 'table' AND name = ?", {table}).value_or("");
  }

  // The start-up routine signs user rows with the runtime secrets: they must
  // come from a throw-away data root, never from the caller's.
  testing::IsolatedEnvironment isolated_;
  std::optional<ScopedEnv> encryption_;
  Scratch dir_;
  std::shared_ptr<db::Engine> engine_;
};

}  // namespace tikro::dbtest
