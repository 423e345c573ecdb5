#pragma once
// Pieces shared by the benchmark programs that work on a throw-away store.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "backend/core/clock.hpp"
#include "backend/database/encrypted_sqlite.hpp"
#include "backend/database/session.hpp"
#include "backend/startup/startup.hpp"
#include "backend/security/user_store.hpp"

namespace tikro::bench {

using Clock = std::chrono::steady_clock;

inline double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// A new store in `file` (removed first), brought up by the start-up routine.
inline std::shared_ptr<db::Engine> fresh_store(const std::filesystem::path& file) {
  std::filesystem::remove(file);
  db::reset_encrypted_sqlite_state();
  db::EngineConfig config;
  config.database_url = "sqlite:///" + file.string();
  config.key_material = "bench-key-material-0123456789abcdef";
  auto engine = db::make_engine(config);
  startup::create_db_and_tables(engine);
  return engine;
}

inline std::int64_t first_store(db::Session& s) { return *s.scalar_int("SELECT min(id) FROM stores"); }

// An active, signed store administrator without a usable password; returns its id.
inline std::int64_t insert_admin(db::Session& s, std::int64_t store) {
  const std::string now = core::format_utc_storage(core::utc_now());
  const std::int64_t id = *s.scalar_int(R"sql(
    INSERT INTO users (store_id, full_name, username, password_hash, is_active, two_factor_enabled, created_at,
                       updated_at)
    VALUES (?, 'Administradora', 'bench-admin', 'not-a-usable-hash', TRUE, FALSE, ?, ?) RETURNING id)sql",
                                        {store, now, now});
  s.execute("INSERT INTO user_roles (user_id, role_id) SELECT ?, id FROM roles WHERE name = 'store_admin'", {id});
  security::sign_user(s, id);
  return id;
}

}  // namespace tikro::bench
