/*
 * Creates a store administrator whose TOTP secret is a fixed constant, so the test can compute the
 * same current code the server checks. The stored user holds the secret encrypted, and the code is
 * computed from the plain constant and core::utc_now.
 */
#include "tests/support/store_manager.hpp"

#include <chrono>

#include "backend/core/clock.hpp"
#include "backend/security/totp.hpp"

namespace tikro::testing {
namespace {

const std::string kStoreManagerSecret = "JBMRJ6EKCWZR0FQOGWITP2VPTILP1DCI";

}  // namespace

std::int64_t insert_store_manager(security::testing::UserDb& db, std::int64_t store_id) {
  auto manager = security::testing::sample_user("gerente", {"store_admin"});
  manager.store_id = store_id;
  manager.security_code = security::encrypt_totp_secret(kStoreManagerSecret);
  return db.insert_signed(manager);
}

std::string store_manager_code() {
  // The step is whole seconds divided by 30, e.g. 95 seconds since the epoch gives step 3.
  auto seconds = std::chrono::floor<std::chrono::seconds>(core::utc_now()).time_since_epoch().count();
  return *security::totp_code(kStoreManagerSecret, static_cast<std::uint64_t>(seconds / 30));
}

}  // namespace tikro::testing
