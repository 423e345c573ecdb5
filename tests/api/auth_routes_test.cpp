// /api/auth through real HTTP on loopback, over a throw-away store.
#include <gtest/gtest.h>
#include <httplib.h>

#include <nlohmann/json.hpp>

#include "backend/api/routes/routes.hpp"
#include "backend/core/clock.hpp"
#include "backend/core/settings.hpp"
#include "backend/security/password.hpp"
#include "backend/security/tokens.hpp"
#include "backend/security/totp.hpp"
#include "backend/security/user_signature.hpp"
#include "backend/services/auth_service.hpp"
#include "tests/support/answer_log.hpp"
#include "tests/support/fixed_clock.hpp"
#include "tests/support/json_answer.hpp"
#include "tests/support/running_server.hpp"
#include "tests/support/user_db.hpp"

namespace tikro::api {
namespace {

using nlohmann::json;
using security::UserRecord;
using security::testing::sample_user;

using testing::kTestNow;

std::string current_code(const std::string& plain_secret) {
  auto seconds = std::chrono::floor<std::chrono::seconds>(core::utc_now()).time_since_epoch().count();
  return *security::totp_code(plain_secret, static_cast<std::uint64_t>(seconds / 30));
}

using Answer = testing::JsonAnswer;

// Fixture giving each test a fresh user store, a router that carries only the auth routes, and a
// live HTTP server on loopback that hands every request to that router.
class AuthRoutesTest : public ::testing::Test {
 protected:
  // The admin-code throttle is a process-wide object, so it is cleared first; otherwise failures
  // counted in one test would lock callers in the next.
  AuthRoutesTest() {
    services::admin_code_throttle().clear();
    // Each dispatched request gets its own db::Session on the fixture's engine, opened with
    // whatever intent the router asks for.
    router_.set_session_factory(
        [engine = db_.engine()](db::Intent intent) { return std::make_unique<db::Session>(engine, intent); });
    register_auth_routes(router_);
    // The server starts only after the routes are registered. Its handler captures this, and
    // server_ is declared after router_, so the server is destroyed before the router it calls.
    server_ = std::make_unique<tikro::testing::RunningServer>(
        std::make_unique<HttpServer>([this](const HttpRequest& request) { return router_.dispatch(request); }));
  }

  // Opens a new client per call on the server's chosen port. A null body is sent as empty text, an
  // empty token sends no Authorization header, and any method other than GET or PATCH is sent as
  // POST.
  Answer send(const std::string& method, const std::string& path, const json& body = nullptr,
              const std::string& token = "") {
    httplib::Client client("127.0.0.1", server_->port());
    client.set_connection_timeout(5);
    client.set_read_timeout(10);
    testing::record_answers(client);
    httplib::Headers headers;
    if (!token.empty()) headers.emplace("Authorization", "Bearer " + token);
    const std::string text = body.is_null() ? "" : body.dump();
    httplib::Result result = method == "GET"     ? client.Get(path, headers)
                             : method == "PATCH" ? client.Patch(path, headers, text, "application/json")
                                                 : client.Post(path, headers, text, "application/json");
    return testing::json_answer(result);
  }

  // An empty mode leaves auth_mode out of the body, so the server's default applies; the login
  // cases show that default behaves as "auto".
  Answer login(const std::string& username, const std::string& password, const std::string& mode = "") {
    json body{{"username", username}, {"password", password}};
    if (!mode.empty()) body["auth_mode"] = mode;
    return send("POST", "/api/auth/login", body);
  }

  // An operator with PIN "1234" and password "clave-{name}".
  std::int64_t add_operator(const std::string& name, std::optional<std::string> email = std::nullopt) {
    auto user = sample_user(name, {"operator"});
    // The PIN hash is made with only two iterations; login still has to verify "1234" against it
    // like any other hash.
    user.pin_hash = security::hash_password_with_iterations("1234", 2);
    user.email = std::move(email);
    // insert_signed stores the row with a valid integrity signature and returns its id, which the
    // tests use to build tokens and reload the row.
    return db_.insert_signed(user);
  }

