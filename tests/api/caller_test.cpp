// Caller identification and role checks, through the router with the
// request's own database session over a throw-away store.
#include "backend/api/caller.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "backend/core/clock.hpp"
#include "backend/security/tokens.hpp"
#include "backend/security/user_store.hpp"
#include "tests/support/user_db.hpp"

namespace tikro::api {
namespace {

using nlohmann::json;
using security::testing::sample_user;

// Fixture whose router opens each request's database session on the throw-away store's engine, so
// the handlers look up the same user rows the test inserts.
class CallerTest : public ::testing::Test {
 protected:
  CallerTest() {
    // The lambda captures the engine by value and makes a fresh Session for every call with the
    // intent it is given; without a factory the handlers would have no database in which to
    // resolve the caller.
    router_.set_session_factory(
        [engine = db_.engine()](db::Intent intent) { return std::make_unique<db::Session>(engine, intent); });
    auto routes = router_.group("/t");
    // /t/me echoes the resolved caller's id, username and roles, so a case can see which row
    // identification picked.
    routes.get("/me", [](RequestContext& ctx) {
      auto caller = get_current_user(ctx);
      return HttpResponse::json({{"id", caller.id}, {"username", caller.username}, {"roles", caller.roles}});
    });
    // /t/payload hands back the decoded claims without looking up a user, which the payload test
    // relies on.
    routes.get("/payload", [](RequestContext& ctx) { return HttpResponse::json(get_current_token_payload(ctx)); });
    routes.get("/admin", [](RequestContext& ctx) {
      // /t/admin asks for one role; /t/staff names two and lets a caller through with either one,
      // as the operator and administrator cases both show.
      return HttpResponse::json({{"id", require_roles(ctx, {"store_admin"}).id}});
    });
    routes.get("/staff", [](RequestContext& ctx) {
      return HttpResponse::json({{"id", require_roles(ctx, {"store_admin", "operator"}).id}});
    });
  }

  // Sends a GET as if from the loopback address; an empty authorization string leaves the header
  // out entirely, which is what the "no header" case needs.
  HttpResponse get(const std::string& path, const std::string& authorization) {
    HttpRequest request;
    request.method = "GET";
    request.path = path;
    request.remote_addr = "127.0.0.1";
    if (!authorization.empty()) request.headers.emplace("Authorization", authorization);
    return router_.dispatch(request);
  }

  // Every token minted here claims the operator role, and the extra claims ride along, which is
  // how cases set exp, purpose or session fields.
  static std::string token_for(std::int64_t id, const json& extra = json::object()) {
    return security::create_access_token(std::to_string(id), {"operator"}, extra);
  }

