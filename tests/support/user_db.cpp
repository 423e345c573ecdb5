/*
 * Gives each test its own SQLite user store in the isolated data directory of a
 * SecretsEnvironment, with tables created by the program's start-up routine. The constructor then
 * deletes the 'user_integrity_initialized_v1' app setting, which marker_present() checks for.
 * Every helper opens a session of its own and commits before returning, so each write is visible
 * to later sessions and to the code under test. The destructor disposes of the engine and then
 * calls db::reset_engine.
 */
#include "tests/support/user_db.hpp"

#include <fstream>

#include "backend/core/clock.hpp"
#include "backend/security/password.hpp"
#include "backend/security/user_store.hpp"
#include "backend/startup/startup.hpp"

namespace tikro::security::testing {

UserDb::UserDb() {
  // Plain SQLite keeps these tests quick; the encryption has tests of its own.
  secrets_.isolated().env().set("TIKRO_SQLITE_ENCRYPTION", "off");
  // The directory must exist before SQLite can create users.db inside it.
  std::filesystem::create_directories(secrets_.isolated().data_dir());
  db::EngineConfig config;
  config.database_url = secrets_.isolated().database_url(secrets_.isolated().data_dir() / "users.db");
  config.key_material = "database-key-of-the-tests";
  engine_ = db::make_engine(config);
  startup::create_db_and_tables(engine_);
  // Back to a store whose users were never signed.
  auto s = session();
  s->execute("DELETE FROM app_settings WHERE key = 'user_integrity_initialized_v1'");
  s->commit();
}

UserDb::~UserDb() {
  engine_->dispose();
  db::reset_engine();
}

std::unique_ptr<db::Session> UserDb::session() { return std::make_unique<db::Session>(engine_); }

// The user and role rows share one session and one commit at the end. ON CONFLICT lets several
// users name the same role, and the INSERT ... SELECT finds the role's id whether it was just
// created or already existed.
std::int64_t UserDb::insert(const UserRecord& user) {
  auto s = session();
  const std::string now = core::format_utc_storage(core::utc_now());
  const std::int64_t id = s->insert_returning_id(R"sql(
    INSERT INTO users (store_id, full_name, username, email, password_hash, pin_hash, security_code,
                       integrity_signature, is_active, two_factor_enabled, created_at, updated_at)
    VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?))sql",
                                                 {user.store_id, user.full_name, user.username, user.email,
                                                  user.password_hash, user.pin_hash, user.security_code,
                                                  user.integrity_signature, user.is_active, user.two_factor_enabled,
                                                  now, now});
  for (const auto& role : user.roles) {
    s->execute(
        "INSERT INTO roles (name, created_at, updated_at) VALUES (?, ?, ?) ON CONFLICT (name) DO NOTHING", {role, now, now});
    s->execute("INSERT INTO user_roles (user_id, role_id) SELECT ?, id FROM roles WHERE name = ?", {id, role});
  }
  s->commit();
  return id;
}

// Taken by value so sign_user can fill in the signature without touching the caller's record.
std::int64_t UserDb::insert_signed(UserRecord user) {
  sign_user(user);
  return insert(user);
}

void UserDb::set_setting(const std::string& key, const std::string& value) {
  const std::string now = core::format_utc_storage(core::utc_now());
  // An upsert: an existing key keeps its created_at and gets the new value and updated_at.
  execute(R"sql(
    INSERT INTO app_settings (key, value, created_at, updated_at) VALUES (?, ?, ?, ?)
    ON CONFLICT (key) DO UPDATE SET value = excluded.value, updated_at = excluded.updated_at)sql",
          {key, value, now, now});
}

UserRecord UserDb::load(std::int64_t id) {
  auto s = session();
  // `id` must name an existing user, since the result of load_user is dereferenced directly.
  return *load_user(*s, id);
}

void UserDb::execute(const std::string& sql, const db::Params& params) {
  auto s = session();
  s->execute(sql, params);
  s->commit();
}

bool UserDb::marker_present() {
  auto s = session();
  return s->query_one("SELECT 1 FROM app_settings WHERE key = 'user_integrity_initialized_v1'").has_value();
}

UserRecord sample_user(const std::string& username, std::vector<std::string> roles) {
  UserRecord user;
  user.store_id = 1;
  user.full_name = "Usuario " + username;
  user.username = username;
  // Two iterations keep the hashing quick; the password is "clave-" followed by the username, for
  // example "clave-ana".
  user.password_hash = hash_password_with_iterations("clave-" + username, 2);
  user.roles = std::move(roles);
  return user;
}

}  // namespace tikro::security::testing
