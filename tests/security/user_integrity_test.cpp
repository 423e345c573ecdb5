/*
 * Tests the startup routine that signs user rows, and the checks that rely on those signatures. It
 * runs against a database fixture that inserts, loads and edits users and reports whether the
 * 'user_integrity_initialized_v1' setting exists. A first start signs rows that are unsigned or
 * that verify under a known secret, then writes that marker. Later starts upgrade older-form
 * signatures to the "v2:" form and may turn two-factor on. Rows whose signature fails are left as
 * they are, and a second run changes nothing.
 */
#include "backend/security/user_integrity.hpp"

#include <gtest/gtest.h>

#include "backend/security/user_store.hpp"
#include "backend/startup/startup.hpp"
#include "tests/support/user_db.hpp"

namespace tikro::security {
namespace {

using testing::kFieldKey;
using testing::sample_user;

// Written into the runtime secrets file by tests that need a legacy secret, so rows signed with it
// can verify.
constexpr const char* kOldSecret = "an-older-installation-secret-0123456789";

// Returns a copy with integrity_signature set; legacy selects the older signature form, which a
// later start upgrades.
UserRecord with_signature(UserRecord user, std::string_view secret, bool legacy) {
  user.integrity_signature = user_signature(user, secret, legacy);
  return user;
}

class UserIntegrityTest : public ::testing::Test {
 protected:
  // Opens a fresh session and uses the default commit argument, so each run commits its own work.
  void run_startup() {
    auto s = db_.session();
    initialize_user_integrity(*s);
  }
  // Reloads the row each time, so the answer reflects what the routine wrote to the database.
  bool verifies(std::int64_t id) { return verify_user_signature(db_.load(id)); }