  security::testing::UserDb db_;
  Router router_;
};

// Each case fails at a different stage: reading the header gives "Missing token", decoding or
// checking the token gives "Invalid token", and looking up the row gives "Inactive user".
TEST_F(CallerTest, IdentificationAnswersInItsOrderWithItsTexts) {
  const auto operator_id = db_.insert_signed(sample_user("cajera", {"operator"}));
  auto inactive = sample_user("retirado", {"operator"});
  inactive.is_active = false;
  const auto inactive_id = db_.insert_signed(inactive);
  const auto tampered_id = db_.insert_signed(sample_user("alterado", {"operator"}));
  // The password hash is overwritten in raw SQL after the row was signed, so the row no longer
  // agrees with its signature; it must then be refused just like an inactive user.
  db_.execute("UPDATE users SET password_hash = 'pbkdf2_sha256$1$00$00' WHERE id = ?", {tampered_id});
  // Plain insert rather than insert_signed leaves this row with no signature at all.
  const auto unsigned_id = db_.insert(sample_user("sin_firma", {"operator"}));

  const std::string valid = token_for(operator_id);
  // Whole seconds since the epoch, so now_seconds - 1 puts exp one second in the past.
  const auto now_seconds =
      std::chrono::floor<std::chrono::seconds>(core::utc_now()).time_since_epoch().count();
  struct Case {
    std::string name;
    std::string authorization;
    int status;
    std::string detail;
  };
  // A scheme with no token, or one followed only by blanks, counts as missing rather than invalid;
  // the last case shows that the scheme name is matched without regard to letter case.
  const std::vector<Case> cases = {
      {"no header", "", 401, "Missing token"},
      {"Basic scheme", "Basic dXNlcjpwYXNz", 401, "Missing token"},
      {"scheme without token", "Bearer", 401, "Missing token"},
      {"scheme and blanks only", "Bearer   ", 401, "Missing token"},
      {"garbage token", "Bearer not.a.token", 401, "Invalid token"},
      {"challenge token as bearer", "Bearer " + security::create_2fa_challenge_token(std::to_string(operator_id)),
       401, "Invalid token"},
      {"expired token", "Bearer " + token_for(operator_id, {{"exp", now_seconds - 1}}), 401, "Invalid token"},
      {"subject not a number", "Bearer " + security::create_access_token("cajera", {"operator"}), 401,
       "Invalid token"},
      {"purpose of any value", "Bearer " + token_for(operator_id, {{"purpose", "other"}}), 401, "Invalid token"},
      {"unknown user", "Bearer " + token_for(operator_id + 1000), 401, "Inactive user"},
      {"inactive user", "Bearer " + token_for(inactive_id), 401, "Inactive user"},
      {"row changed outside the program", "Bearer " + token_for(tampered_id), 401, "Inactive user"},
      {"row never signed", "Bearer " + token_for(unsigned_id), 401, "Inactive user"},
      {"valid token", "Bearer " + valid, 200, ""},
      {"scheme in other letter case", "bEaReR " + valid, 200, ""},
  };
  // SCOPED_TRACE tags any failing expectation with the case's name, so one loop can report fifteen
  // separate cases.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto answer = get("/t/me", c.authorization);
    EXPECT_EQ(answer.status, c.status);
    auto body = json::parse(answer.body);
    if (c.status == 200) {
      EXPECT_EQ(body.at("id"), operator_id);
      EXPECT_EQ(body.at("username"), "cajera");
    } else {
      // Every refusal body is exactly one detail member, and every refusal carries a
      // WWW-Authenticate header of Bearer.
      EXPECT_EQ(body, json({{"detail", c.detail}}));
      EXPECT_EQ(answer.header("WWW-Authenticate"), "Bearer");
    }
  }
}

// User 777 is never inserted, so a 200 here shows that the payload route reads only the token.
TEST_F(CallerTest, TokenPayloadNeedsOnlyAValidTokenAndKeepsItsClaims) {
  // Steps 1 and 2 alone: the user need not exist.
  auto answer = get("/t/payload", "Bearer " + token_for(777, {{"session_source", "mobile"}}));
  ASSERT_EQ(answer.status, 200);
  auto claims = json::parse(answer.body);
  EXPECT_EQ(claims.at("sub"), "777");
  EXPECT_EQ(claims.at("session_source"), "mobile");
  // A 2FA challenge token is refused here too, even though no user lookup takes place.
  EXPECT_EQ(get("/t/payload", "Bearer " + security::create_2fa_challenge_token("777")).status, 401);
}

// Only a token carrying session_source "mobile" is checked against the stored mobile_session_id
// setting; tokens without that claim pass whatever the setting holds.
TEST_F(CallerTest, PhoneTokenEndsWithItsSessionWhileDesktopTokensKeepWorking) {
  const auto admin_id = db_.insert_signed(sample_user("duena", {"store_admin"}));
  const json phone{{"session_source", "mobile"}, {"cash_register", "Tikro Sendo"}, {"mobile_session_id", "sesion-1"}};
  const std::string phone_token = "Bearer " + token_for(admin_id, phone);
  const std::string desktop_token = "Bearer " + token_for(admin_id);

  struct Case {
    std::optional<std::string> setting;  // nullopt: no row at all
    int phone_status;
  };
  // The setting row is only ever written, never removed, so the no-row case must come first; after
  // that, only an exact match of "sesion-1" passes, while another id, an empty value or
  // "sesion-1x" with the same prefix are all refused.
  const std::vector<Case> cases = {
      {std::nullopt, 401}, {"sesion-1", 200}, {"sesion-2", 401}, {"", 401}, {"sesion-1x", 401},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting.value_or("(none)"));
    if (c.setting) db_.set_setting("mobile_session_id", *c.setting);
    auto answer = get("/t/me", phone_token);
    EXPECT_EQ(answer.status, c.phone_status);
    if (c.phone_status == 401) {
      EXPECT_EQ(json::parse(answer.body), json({{"detail", "mobile_session_revoked"}}));
    }
    // Checked on every iteration, including the no-row case, so the desktop token never depends on
    // the setting.
    EXPECT_EQ(get("/t/me", desktop_token).status, 200);
  }
  // A phone token without the session claim is no better than a revoked one.
  db_.set_setting("mobile_session_id", "sesion-1");
  // The setting now matches, but this token carries no mobile_session_id claim, and it is still
  // refused.
  EXPECT_EQ(get("/t/me", "Bearer " + token_for(admin_id, {{"session_source", "mobile"}})).status, 401);
}

// Role checks read the roles stored on the user's row, not the roles claimed in the token.
TEST_F(CallerTest, RolesComeFromTheDatabaseNotFromTheToken) {
  const auto operator_id = db_.insert_signed(sample_user("cajero", {"operator"}));
  const auto admin_id = db_.insert_signed(sample_user("admin", {"store_admin"}));
  const auto no_role_id = db_.insert_signed(sample_user("invitado", {}));
  // The operator's token claims the administrator's role; only the row counts.
  const std::string operator_token =
      "Bearer " + security::create_access_token(std::to_string(operator_id), {"store_admin"});
  const std::string admin_token = "Bearer " + token_for(admin_id);
  const std::string no_role_token = "Bearer " + token_for(no_role_id);

  struct Case {
    std::string path;
    std::string token;
    int status;
  };
  // The role-less user still reaches /t/me, because identification needs no role, but it is
  // refused at /t/staff.
  const std::vector<Case> cases = {
      {"/t/admin", operator_token, 403}, {"/t/admin", admin_token, 200}, {"/t/staff", operator_token, 200},
      {"/t/staff", admin_token, 200},    {"/t/staff", no_role_token, 403}, {"/t/me", no_role_token, 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + " " + c.token.substr(0, 20));
    auto answer = get(c.path, c.token);
    EXPECT_EQ(answer.status, c.status);
    if (c.status == 403) {
      EXPECT_EQ(json::parse(answer.body), json({{"detail", "Insufficient role"}}));
    }
  }
  // A role taken away in the database takes effect on the next request.
  {
    // Removing the roles changes the row, so sign_user re-signs it in the same session before the
    // commit; that way the next request fails the role check with 403 instead of failing
    // identification with 401, as the /t/me check afterwards confirms.
    auto session = db_.session();
    session->execute("DELETE FROM user_roles WHERE user_id = ?", {admin_id});
    security::sign_user(*session, admin_id);
    session->commit();
  }
  // The admin token was minted before the change and is still valid; only the roles on the row
  // have changed.
  EXPECT_EQ(get("/t/admin", admin_token).status, 403);
  EXPECT_EQ(get("/t/me", admin_token).status, 200);
}

}  // namespace
}  // namespace tikro::api