  // An administrator with password "clave-{name}" and, when given, the security code.
  std::int64_t add_admin(const std::string& name, const std::optional<std::string>& plain_secret,
                         bool two_factor, std::int64_t store_id = 1) {
    // The secret is stored encrypted, as the route reads it (the stored value later shows the
    // "enc:v1:" prefix). With no plain_secret the administrator has no code at all, which drives
    // the admin_2fa_not_configured cases.
    auto user = sample_user(name, {"store_admin"});
    user.store_id = store_id;
    if (plain_secret) user.security_code = security::encrypt_totp_secret(*plain_secret);
    user.two_factor_enabled = two_factor;
    return db_.insert_signed(user);
  }

  std::string token_for(std::int64_t user_id, const json& extra = json::object()) {
    // The token's subject is the user id as a string; extra claims such as session_source are
    // added to it unchanged.
    return security::create_access_token(std::to_string(user_id), {}, extra);
  }

  security::testing::UserDb db_;
  // Pins time to kTestNow; tests move it with set() to expire challenges and end throttle windows.
  tikro::testing::FixedClock clock_{kTestNow};
  Router router_;
  std::unique_ptr<tikro::testing::RunningServer> server_;
};

const std::string kSecretA = "JBMRJ6EKCWZR0FQOGWITP2VPTILP1DCI";
const std::string kSecretB = "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ";

TEST_F(AuthRoutesTest, LoginChecksTheSecretThatTheRoleAndModeSelect) {
  add_operator("cajera", "cajera@tienda.co");
  // This operator appears only in the recovery-password case at the end of the table.
  add_operator("bloqueada");
  // An administrator with no code and two-factor off, so login hands out a token in one step.
  add_admin("duena", std::nullopt, false);
  auto retired = sample_user("retirado", {"operator"});
  retired.is_active = false;
  db_.insert_signed(retired);
  const auto tampered = add_operator("alterado");
  // Replaces the PIN hash with raw SQL and does not re-sign the row, so its signature no longer
  // matches; login then refuses even the new PIN "0000".
  db_.execute("UPDATE users SET pin_hash = ? WHERE id = ?",
              {security::hash_password_with_iterations("0000", 2), tampered});

  struct Case {
    std::string username, password, mode;
    int status;
    std::string detail;
  };
  // For an operator, "auto" and "pin" check the PIN and every other mode checks the password; an
  // administrator is checked against the password in every mode. Names match exactly or by e-mail.
  // Unknown, inactive and altered users all get the same detail.
  const std::vector<Case> cases = {
      {"cajera", "1234", "", 200, ""},                      // PIN with the default "auto"
      {"cajera", "1234", "pin", 200, ""},
      {"cajera", "clave-cajera", "auto", 401, "Invalid credentials"},  // the password is not the PIN
      {"cajera", "clave-cajera", "password", 200, ""},
      {"cajera", "clave-cajera", "otro", 200, ""},          // any other mode checks the password
      {"cajera@tienda.co", "1234", "", 200, ""},            // by e-mail
      {"Cajera", "1234", "", 401, "Invalid credentials"},   // letter case matters
      {"cajera ", "1234", "", 401, "Invalid credentials"},
      {"duena", "clave-duena", "", 200, ""},                // an administrator always uses the password
      {"duena", "clave-duena", "pin", 200, ""},
      {"nadie", "1234", "", 401, "Invalid credentials"},
      {"retirado", "clave-retirado", "password", 401, "Invalid credentials"},
      {"alterado", "0000", "", 401, "Invalid credentials"},  // row changed behind the program
      {"bloqueada", "clave-bloqueada", "operator_recovery_password", 200, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.username + " / " + c.mode);
    auto answer = login(c.username, c.password, c.mode);
    EXPECT_EQ(answer.status, c.status);
    if (c.status == 200) {
      EXPECT_EQ(answer.body.at("token_type"), "bearer");
      // 480 minutes is the token lifetime; the exp claim in the next test is kTestNow plus 480 ×
      // 60 = 28 800 seconds.
      EXPECT_EQ(answer.body.at("expires_in_minutes"), 480);
      // The /me answer for the new token must equal the user object in the login answer, so the
      // token is tied to the same account.
      auto me = send("GET", "/api/auth/me", nullptr, answer.body.at("access_token"));
      EXPECT_EQ(me.status, 200);
      EXPECT_EQ(me.body, answer.body.at("user"));
    } else {
      EXPECT_EQ(answer.body, json({{"detail", c.detail}}));
    }
  }
}

TEST_F(AuthRoutesTest, TokenResponseCarriesTheSessionAndRecordsTheAccess) {
  const auto id = add_admin("duena", kSecretA, false);
  // Raw SQL changes two columns; the final check still expects a valid signature, so the row is
  // verified after login has written to it.
  db_.execute("UPDATE users SET phone = '3001234567', current_cash_register = 'Caja 1' WHERE id = ?", {id});
  auto answer = login("duena", "clave-duena");
  ASSERT_EQ(answer.status, 200);
  const json& user = answer.body.at("user");
  EXPECT_EQ(user.at("id"), id);
  EXPECT_EQ(user.at("store_id"), 1);
  EXPECT_EQ(user.at("username"), "duena");
  EXPECT_EQ(user.at("full_name"), "Usuario duena");
  EXPECT_EQ(user.at("email"), nullptr);
  EXPECT_EQ(user.at("phone"), "3001234567");
  EXPECT_EQ(user.at("roles"), json::array({"store_admin"}));
  // The tail is the last five characters of the plain secret; for a 32-character secret that is
  // substr(27).
  EXPECT_EQ(user.at("security_code_tail"), kSecretA.substr(kSecretA.size() - 5));
  EXPECT_EQ(user.at("two_factor_enabled"), false);
  EXPECT_EQ(user.at("current_cash_register"), "Caja 1");
  EXPECT_EQ(user.at("session_source"), "pos");
  EXPECT_EQ(user.at("password_changed_at"), nullptr);
  // updated_at comes from the fixed clock in ISO form, while last_access_at below is stored as SQL
  // text with microseconds.
  EXPECT_EQ(user.at("updated_at"), "2026-05-28T20:26:40");

  auto claims = security::decode_access_token(answer.body.at("access_token").get<std::string>());
  EXPECT_EQ(claims.at("sub"), std::to_string(id));
  EXPECT_EQ(claims.at("roles"), json::array({"store_admin"}));
  EXPECT_EQ(claims.at("exp"), kTestNow + 480 * 60);
  EXPECT_EQ(db_.session()->scalar_text("SELECT last_access_at FROM users WHERE id = ?", {id}),
            "2026-05-28 20:26:40.000000");
  EXPECT_TRUE(security::verify_user_signature(db_.load(id))) << "re-signed after the change";
}

TEST_F(AuthRoutesTest, FailedRecoveryPasswordBlocksTheOperatorAtOnce) {
  const auto id = add_operator("cajero");
  // One wrong password in recovery mode is enough to deactivate the operator; there is no retry.
  auto answer = login("cajero", "no-es-la-clave", "operator_recovery_password");
  EXPECT_EQ(answer.status, 403);
  EXPECT_EQ(answer.body, json({{"detail", "operator_password_failed_blocked"}}));
  auto user = db_.load(id);
  EXPECT_FALSE(user.is_active);
  EXPECT_TRUE(security::verify_user_signature(user)) << "the block is the program's own change";
  // Once the operator is inactive, both the PIN and the correct recovery password give 401.
  EXPECT_EQ(login("cajero", "1234").status, 401);
  EXPECT_EQ(login("cajero", "clave-cajero", "operator_recovery_password").status, 401);
}

TEST_F(AuthRoutesTest, AdministratorWithTwoFactorSignsInInTwoSteps) {
  const auto id = add_admin("duena", kSecretA, true);
  add_admin("sin_codigo", std::nullopt, true);
  // Ids are assigned in insertion order: the code-less administrator is id + 1 and this operator
  // is id + 2. The challenge cases rely on that.
  add_operator("cajera");

  auto first = login("duena", "clave-duena");
  ASSERT_EQ(first.status, 200);
  EXPECT_EQ(first.body.at("requires_2fa"), true);
  EXPECT_EQ(first.body.at("message"), "admin_2fa_required");
  EXPECT_FALSE(first.body.contains("access_token"));
  const std::string challenge = first.body.at("challenge_token");
  // A challenge token is refused as a bearer token, so the first step alone never grants access.
  auto as_bearer = send("GET", "/api/auth/me", nullptr, challenge);
  EXPECT_EQ(as_bearer.status, 401);
  EXPECT_EQ(as_bearer.body, json({{"detail", "Invalid token"}}));

  // When two-factor is on but no code is stored, the first step answers 403. A challenge for such
  // a user at the second step gets 401 with the same detail.
  auto no_code = login("sin_codigo", "clave-sin_codigo");
  EXPECT_EQ(no_code.status, 403);
  EXPECT_EQ(no_code.body, json({{"detail", "admin_2fa_not_configured"}}));

  std::string wrong = current_code(kSecretB);
  struct Case {
    std::string name;
    json body;
    int status;
    std::string detail;
  };
  // The cases run in order against one challenge. A malformed body (seven digits) fails validation
  // with 422 before any check, so its detail is not compared. The last two cases show that a
  // challenge may be used again within its lifetime.
  const std::vector<Case> cases = {
      {"garbage challenge", {{"challenge_token", "x.y.z"}, {"code", current_code(kSecretA)}}, 401,
       "invalid_2fa_token"},
      {"access token as challenge", {{"challenge_token", token_for(id)}, {"code", current_code(kSecretA)}}, 401,
       "invalid_2fa_token"},
      {"challenge of an operator",
       {{"challenge_token", security::create_2fa_challenge_token(std::to_string(id + 2))},
        {"code", current_code(kSecretA)}},
       401, "invalid_2fa_token"},
      {"challenge of an administrator without code",
       {{"challenge_token", security::create_2fa_challenge_token(std::to_string(id + 1))},
        {"code", current_code(kSecretA)}},
       401, "admin_2fa_not_configured"},
      {"wrong code", {{"challenge_token", challenge}, {"code", wrong}}, 401, "admin_2fa_invalid"},
      {"code of 7 characters", {{"challenge_token", challenge}, {"code", "1234567"}}, 422, ""},
      {"current code", {{"challenge_token", challenge}, {"code", current_code(kSecretA)}}, 200, ""},
      {"same challenge again", {{"challenge_token", challenge}, {"code", current_code(kSecretA)}}, 200, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto answer = send("POST", "/api/auth/login/verify-2fa", c.body);
    EXPECT_EQ(answer.status, c.status);
    if (c.status == 200) {
      EXPECT_EQ(send("GET", "/api/auth/me", nullptr, answer.body.at("access_token")).status, 200);
      EXPECT_EQ(answer.body.at("user").at("two_factor_enabled"), true);
    } else if (!c.detail.empty()) {
      EXPECT_EQ(answer.body, json({{"detail", c.detail}}));
    }
  }
  // The challenge lives five minutes.
  clock_.set(kTestNow + 5 * 60 + 1);
  auto late = send("POST", "/api/auth/login/verify-2fa", {{"challenge_token", challenge}, {"code", current_code(kSecretA)}});
  EXPECT_EQ(late.status, 401);
  EXPECT_EQ(late.body, json({{"detail", "invalid_2fa_token"}}));
}

TEST_F(AuthRoutesTest, SetupRoleRefusesBothLoginSteps) {
  add_admin("duena", kSecretA, true);
  // Switches the settings to activation mode, and reset_settings_for_tests makes the next request
  // read the new setting.
  db_.secrets().isolated().env().set("TIKRO_MODE", "activation");
  core::reset_settings_for_tests();
  auto first = login("duena", "clave-duena");
  EXPECT_EQ(first.status, 403);
  EXPECT_EQ(first.body, json({{"detail", "pos_api_disabled_until_activation"}}));
  // The challenge and the code here are arbitrary. The same 403 as the first step shows the mode
  // check comes before any token or code is examined.
  auto second = send("POST", "/api/auth/login/verify-2fa",
                     {{"challenge_token", security::create_2fa_challenge_token("1")}, {"code", "12345678"}});
  EXPECT_EQ(second.status, 403);
  EXPECT_EQ(second.body, json({{"detail", "pos_api_disabled_until_activation"}}));
}

TEST_F(AuthRoutesTest, AdministratorCodeAuthorisesOnlyTheDiscountOfItsOwnStore) {
  const auto operator_id = add_operator("cajera");
  const auto admin_id = add_admin("duena", kSecretA, true);
  auto storeless = sample_user("sin_tienda", {"operator"});
  storeless.store_id = std::nullopt;
  const auto storeless_id = db_.insert_signed(storeless);
  // A second store with no administrator. Its id is read back so that an operator can be placed in
  // it.
  db_.execute("INSERT INTO stores (code, name, created_at, updated_at) VALUES ('STORE-002', 'Otra', '2026-01-01', '2026-01-01')");
  const auto other_store = *db_.session()->scalar_int("SELECT id FROM stores WHERE code = 'STORE-002'");
  auto far_operator = sample_user("lejana", {"operator"});
  far_operator.store_id = other_store;
  const auto far_operator_id = db_.insert_signed(far_operator);

  struct Case {
    std::string name;
    std::int64_t caller;
    std::string action;
    std::string code;
    int status;
    std::string detail;
  };
  // The code checked is that of an administrator in the caller's own store. Only sales.discount is
  // accepted. A caller with no store, or whose store has no administrator with a code, gets 403.
  // An administrator may authorise its own discount.
  const std::vector<Case> cases = {
      {"discount with a current code", operator_id, "sales.discount", current_code(kSecretA), 200, ""},
      {"refund is not supported here", operator_id, "sales.refund", current_code(kSecretA), 400,
       "admin_action_not_supported"},
      {"wrong code", operator_id, "sales.discount", current_code(kSecretB), 401, "admin_2fa_invalid"},
      {"caller without a store", storeless_id, "sales.discount", current_code(kSecretA), 403,
       "admin_action_store_required"},
      {"store without an administrator's code", far_operator_id, "sales.discount", current_code(kSecretA), 403,
       "admin_2fa_not_configured"},
      {"administrator asking for itself", admin_id, "sales.discount", current_code(kSecretA), 200, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The caller is identified only by the bearer token's subject.
    auto answer = send("POST", "/api/auth/authorize-admin-action", {{"action", c.action}, {"code", c.code}},
                       token_for(c.caller));
    EXPECT_EQ(answer.status, c.status);
    if (c.status == 200) {
      EXPECT_EQ(answer.body, json({{"authorized", true}, {"action", c.action}}));
    } else {
      EXPECT_EQ(answer.body, json({{"detail", c.detail}}));
    }
  }
}

TEST_F(AuthRoutesTest, AdministratorRowWrittenBehindTheProgramApprovesNothing) {
  const auto operator_id = add_operator("cajera");
  // An administrator inserted with a SQLite tool: no valid signature.
  auto forged = sample_user("intruso", {"store_admin"});
  forged.security_code = security::encrypt_totp_secret(kSecretB);
  // insert writes the row without signing it, and the signature is a fixed placeholder, so
  // verification of this row fails.
  forged.integrity_signature = "v2:" + std::string(64, '0');
  db_.insert(forged);
  auto answer = send("POST", "/api/auth/authorize-admin-action",
                     {{"action", "sales.discount"}, {"code", current_code(kSecretB)}}, token_for(operator_id));
  EXPECT_EQ(answer.status, 403);
  // With only the forged administrator in the store, the route reports that no code is configured,
  // so the unsigned row is not counted.
  EXPECT_EQ(answer.body, json({{"detail", "admin_2fa_not_configured"}}));

  // Beside a genuine administrator, the forged code still fails.
  add_admin("duena", kSecretA, true);
  answer = send("POST", "/api/auth/authorize-admin-action",
                {{"action", "sales.discount"}, {"code", current_code(kSecretB)}}, token_for(operator_id));
  // With a genuine administrator present, the forged secret's code is rejected as invalid, so
  // codes from rows that fail verification are not tried.
  EXPECT_EQ(answer.status, 401);
  EXPECT_EQ(answer.body, json({{"detail", "admin_2fa_invalid"}}));
}

TEST_F(AuthRoutesTest, OperatorCannotUseTheAdministratorsTwoFactorSwitch) {
  const auto operator_id = add_operator("cajera");
  auto answer = send("PATCH", "/api/auth/me/two-factor",
                     {{"enabled", false}, {"current_password", "clave-cajera"}}, token_for(operator_id));
  // The role check comes before the password is looked at, so a correct password does not change
  // the 403.
  EXPECT_EQ(answer.status, 403);
  EXPECT_EQ(answer.body, json({{"detail", "Insufficient role"}}));
}

TEST_F(AuthRoutesTest, TwoFactorSwitchNeedsThePasswordAndACurrentCode) {
  const auto id = add_admin("duena", kSecretA, false);
  const std::string token = token_for(id);
  struct Case {
    std::string name;
    json body;
    int status;
    std::string detail;
    bool enabled_after;
  };
  // The cases share one user and run in order; enabled_after is the state each one must leave.
  // Switching on always needs a current code. Switching off needs one only while two-factor is on.
  // A wrong password fails before the code matters.
  const std::vector<Case> cases = {
      {"wrong password", {{"enabled", true}, {"current_password", "otra"}, {"code", current_code(kSecretA)}}, 401,
       "Invalid credentials", false},
      {"switching on without a code", {{"enabled", true}, {"current_password", "clave-duena"}}, 401,
       "admin_2fa_invalid", false},
      {"switching off while off needs no code", {{"enabled", false}, {"current_password", "clave-duena"}}, 200, "",
       false},
      {"switching on", {{"enabled", true}, {"current_password", "clave-duena"}, {"code", current_code(kSecretA)}},
       200, "", true},
      {"switching off while on without a code", {{"enabled", false}, {"current_password", "clave-duena"}}, 401,
       "admin_2fa_invalid", true},
      {"switching off", {{"enabled", false}, {"current_password", "clave-duena"}, {"code", current_code(kSecretA)}},
       200, "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto answer = send("PATCH", "/api/auth/me/two-factor", c.body, token);
    EXPECT_EQ(answer.status, c.status);
    if (c.status == 200) {
      EXPECT_EQ(answer.body.at("two_factor_enabled"), c.enabled_after);
    } else {
      EXPECT_EQ(answer.body, json({{"detail", c.detail}}));
    }
    auto user = db_.load(id);
    EXPECT_EQ(user.two_factor_enabled, c.enabled_after);
    // Every step, including each refusal, must leave the row with a valid signature.
    EXPECT_TRUE(security::verify_user_signature(user));
  }
}

TEST_F(AuthRoutesTest, NewSecurityCodeReplacesTheOldOneAndAsksForThePassword) {
  const auto admin_id = add_admin("duena", kSecretA, true);
  const auto operator_id = add_operator("cajera");
  const std::string old_code = current_code(kSecretA);
  auto authorize = [&](const std::string& code) {
    return send("POST", "/api/auth/authorize-admin-action", {{"action", "sales.discount"}, {"code", code}},
                token_for(operator_id))
        .status;
  };
  ASSERT_EQ(authorize(old_code), 200);

  // Claims for a phone session whose id matches the stored mobile_session_id. Such a session may
  // not create a security code and is sent to the desktop program with a 403.
  const json phone{{"session_source", "mobile"}, {"mobile_session_id", "sesion-1"}};
  db_.set_setting("mobile_session_id", "sesion-1");
  auto from_phone = send("POST", "/api/auth/me/security-code", {{"current_password", "clave-duena"}},
                         token_for(admin_id, phone));
  EXPECT_EQ(from_phone.status, 403);
  EXPECT_EQ(from_phone.body, json({{"detail", "Inicia sesion en TIKRO de escritorio."}}));
  auto wrong = send("POST", "/api/auth/me/security-code", {{"current_password", "otra"}}, token_for(admin_id));
  EXPECT_EQ(wrong.status, 400);
  EXPECT_EQ(wrong.body, json({{"detail", "La contrasena actual no coincide."}}));
  // No body at all means no current_password, and that is rejected by validation with 422.
  EXPECT_EQ(send("POST", "/api/auth/me/security-code", nullptr, token_for(admin_id)).status, 422);
  // None of the three refusals rotated the code, because the old one still authorises.
  ASSERT_EQ(authorize(old_code), 200) << "refusals changed nothing";

  auto answer = send("POST", "/api/auth/me/security-code", {{"current_password", "clave-duena"}}, token_for(admin_id));
  ASSERT_EQ(answer.status, 200);
  const std::string secret = answer.body.at("code");
  // The new plain secret is returned once, as 32 characters, along with a PNG QR image as a data
  // URL; its last five characters are the tail.
  EXPECT_EQ(secret.size(), 32u);
  EXPECT_EQ(answer.body.at("qr_code").get<std::string>().rfind("data:image/png;base64,", 0), 0u);
  EXPECT_EQ(answer.body.at("user").at("security_code_tail"), secret.substr(27));
  EXPECT_EQ(answer.body.at("user").at("two_factor_enabled"), true);
  auto stored = db_.load(admin_id);
  EXPECT_EQ(stored.security_code->rfind("enc:v1:", 0), 0u) << "stored encrypted";
  EXPECT_TRUE(security::verify_user_signature(stored));

  // Rotation invalidates the previous secret at once; only codes from the returned secret
  // authorise now.
  EXPECT_EQ(authorize(old_code), 401);
  EXPECT_EQ(authorize(current_code(secret)), 200);
}

TEST_F(AuthRoutesTest, ProfileUpdateStoresTrimmedValuesAndChecksThemForUniqueness) {
  const auto id = add_operator("cajera", "cajera@tienda.co");
  add_operator("bob", "bob@tienda.co");
  const std::string token = token_for(id);
  struct Case {
    std::string name;
    json body;
    int status;
  };
  // Values are trimmed before the uniqueness check, so " bob" collides with "bob", but the check
  // is case-sensitive, so "Bob" is free. That 200 case renames the user to "Bob"; the two 422
  // cases after it fail validation regardless.
  const std::vector<Case> cases = {
      {"user name of another after trimming", {{"full_name", "Ana Cajera"}, {"username", " bob"}}, 409},
      {"e-mail of another after trimming",
       {{"full_name", "Ana Cajera"}, {"username", "ana"}, {"email", "bob@tienda.co\t"}}, 409},
      {"user name of another in another letter case is free", {{"full_name", "Ana Cajera"}, {"username", "Bob"}},
       200},
      {"PIN of 3 characters", {{"full_name", "Ana Cajera"}, {"username", "ana"}, {"pin", "123"}}, 422},
      {"short user name", {{"full_name", "Ana Cajera"}, {"username", "an"}}, 422},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto answer = send("PATCH", "/api/auth/me/profile", c.body, token);
    EXPECT_EQ(answer.status, c.status);
    if (c.status == 409) {
      EXPECT_EQ(answer.body, json({{"detail", "El usuario o email ya esta en uso."}}));
    }
  }

  // Surrounding spaces are trimmed from every field. An e-mail of only spaces is stored as null,
  // and the new PIN replaces the old one for login.
  auto answer = send("PATCH", "/api/auth/me/profile",
                     {{"full_name", "  Ana Cajera "}, {"username", " ana "}, {"email", " "}, {"phone", " 300 "},
                      {"pin", "4321"}},
                     token);
  ASSERT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body.at("full_name"), "Ana Cajera");
  EXPECT_EQ(answer.body.at("username"), "ana");
  EXPECT_EQ(answer.body.at("email"), nullptr);
  EXPECT_EQ(answer.body.at("phone"), "300");
  EXPECT_TRUE(security::verify_user_signature(db_.load(id)));
  EXPECT_EQ(login("ana", "4321").status, 200);
  EXPECT_EQ(login("ana", "1234").status, 401);
}

TEST_F(AuthRoutesTest, PasswordChangeNeedsTheCurrentOne) {
  const auto id = add_admin("duena", std::nullopt, false);
  // password_tail is not covered by the signature, so this raw write keeps the row valid. The
  // successful change then clears the tail to null.
  db_.execute("UPDATE users SET password_tail = 'xyz' WHERE id = ?", {id});  // not a signed column
  const std::string token = token_for(id);
  auto wrong = send("POST", "/api/auth/me/password", {{"current_password", "otra"}, {"new_password", "nueva-clave-1"}},
                    token);
  EXPECT_EQ(wrong.status, 400);
  EXPECT_EQ(wrong.body, json({{"detail", "La contrasena actual no coincide."}}));
  // A five-character new password fails validation, so it is below the minimum length.
  EXPECT_EQ(send("POST", "/api/auth/me/password", {{"current_password", "clave-duena"}, {"new_password", "corta"}},
                 token)
                .status,
            422);

  // Advancing 60 seconds shows that password_changed_at is taken from the clock at the time of the
  // change.
  clock_.set(kTestNow + 60);
  auto answer = send("POST", "/api/auth/me/password",
                     {{"current_password", "clave-duena"}, {"new_password", "nueva-clave-1"}}, token);
  ASSERT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body.at("password_tail"), nullptr);
  EXPECT_EQ(answer.body.at("password_changed_at"), "2026-05-28T20:27:40");
  EXPECT_TRUE(security::verify_user_signature(db_.load(id)));
  EXPECT_EQ(login("duena", "clave-duena").status, 401);
  EXPECT_EQ(login("duena", "nueva-clave-1").status, 200);
}

TEST_F(AuthRoutesTest, RepeatedFailuresAreThrottledUntilTheWindowEndsAndASuccessResets) {
  add_operator("cajera");
  // Five failures for one user name lock it; the sixth attempt is refused with 429 even when the
  // PIN is right.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(login("cajera", "0000").status, 401) << "attempt " << i + 1;
  auto refused = login("cajera", "1234");
  EXPECT_EQ(refused.status, 429) << "even the right PIN waits";
  EXPECT_EQ(refused.body, json({{"detail", "Demasiados intentos. Espera 30 segundos."}}));
  EXPECT_EQ(refused.retry_after, "30");
  // The lock is kept per user name, so another name from the same address still gets its normal
  // 401.
  EXPECT_EQ(login("otra", "1234").status, 401) << "other user names are not held up";

  clock_.set(kTestNow + 20);
  // Retry-After counts down with the clock: at 20 seconds into the 30-second window it reports 10.
  EXPECT_EQ(login("cajera", "1234").retry_after, "10");
  clock_.set(kTestNow + 30);
  EXPECT_EQ(login("cajera", "1234").status, 200);
  // The success forgot the failures: four more do not lock.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(login("cajera", "0000").status, 401);
  EXPECT_EQ(login("cajera", "1234").status, 200);
}

TEST_F(AuthRoutesTest, WrongAdministratorCodesAreThrottledPerCallerAcrossEveryCheck) {
  const auto guesser = add_operator("adivina");
  const auto colleague = add_operator("colega");
  add_admin("duena", kSecretA, true);
  // Each call mints a fresh token for the given caller. The throttle keys on the caller, not on
  // the token.
  auto authorize = [&](std::int64_t caller, const std::string& code) {
    return send("POST", "/api/auth/authorize-admin-action", {{"action", "sales.discount"}, {"code", code}},
                token_for(caller));
  };
  const std::string wrong = current_code(kSecretB);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(authorize(guesser, wrong).status, 401) << "attempt " << i + 1;
  auto refused = authorize(guesser, current_code(kSecretA));
  EXPECT_EQ(refused.status, 429) << "even the right code waits";
  EXPECT_EQ(refused.body, json({{"detail", "Demasiados intentos. Espera 30 segundos."}}));
  EXPECT_EQ(refused.retry_after, "30");
  // A code checked inside another request (a credit sale) shares the count.
  EXPECT_THROW(services::verify_store_admin_code(*db_.session(), 1, current_code(kSecretA), guesser),
               services::TooManyLoginAttempts);
  EXPECT_EQ(authorize(colleague, current_code(kSecretA)).status, 200) << "other callers are not held up";

  // After the window one more wrong code locks again, for twice as long.
  clock_.set(kTestNow + 30);
  EXPECT_EQ(authorize(guesser, wrong).status, 401);
  EXPECT_EQ(authorize(guesser, current_code(kSecretA)).retry_after, "60");
  clock_.set(kTestNow + 90);
  EXPECT_EQ(authorize(guesser, current_code(kSecretA)).status, 200);
  // The success at 90 seconds cleared the failures, so four wrong codes no longer lock.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(authorize(guesser, wrong).status, 401);
  EXPECT_EQ(authorize(guesser, current_code(kSecretA)).status, 200) << "the success forgot the failures";
}

TEST_F(AuthRoutesTest, SecondStepCodesAreThrottledPerChallengeAndPerUserAtTheAddress) {
  add_admin("duena", kSecretA, true);
  // Each call logs in again and returns a new challenge token.
  auto challenge = [&] { return login("duena", "clave-duena").body.at("challenge_token").get<std::string>(); };
  auto verify = [&](const std::string& token, const std::string& code) {
    return send("POST", "/api/auth/login/verify-2fa", {{"challenge_token", token}, {"code", code}});
  };
  const std::string first = challenge();
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(verify(first, current_code(kSecretB)).body, json({{"detail", "admin_2fa_invalid"}}));
  }
  auto refused = verify(first, current_code(kSecretA));
  EXPECT_EQ(refused.status, 429);
  EXPECT_EQ(refused.retry_after, "30");
  clock_.set(kTestNow + 1);
  // A new challenge issued one second later is still locked with 29 seconds left, so the count
  // also follows the user from the same address, not just the challenge.
  auto fresh = verify(challenge(), current_code(kSecretA));
  EXPECT_EQ(fresh.status, 429) << "a new challenge from the same address still waits";
  EXPECT_EQ(fresh.retry_after, "29");
  clock_.set(kTestNow + 30);
  // After the window, the first challenge is accepted with a current code. It was issued at
  // kTestNow and is still within its five-minute life.
  EXPECT_EQ(verify(first, current_code(kSecretA)).status, 200);
}

}  // namespace
}  // namespace tikro::api
