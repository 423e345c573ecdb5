#pragma once
// A throw-away store, brought up by the start-up routine and then returned
// to the state of a store whose users were never signed (no marker), in an
// environment whose secrets the test chooses.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "backend/database/engine.hpp"
#include "backend/database/session.hpp"
#include "backend/security/user_signature.hpp"
#include "tests/support/secrets_environment.hpp"

namespace tikro::security::testing {

class UserDb {
 public:
  UserDb();
  ~UserDb();

  std::unique_ptr<db::Session> session();
  const std::shared_ptr<db::Engine>& engine() const { return engine_; }
  SecretsEnvironment& secrets() { return secrets_; }

  // Inserts a user with the given roles (created when missing) exactly as
  // given, signature included; returns its id.
  std::int64_t insert(const UserRecord& user);
  // Signs the user under the current secret first, as the program would.
  std::int64_t insert_signed(UserRecord user);
  // Sets (or adds) one app_settings value.
  void set_setting(const std::string& key, const std::string& value);
  UserRecord load(std::int64_t id);
  void execute(const std::string& sql, const db::Params& params = {});
  bool marker_present();

 private:
  SecretsEnvironment secrets_;
  std::shared_ptr<db::Engine> engine_;
};

// A user with plausible content and a low-iteration password hash.
UserRecord sample_user(const std::string& username, std::vector<std::string> roles);

}  // namespace tikro::security::testing