  testing::UserDb db_;
};

TEST_F(UserIntegrityTest, FirstStartSignsTrustworthyRowsAndLeavesFailingSignaturesAlone) {
  db_.secrets().write_runtime_file(kOldSecret, "");
  const auto unsigned_id = db_.insert(sample_user("sin_firma", {"operator"}));
  const auto current_id = db_.insert(with_signature(sample_user("vigente", {"operator"}), kFieldKey, false));
  const auto older_id = db_.insert(with_signature(sample_user("antiguo", {"store_admin"}), kOldSecret, true));
  UserRecord tampered = with_signature(sample_user("editado", {"operator"}), kFieldKey, false);
  const std::string tampered_signature = *tampered.integrity_signature;
  tampered.roles.push_back("store_admin");  // a role added behind the program
  const auto tampered_id = db_.insert(tampered);
  // The signature covers a role set the row no longer has, so it fails even before startup runs.
  ASSERT_FALSE(verifies(tampered_id));

  run_startup();

  EXPECT_TRUE(db_.marker_present());
  // All three trustworthy rows, including the older-form one under the old secret, end up with a
  // v2 signature that verifies under the current field key alone.
  for (auto id : {unsigned_id, current_id, older_id}) {
    UserRecord user = db_.load(id);
    EXPECT_TRUE(user.integrity_signature->starts_with("v2:")) << user.username;
    EXPECT_TRUE(verify_user_signature_with(user, kFieldKey, {})) << user.username;
  }
  EXPECT_FALSE(db_.load(older_id).two_factor_enabled);  // the first start does not touch two-factor
  // The failing row keeps its exact old signature, so an edit made outside the program is not
  // turned into a valid row.
  EXPECT_EQ(db_.load(tampered_id).integrity_signature, tampered_signature);
  EXPECT_FALSE(verifies(tampered_id));
}

TEST_F(UserIntegrityTest, RemovingTheMarkerDoesNotMakeEditedRowsValidAgain) {
  const auto id = db_.insert(sample_user("cajero", {"operator"}));
  run_startup();
  ASSERT_TRUE(verifies(id));

  // The update makes the row differ from what was signed, and deleting the marker makes the next
  // run behave as a first start.
  db_.execute("UPDATE users SET password_hash = 'pbkdf2_sha256$1$00$00' WHERE id = ?", {id});
  db_.execute("DELETE FROM app_settings WHERE key = 'user_integrity_initialized_v1'");
  run_startup();

  // Even a first start signs only unsigned or verifying rows, so the edited row stays invalid
  // while the marker is written again.
  EXPECT_FALSE(verifies(id));
  EXPECT_TRUE(db_.marker_present());
}

TEST_F(UserIntegrityTest, LaterStartsUpgradeOlderSignaturesAndGuardAdministratorsWithoutACode) {
  db_.secrets().write_runtime_file(kOldSecret, "");
  // Inserting the marker by hand makes the next run a later start rather than a first one.
  db_.execute(
      "INSERT INTO app_settings (key, value, created_at, updated_at) "
      "VALUES ('user_integrity_initialized_v1', '1', '2026-01-01 00:00:00.000000', '2026-01-01 00:00:00.000000')");

  UserRecord admin_with_code = sample_user("admin_codigo", {"store_admin"});
  admin_with_code.security_code = "enc:v1:stored-code";
  // An administrator with a security code, signed in the older form under the legacy secret.
  const auto admin_with_code_id = db_.insert(with_signature(admin_with_code, kOldSecret, true));
  const auto admin_without_code_id =
      db_.insert(with_signature(sample_user("admin_sin_codigo", {"store_admin"}), kFieldKey, true));
  const auto operator_id = db_.insert(with_signature(sample_user("operador", {"operator"}), kFieldKey, true));
  const auto unsigned_id = db_.insert(sample_user("sin_firma", {"store_admin"}));
  UserRecord tampered = with_signature(sample_user("editado", {"store_admin"}), kFieldKey, true);
  tampered.is_active = false;
  const auto tampered_id = db_.insert(tampered);
  // Already in the current form under the current key, so its signature text must come through
  // byte for byte.
  const auto current_id = db_.insert(with_signature(sample_user("vigente", {"store_admin"}), kFieldKey, false));
  const std::string current_signature = *db_.load(current_id).integrity_signature;

  run_startup();

  UserRecord upgraded = db_.load(admin_with_code_id);
  // A security code exists, so the upgrade turns two-factor on and signs in the current form,
  // which covers that flag.
  EXPECT_TRUE(upgraded.two_factor_enabled);
  EXPECT_TRUE(upgraded.integrity_signature->starts_with("v2:"));
  EXPECT_TRUE(verify_user_signature_with(upgraded, kFieldKey, {}));

  // Without a security code two-factor could never be passed: left off.
  UserRecord no_code = db_.load(admin_without_code_id);
  EXPECT_FALSE(no_code.two_factor_enabled);
  EXPECT_TRUE(no_code.integrity_signature->starts_with("v2:"));
  EXPECT_TRUE(verifies(admin_without_code_id));

  UserRecord op = db_.load(operator_id);
  EXPECT_FALSE(op.two_factor_enabled);
  EXPECT_TRUE(op.integrity_signature->starts_with("v2:"));

  // Unlike a first start, a later start does not sign unsigned rows.
  EXPECT_FALSE(db_.load(unsigned_id).integrity_signature.has_value());
  // The edited row's older signature fails, so it is neither upgraded nor given two-factor.
  EXPECT_FALSE(db_.load(tampered_id).integrity_signature->starts_with("v2:"));
  EXPECT_FALSE(db_.load(tampered_id).two_factor_enabled);
  EXPECT_EQ(db_.load(current_id).integrity_signature, current_signature);
}

TEST_F(UserIntegrityTest, ASecondStartChangesNothing) {
  db_.insert(sample_user("uno", {"store_admin"}));
  db_.insert(with_signature(sample_user("dos", {"operator"}), kFieldKey, true));
  run_startup();
  // Captures every column of every user in id order, with NULL kept apart from empty text, plus
  // the settings row count, so any write by the second run would show.
  auto snapshot = [&] {
    auto s = db_.session();
    std::string text;
    for (const auto& row : s->query("SELECT * FROM users ORDER BY id")) {
      for (std::size_t i = 0; i < row.size(); ++i) text += (row.is_null(i) ? "NULL" : row.get_text(i)) + "|";
    }
    text += std::to_string(*s->scalar_int("SELECT count(*) FROM app_settings"));
    return text;
  };
  const std::string before = snapshot();
  run_startup();
  // Equal snapshots mean no user row changed and no setting was added.
  EXPECT_EQ(snapshot(), before);
}

TEST_F(UserIntegrityTest, JoiningTheCallersWorkLeavesTheCommitToTheCaller) {
  const auto id = db_.insert(sample_user("cajero", {"operator"}));
  {
    auto s = db_.session();
    // With commit false the routine writes inside the caller's session, so the rollback discards
    // both the signatures and the marker.
    initialize_user_integrity(*s, /*commit=*/false);
    s->rollback();
  }
  EXPECT_FALSE(db_.marker_present());
  EXPECT_FALSE(db_.load(id).integrity_signature.has_value());
  {
    auto s = db_.session();
    initialize_user_integrity(*s, /*commit=*/false);
    // Committing the same work makes the signature and the marker land together.
    s->commit();
  }
  EXPECT_TRUE(db_.marker_present());
  EXPECT_TRUE(verifies(id));
}

TEST_F(UserIntegrityTest, RowEditedBehindTheProgramVerifiesAgainAfterTheProgramSignsIt) {
  const auto id = db_.insert(sample_user("cajera", {"operator"}));
  run_startup();
  ASSERT_TRUE(verifies(id));

    // Adds a role straight in SQL, so the row no longer matches its signature.
    db_.execute("INSERT INTO user_roles (user_id, role_id) SELECT ?, id FROM roles WHERE name = 'store_admin'", {id});
  EXPECT_FALSE(verifies(id));

  auto s = db_.session();
  // sign_user signs the row from its current contents and returns true, but the commit is left to
  // the caller.
  ASSERT_TRUE(sign_user(*s, id));
  s->commit();
  EXPECT_TRUE(verifies(id));
  // An id with no row returns false instead of throwing.
  EXPECT_FALSE(sign_user(*db_.session(), 9999));
}

TEST_F(UserIntegrityTest, RowsSignedUnderAnOlderSecretVerify) {
  db_.secrets().write_runtime_file(kOldSecret, "");
  const auto id = db_.insert(with_signature(sample_user("viejo", {"operator"}), kOldSecret, false));
  // A current-form signature under the legacy secret verifies because the runtime file makes that
  // secret known.
  EXPECT_TRUE(verifies(id));
  const auto other = db_.insert(with_signature(sample_user("ajeno", {"operator"}), "nobody-knows-this-secret", false));
  EXPECT_FALSE(verifies(other));
}

TEST_F(UserIntegrityTest, TheStartUpRoutineSignsUsers) {
  const auto id = db_.insert(sample_user("nuevo", {"store_admin"}));
  // Creating the database and tables also runs the integrity setup, leaving the marker and a v2
  // signature.
  startup::create_db_and_tables(db_.engine());
  EXPECT_TRUE(db_.marker_present());
  EXPECT_TRUE(db_.load(id).integrity_signature->starts_with("v2:"));
  EXPECT_TRUE(verifies(id));
}

}  // namespace
}  // namespace tikro::security
