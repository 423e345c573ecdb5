// /api/personnel through real HTTP on a throw-away store, with /api/auth for
// the sign-in of the operators it creates.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "backend/api/routes/routes.hpp"
#include "backend/security/password.hpp"
#include "backend/security/totp.hpp"
#include "backend/security/user_signature.hpp"
#include "tests/support/api_store.hpp"
#include "tests/support/fixed_clock.hpp"
#include "tests/support/json_answer.hpp"

namespace tikro::api {
namespace {

using nlohmann::json;
using security::testing::sample_user;

using testing::kTestNow;

using Answer = testing::JsonAnswer;
using testing::json_answer;

// Builds the body that routes answer with on refusal: a JSON object whose only member, "detail",
// holds the code or message. The tests compare whole bodies against it, so any extra member in a
// refusal would fail them.
json detail(const std::string& code) { return json{{"detail", code}}; }

// Each test gets a fresh ApiStore that serves only the auth and personnel routes, a clock fixed at
// kTestNow, and bearer tokens for the store's administrator and operator. Helpers wrap each HTTP
// verb and parse the answer with json_answer.
class PersonnelRoutesTest : public ::testing::Test {
 protected:
  Answer get(const std::string& path, const std::string& token) { return json_answer(store_.get(path, token)); }
  // A null body is sent as an empty string, not as the text "null". The routes that take no body
  // (block, unblock, close, expel) are called this way.
  Answer post(const std::string& path, const std::string& token, const json& body = nullptr) {
    return json_answer(store_.post(path, token, body.is_null() ? "" : body.dump()));
  }
  Answer patch(const std::string& path, const std::string& token, const json& body) {
    return json_answer(store_.patch(path, token, body.dump()));
  }
  Answer del(const std::string& path, const std::string& token) { return json_answer(store_.del(path, token)); }

  // The action is appended as given. For example, user_path(7, "/block") gives
  // "/api/personnel/users/7/block", and the default empty action addresses the user itself.
  std::string user_path(std::int64_t id, const std::string& action = "") {
    return "/api/personnel/users/" + std::to_string(id) + action;
  }

  // A signed user of the default store; password "clave-{name}", PIN "1234" for operators.
  std::int64_t add_user(const std::string& name, const std::string& role, bool active = true) {
    auto user = sample_user(name, {role});
    user.store_id = store_.store_id();
    user.is_active = active;
    // Only operators get a pin_hash; every other role is stored without one. That is why the
    // "1234" PIN applies to operators alone.
    if (role == "operator") user.pin_hash = security::hash_password_with_iterations("1234", 2);
    // The row is inserted with a valid signature and its id is returned. The integrity test shows
    // that rows whose signature does not match are refused by the routes.
    return store_.db().insert_signed(user);
  }

  // Adds a second store with the fixed code STORE-002 and returns its id. Each test calls it at
  // most once.
  std::int64_t other_store() {
    store_.db().execute(
        "INSERT INTO stores (code, name, is_active, created_at, updated_at) "
        "VALUES ('STORE-002', 'Otra', TRUE, '2026-01-01', '2026-01-01')");
    return *store_.db().session()->scalar_int("SELECT id FROM stores WHERE code = 'STORE-002'");
  }

  // Reloads the row from the database and checks its signature. Tests use it to show that a route
  // re-signed a row it changed, or left a broken one unsigned.
  bool signed_ok(std::int64_t id) { return security::verify_user_signature(store_.db().load(id)); }

  // Rows are read in id order, so the vector lists actions in the order they were written. Several
  // tests compare it to an exact sequence.
  std::vector<std::string> audit_actions() {
    std::vector<std::string> actions;
    for (const auto& row : store_.db().session()->query("SELECT action FROM audit_logs ORDER BY id")) {
      actions.push_back(row.get_text(0));
    }
    return actions;
  }

  // Members are initialised in declaration order, so the clock exists before the store. Every time
  // in the answers reads 2026-05-28T20:26:40 until a test moves it with clock_.set.
  tikro::testing::FixedClock clock_{kTestNow};
  tikro::testing::ApiStore store_{[](Router& router) {
    register_auth_routes(router);
    register_personnel_routes(router);
  }};
  // These come after store_ because they read its ids; C++ builds members in declaration order, so
  // moving them above store_ would read an unbuilt object.
  std::string admin_ = tikro::testing::ApiStore::bearer(store_.admin_id());
  std::string operator_ = tikro::testing::ApiStore::bearer(store_.operator_id());
};

// The name " Ana Cajera " comes back trimmed, the empty phone comes back as null, and the role is
// answered as its label "Operador" with the operator's list of functions.
TEST_F(PersonnelRoutesTest, AdministratorCreatesAnOperatorWhoSignsInWithThePin) {
  auto created = post("/api/personnel/users", admin_,
                      {{"full_name", " Ana Cajera "}, {"username", "ana"}, {"email", "ana@tienda.co"}, {"phone", ""},
                       {"password", "secreta1"}, {"pin", "4321"}});
  // ASSERT rather than EXPECT, because every later check needs the id taken from a 201 body.
  ASSERT_EQ(created.status, 201) << created.body;
  const std::int64_t id = created.body.at("id");
  EXPECT_EQ(created.body, json({{"id", id},
                                {"full_name", "Ana Cajera"},
                                {"username", "ana"},
                                {"email", "ana@tienda.co"},
                                {"phone", nullptr},
                                {"role", "Operador"},
                                {"is_active", true},
                                {"last_access", nullptr},
                                {"cash_register", nullptr},
                                {"has_pin", true},
                                {"functions", {"ventas", "abrir caja", "cerrar caja", "clientes: pagos", "perfil"}}}));
  auto stored = store_.db().load(id);
  EXPECT_EQ(stored.store_id, store_.store_id());
  EXPECT_EQ(stored.roles, std::vector<std::string>{"operator"});
  EXPECT_TRUE(security::verify_user_signature(stored));
  // The password change is stamped with the fixed clock's time. password_tail stays null.
  auto row = *store_.db().session()->query_one(
      "SELECT password_changed_at, password_tail FROM users WHERE id = ?", {id});
  EXPECT_EQ(row.get_text(0), "2026-05-28 20:26:40.000000");
  EXPECT_TRUE(row.is_null(1));
  // The creation writes exactly one audit row. Its actor is the administrator, its store_id is
  // null, and its metadata is an empty object.
  auto audit = *store_.db().session()->query_one(
      "SELECT user_id, store_id, action, entity_type, entity_id, metadata_json FROM audit_logs");
  EXPECT_EQ(audit.get_int(0), store_.admin_id());
  EXPECT_TRUE(audit.is_null(1));
  EXPECT_EQ(audit.get_text(2), "personal.crear_usuario");
  EXPECT_EQ(audit.get_text(3), "user");
  EXPECT_EQ(audit.get_text(4), std::to_string(id));
  EXPECT_EQ(audit.get_text(5), "{}");

  // The operator signs in with the PIN and reads its shifts.
  auto login = post("/api/auth/login", "", {{"username", "ana"}, {"password", "4321"}});
  // The PIN is sent in the password field and signs the new operator in.
  ASSERT_EQ(login.status, 200) << login.body;
  const std::string token = "Bearer " + login.body.at("access_token").get<std::string>();
  EXPECT_EQ(get("/api/personnel/schedules?month=2026-05", token).status, 200);
  // The operator's token reaches the schedules but not the staff overview, which answers
  // "Insufficient role".
  EXPECT_EQ(get("/api/personnel", token).body, detail("Insufficient role"));

  auto overview = get("/api/personnel", admin_);
  ASSERT_EQ(overview.status, 200);
  for (const auto& user : overview.body.at("users")) {
    if (user.at("id") == id) {
      // The login above set last_access to the fixed time, and connected_now counts that one
      // operator.
      EXPECT_EQ(user.at("last_access"), "2026-05-28T20:26:40");
    }
  }
  EXPECT_EQ(overview.body.at("summary").at("connected_now"), 1);
}

// The "con_correo" user holds the e-mail that one case reuses. The base body is valid, so each
// case breaks only the field it changes.
TEST_F(PersonnelRoutesTest, RefusedCreationsStoreNothing) {
  auto holder = sample_user("con_correo", {"operator"});
  holder.store_id = store_.store_id();
  holder.email = "ocupado@tienda.co";
  store_.db().insert_signed(holder);
  const json base{{"full_name", "Nueva Cajera"}, {"username", "nueva"}, {"password", "secreta1"}};
  // Copies base and then merges the changes, so base itself is never altered between cases.
  auto with = [&](json changes) {
    json body = base;
    body.update(changes);
    return body;
  };
  struct Case {
    std::string name;
    std::string token;
    json body;
    int status;
    std::string detail;
  };
  // Trimming is checked here: " cajero " clashes with the fixture's "cajero". Both non-operator
  // roles get the same code. The 422 cases give no detail, so only their status is compared.
  const std::vector<Case> cases = {
      {"an administrator", admin_, with({{"role", "store_admin"}}), 403, "store_admin_cannot_create_admin"},
      {"another role", admin_, with({{"role", "supervisor"}}), 403, "store_admin_cannot_create_admin"},
      {"a taken user name", admin_, with({{"username", "cajero"}}), 400, "username_already_exists"},
      {"a taken user name with blanks", admin_, with({{"username", " cajero "}}), 400, "username_already_exists"},
      {"a taken e-mail", admin_, with({{"email", "ocupado@tienda.co"}}), 409, "El usuario o email ya esta en uso."},
      {"a PIN of 3", admin_, with({{"pin", "123"}}), 422, ""},
      {"a short password", admin_, with({{"password", "corta"}}), 422, ""},
      {"a short name", admin_, with({{"full_name", "Al"}}), 422, ""},
      {"an operator", operator_, base, 403, "Insufficient role"},
  };
  // Users are counted before and after the loop. Together with the empty audit below, this shows
  // that no refused request wrote a row.
  const auto users_before = store_.db().session()->scalar_int("SELECT count(*) FROM users");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto answer = post("/api/personnel/users", c.token, c.body);
    EXPECT_EQ(answer.status, c.status);
    if (!c.detail.empty()) {
      EXPECT_EQ(answer.body, detail(c.detail));
    }
  }
  EXPECT_EQ(store_.db().session()->scalar_int("SELECT count(*) FROM users"), users_before);
  EXPECT_TRUE(audit_actions().empty());
}

TEST_F(PersonnelRoutesTest, UpdateWritesTheGivenFieldsAndStoresAPinOnlyForOperators) {
  // The lambda runs at once, so far_user is the id of an operator in another store. It is used to
  // show that users outside the administrator's store are answered as not found.
  const auto far_user = [&] {
    auto user = sample_user("lejano", {"operator"});
    user.store_id = other_store();
    return store_.db().insert_signed(user);
  }();
  auto holder = sample_user("con_correo", {"operator"});
  holder.store_id = store_.store_id();
  holder.email = "ocupado@tienda.co";
  store_.db().insert_signed(holder);

  // The administrator's own row takes the phone, which is trimmed from " 300 " to "300". The PIN
  // is dropped, because only operators store one.
  auto admin = patch(user_path(store_.admin_id()), admin_, {{"pin", "1234"}, {"phone", " 300 "}});
  ASSERT_EQ(admin.status, 200) << admin.body;
  EXPECT_EQ(admin.body.at("has_pin"), false) << "an administrator's PIN is ignored";
  EXPECT_EQ(admin.body.at("phone"), "300");
  EXPECT_EQ(admin.body.at("role"), "Administrador");
  EXPECT_EQ(admin.body.at("functions"), json::array({"administracion completa"}));
  EXPECT_FALSE(store_.db().load(store_.admin_id()).pin_hash);

  // A null full_name leaves the name unchanged, while an empty email clears it to null. The
  // operator's PIN is stored as a hash that verifies against "9876".
  auto cashier = patch(user_path(store_.operator_id()), admin_,
                       {{"full_name", nullptr}, {"email", ""}, {"pin", "9876"}, {"role", "operator"}});
  ASSERT_EQ(cashier.status, 200) << cashier.body;
  EXPECT_EQ(cashier.body.at("full_name"), "Usuario cajero") << "a null name leaves it";
  EXPECT_EQ(cashier.body.at("email"), nullptr);
  EXPECT_EQ(cashier.body.at("has_pin"), true);
  EXPECT_TRUE(security::verify_password("9876", *store_.db().load(store_.operator_id()).pin_hash));
  // Both edited rows were re-signed, so later integrity checks on them still pass.
  EXPECT_TRUE(signed_ok(store_.admin_id()));
  EXPECT_TRUE(signed_ok(store_.operator_id()));

  struct Case {
    std::string name;
    std::int64_t user;
    json body;
    int status;
    std::string detail;
  };
  // A taken e-mail on update gives the same 409 message as on creation. A PIN of 5 digits fails
  // validation, just as one of 3 does.
  const std::vector<Case> cases = {
      {"to administrator", store_.operator_id(), {{"role", "store_admin"}}, 403, "store_admin_cannot_create_admin"},
      {"a taken e-mail", store_.operator_id(), {{"email", "ocupado@tienda.co"}}, 409,
       "El usuario o email ya esta en uso."},
      {"another store's user", far_user, {{"full_name", "Nombre Nuevo"}}, 404, "user_not_found"},
      {"nobody", 9999, {{"full_name", "Nombre Nuevo"}}, 404, "user_not_found"},
      {"a PIN of 5", store_.operator_id(), {{"pin", "12345"}}, 422, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto answer = patch(user_path(c.user), admin_, c.body);
    EXPECT_EQ(answer.status, c.status);
    if (!c.detail.empty()) {
      EXPECT_EQ(answer.body, detail(c.detail));
    }
  }
  // Only the two successful patches above left audit rows; none of the refused cases did.
  EXPECT_EQ(audit_actions(), std::vector<std::string>({"personal.editar_usuario", "personal.editar_usuario"}));
}

TEST_F(PersonnelRoutesTest, ClosedSessionKeepsTheTokenAndExpelledOperatorIsRefusedAtOnce) {
  // Places the operator at register 'Caja 2' with a last access of now. The overview lists this as
  // a session whose started_at is that access time.
  store_.db().execute("UPDATE users SET current_cash_register = 'Caja 2', last_access_at = ? WHERE id = ?",
                      {core::utc_now(), store_.operator_id()});
  auto sessions = get("/api/personnel", admin_).body.at("sessions");
  EXPECT_EQ(sessions, json::array({{{"user_id", store_.operator_id()},
                                    {"equipment", "Caja 2"},
                                    {"user", "Usuario cajero"},
                                    {"started_at", "2026-05-28T20:26:40"}}}));

  const std::string sessions_path = "/api/personnel/sessions/" + std::to_string(store_.operator_id());
  // Closing the session removes it from the overview, but the operator's existing token keeps
  // working.
  auto closed = post(sessions_path + "/close", admin_);
  EXPECT_EQ(closed.status, 200);
  EXPECT_EQ(closed.body, json({{"message", "Sesion local marcada para cierre."}}));
  EXPECT_EQ(get("/api/personnel/schedules?month=2026-05", operator_).status, 200);
  EXPECT_TRUE(get("/api/personnel", admin_).body.at("sessions").empty());

  // Expelling deactivates the user and keeps the row signed. The same token is refused with 401
  // "Inactive user" on its next request, and blocked_users becomes 1.
  auto expelled = post(sessions_path + "/expel", admin_);
  EXPECT_EQ(expelled.status, 200);
  EXPECT_EQ(expelled.body, json({{"message", "Usuario expulsado y bloqueado."}}));
  auto refused = get("/api/personnel/schedules?month=2026-05", operator_);
  EXPECT_EQ(refused.status, 401);
  EXPECT_EQ(refused.body, detail("Inactive user"));
  auto user = store_.db().load(store_.operator_id());
  EXPECT_FALSE(user.is_active);
  EXPECT_TRUE(security::verify_user_signature(user));
  EXPECT_EQ(get("/api/personnel", admin_).body.at("summary").at("blocked_users"), 1);

  // Unblocking reactivates the user, and the very token that was refused is accepted again. The
  // three actions are audited in call order.
  auto unblocked = post(user_path(store_.operator_id(), "/unblock"), admin_);
  EXPECT_EQ(unblocked.status, 200);
  EXPECT_EQ(unblocked.body.at("is_active"), true);
  EXPECT_EQ(get("/api/personnel/schedules?month=2026-05", operator_).status, 200);
  EXPECT_EQ(audit_actions(), std::vector<std::string>({"personal.cerrar_sesion_usuario", "personal.expulsar_usuario",
                                                       "personal.desbloquear_usuario"}));
}

TEST_F(PersonnelRoutesTest, RowChangedBehindTheProgramIsTakenBackOnlyByACredentialReset) {
  // Writes a new PIN hash and an encrypted two-factor secret straight into the row, without
  // re-signing. The stored signature then no longer matches the row.
  const std::string forged_secret = security::encrypt_totp_secret("JBMRJ6EKCWZR0FQOGWITP2VPTILP1DCI");
  store_.db().execute("UPDATE users SET pin_hash = ?, security_code = ? WHERE id = ?",
                      {security::hash_password_with_iterations("0000", 2), forged_secret, store_.operator_id()});
  struct Case {
    std::string name;
    std::string method;
    std::string path;
    json body;
  };
  // Every ordinary change to the altered row is refused, including a new password that comes
  // without a PIN.
  const std::vector<Case> refused = {
      {"block", "POST", user_path(store_.operator_id(), "/block"), nullptr},
      {"unblock", "POST", user_path(store_.operator_id(), "/unblock"), nullptr},
      {"close the session", "POST", "/api/personnel/sessions/" + std::to_string(store_.operator_id()) + "/close",
       nullptr},
      {"expel", "POST", "/api/personnel/sessions/" + std::to_string(store_.operator_id()) + "/expel", nullptr},
      {"rename", "PATCH", user_path(store_.operator_id()), {{"full_name", "Otro Nombre"}}},
      {"a password without the PIN", "PATCH", user_path(store_.operator_id()), {{"password", "nueva-clave"}}},
  };
  // Each refusal answers 409 "user_integrity_failed" and leaves the signature invalid.
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    auto answer = c.method == "POST" ? post(c.path, admin_, c.body) : patch(c.path, admin_, c.body);
    EXPECT_EQ(answer.status, 409);
    EXPECT_EQ(answer.body, detail("user_integrity_failed"));
    EXPECT_FALSE(signed_ok(store_.operator_id())) << "never re-signed";
  }

  // A PATCH carrying both a password and a PIN is accepted. It re-signs the row and drops the
  // injected security_code. Afterwards the injected PIN "0000" no longer signs in, and the new
  // "5555" does.
  auto reset = patch(user_path(store_.operator_id()), admin_, {{"password", "nueva-clave"}, {"pin", "5555"}});
  ASSERT_EQ(reset.status, 200) << reset.body;
  auto user = store_.db().load(store_.operator_id());
  EXPECT_TRUE(security::verify_user_signature(user));
  EXPECT_FALSE(user.security_code) << "the forged two-factor secret is not taken over";
  EXPECT_EQ(post("/api/auth/login", "", {{"username", "cajero"}, {"password", "0000"}}).status, 401);
  EXPECT_EQ(post("/api/auth/login", "", {{"username", "cajero"}, {"password", "5555"}}).status, 200);
}

TEST_F(PersonnelRoutesTest, NoAdministratorLocksTheStoreOrThemselvesOut) {
  const std::string self = std::to_string(store_.admin_id());
  struct Case {
    std::string name;
    std::string method;
    std::string path;
    json body;
  };
  const std::vector<Case> lockouts = {
      {"block", "POST", "/api/personnel/users/" + self + "/block", nullptr},
      {"expel", "POST", "/api/personnel/sessions/" + self + "/expel", nullptr},
      {"deactivate", "PATCH", "/api/personnel/users/" + self, {{"is_active", false}}},
      {"demote", "PATCH", "/api/personnel/users/" + self, {{"role", "operator"}}},
  };
  // Sends every lockout request as the administrator on their own account and expects each one to
  // be refused with 409 and the same code.
  auto expect_all = [&](const std::string& code) {
    for (const auto& c : lockouts) {
      SCOPED_TRACE(c.name + " -> " + code);
      auto answer = c.method == "POST" ? post(c.path, admin_, c.body) : patch(c.path, admin_, c.body);
      EXPECT_EQ(answer.status, 409);
      EXPECT_EQ(answer.body, detail(code));
    }
  };
  // The only administrator; a forged one does not count.
  auto forged = sample_user("intruso", {"store_admin"});
  forged.store_id = store_.store_id();
  forged.integrity_signature = "v2:" + std::string(64, '0');
  // Uses insert, not insert_signed, so the row is stored exactly as built above. With it present,
  // the administrator is still refused as the last one.
  store_.db().insert(forged);
  expect_all("last_store_admin");

  // Once a second, properly signed administrator exists, the refusal changes to
  // "own_account_lockout". The acting administrator's row stays active and keeps its role.
  const auto second = add_user("socia", "store_admin");
  expect_all("own_account_lockout");
  EXPECT_TRUE(store_.db().load(store_.admin_id()).is_active);
  EXPECT_EQ(store_.db().load(store_.admin_id()).roles, std::vector<std::string>{"store_admin"});

  // Another administrator may be demoted or blocked while one remains.
  auto demoted = patch(user_path(second), admin_, {{"role", "operator"}});
  EXPECT_EQ(demoted.status, 200);
  EXPECT_EQ(demoted.body.at("role"), "Operador");
  const auto third = add_user("gerente", "store_admin");
  EXPECT_EQ(post(user_path(third, "/block"), admin_).status, 200);
  expect_all("last_store_admin");
}

TEST_F(PersonnelRoutesTest, OverviewSummarisesTheStoresStaffRegistersAndAudit) {
  // The inactive "bloqueado" user and the far store's operator are added to show what the summary
  // leaves out. The administrator's fresh access makes connected_now 1.
  add_user("bloqueado", "operator", false);
  const auto far_store = other_store();
  auto far = sample_user("lejano", {"operator"});
  far.store_id = far_store;
  const auto far_id = store_.db().insert_signed(far);
  store_.db().execute("UPDATE users SET last_access_at = ? WHERE id = ?", {core::utc_now(), store_.admin_id()});

  auto add_register = [&](const std::string& status) {
    auto s = store_.db().session();
    const auto id = *s->scalar_int(
        "INSERT INTO cash_registers (store_id, user_id, status, created_at, updated_at) "
        "VALUES (?, ?, ?, '2026-05-28 08:00:00', '2026-05-28 08:00:00') RETURNING id",
        {store_.store_id(), store_.operator_id(), status});
    s->commit();
    return id;
  };
  // Two registers are open and one is closed. open_shifts counts the two open ones.
  const auto open_id = add_register("open");
  const auto closed_id = add_register("closed");
  const auto idle_id = add_register("open");
  int sale = 0;
  // The counter gives each sale its own local_uuid: venta-1, venta-2 and venta-3.
  auto add_sale = [&](std::int64_t register_id, const std::string& total) {
    store_.db().execute(
        "INSERT INTO sales (local_uuid, store_id, user_id, cash_register_id, subtotal, total, created_at, updated_at) "
        "VALUES (?, ?, ?, ?, ?, ?, '2026-05-28 09:00:00', '2026-05-28 09:00:00')",
        {"venta-" + std::to_string(++sale), store_.store_id(), store_.operator_id(), register_id, total, total});
  };
  add_sale(open_id, "12.50");
  add_sale(open_id, "7.25");
  add_sale(closed_id, "100.00");
  for (int i = 0; i < 22; ++i) {
    store_.db().execute(
        "INSERT INTO audit_logs (user_id, action, entity_type, entity_id, created_at, updated_at) "
        "VALUES (?, ?, 'user', ?, ?, ?)",
        {store_.admin_id(), "accion." + std::to_string(i), std::to_string(i), core::utc_now(), core::utc_now()});
  }
  store_.db().execute(
      "INSERT INTO audit_logs (user_id, action, entity_type, created_at, updated_at) "
      "VALUES (?, 'ajena', 'user', '2030-01-01', '2030-01-01')",
      {far_id});

  auto answer = get("/api/personnel", admin_);
  ASSERT_EQ(answer.status, 200);
  const json& body = answer.body;
  // active_users is 2, the administrator and the cashier, because "bloqueado" is inactive and the
  // far store's user is excluded.
  EXPECT_EQ(body.at("summary"),
            json({{"active_users", 2}, {"connected_now", 1}, {"open_shifts", 2}, {"blocked_users", 1}}));
  std::vector<std::string> names;
  for (const auto& user : body.at("users")) names.push_back(user.at("username"));
  // The users are ordered by full name, not by username.
  EXPECT_EQ(names, std::vector<std::string>({"administradora", "bloqueado", "cajero"})) << "by full name";
  EXPECT_EQ(body.at("roles"),
            json::array({{{"name", "operator"},
                          {"label", "Operador"},
                          {"description", "Operador local con funciones de venta, caja e inventario segun permisos."},
                          {"permissions", {"auth.login", "cash.manage", "sales.create"}}}}));
  EXPECT_EQ(body.at("permissions"), json::array());
  const std::string cashier = "Usuario " + std::to_string(store_.operator_id());
  // Only open registers appear as shifts. The sales_total of open_id is 12.50 + 7.25 = 19.75;
  // idle_id has no sales, so it shows "0". The closed register's 100.00 is not counted.
  EXPECT_EQ(body.at("shifts"),
            json::array({{{"user", cashier},
                          {"cash_register", "Caja " + std::to_string(open_id)},
                          {"started_at", "2026-05-28T08:00:00"},
                          {"sales_total", "19.75"},
                          {"difference", "0"},
                          {"status", "open"}},
                         {{"user", cashier},
                          {"cash_register", "Caja " + std::to_string(idle_id)},
                          {"started_at", "2026-05-28T08:00:00"},
                          {"sales_total", "0"},
                          {"difference", "0"},
                          {"status", "open"}}}));
  const json& audit = body.at("audit");
  // Of the 22 rows inserted, the newest 20 are returned, accion.21 down to accion.2. The far
  // user's row is dated 2030, which would make it the newest, yet it is excluded.
  ASSERT_EQ(audit.size(), 20u);
  EXPECT_EQ(audit.front().at("action"), "accion.21") << "newest first, other stores' users left out";
  EXPECT_EQ(audit.back().at("action"), "accion.2");
  EXPECT_EQ(audit.front().at("entity_id"), "21");
  EXPECT_EQ(get("/api/personnel", operator_).status, 403);
}

TEST_F(PersonnelRoutesTest, ShiftsAreCheckedBeforeTheyAreStored) {
  const auto blocked = add_user("bloqueado", "operator", false);
  auto far = sample_user("lejano", {"operator"});
  far.store_id = other_store();
  const auto far_id = store_.db().insert_signed(far);
  const auto cashier = store_.operator_id();
  // The default extra is {}, which makes a null json. Because is_object() is false for null,
  // nothing is merged unless a test passes an object.
  auto shift = [&](const std::string& date, const std::string& start, const std::string& end, json extra = {}) {
    json body{{"employee_id", cashier}, {"shift_date", date}, {"start_time", start}, {"end_time", end}};
    if (extra.is_object()) body.update(extra);
    return body;
  };

  // This shift runs from 22:00 to 06:00, past midnight. Its times come back as HH:MM:SS, and the
  // status and repeat_type take their defaults.
  auto night = post("/api/personnel/schedules", admin_, shift("2025-03-10", "22:00", "06:00", {{"break_minutes", 30}}));
  ASSERT_EQ(night.status, 201) << night.body;
  const std::int64_t night_id = night.body.at("id");
  EXPECT_EQ(night.body, json({{"id", night_id},
                              {"employee_id", cashier},
                              {"employee_name", "Usuario cajero"},
                              {"store_id", store_.store_id()},
                              {"shift_date", "2025-03-10"},
                              {"start_time", "22:00:00"},
                              {"end_time", "06:00:00"},
                              {"break_minutes", 30},
                              {"role_name", "Operador"},
                              {"cash_register", nullptr},
                              {"status", "programado"},
                              {"repeat_type", "none"},
                              {"notes", nullptr},
                              {"created_by", store_.admin_id()},
                              {"created_at", "2026-05-28T20:26:40"},
                              {"updated_at", "2026-05-28T20:26:40"}}));
  ASSERT_EQ(post("/api/personnel/schedules", admin_, shift("2025-03-11", "14:00", "18:00", {{"status", "cancelado"}}))
                .status,
            201);

  struct Case {
    std::string name;
    json body;
    int status;
    std::string detail;
  };
  // Only shifts on the same date clash. The night shift blocks 23:00-01:00, but it blocks neither
  // 05:00-07:00 on the same date nor 01:00-03:00 on the next date. A cancelled shift blocks
  // nothing. A break of 601 minutes and the time 24:00 fail validation.
  const std::vector<Case> cases = {
      {"inside the night shift", shift("2025-03-10", "23:00", "01:00"), 400, "employee_shift_overlap"},
      {"before it on the same date", shift("2025-03-10", "05:00", "07:00"), 201, ""},
      {"the next date", shift("2025-03-11", "01:00", "03:00"), 201, ""},
      {"over a cancelled shift", shift("2025-03-11", "15:00", "16:00"), 201, ""},
      {"start equals end", shift("2025-03-12", "09:00", "09:00"), 400, "shift_start_equals_end"},
      {"unknown status", shift("2025-03-12", "09:00", "10:00", {{"status", "pendiente"}}), 400,
       "invalid_shift_status"},
      {"unknown repetition", shift("2025-03-12", "09:00", "10:00", {{"repeat_type", "daily"}}), 400,
       "invalid_repeat_type"},
      {"an administrator", shift("2025-03-12", "09:00", "10:00", {{"employee_id", store_.admin_id()}}), 400,
       "cannot_schedule_admin"},
      {"a blocked employee", shift("2025-03-12", "09:00", "10:00", {{"employee_id", blocked}}), 404,
       "employee_not_found"},
      {"another store's employee", shift("2025-03-12", "09:00", "10:00", {{"employee_id", far_id}}), 404,
       "employee_not_found"},
      {"a break too long", shift("2025-03-12", "09:00", "10:00", {{"break_minutes", 601}}), 422, ""},
      {"an impossible time", shift("2025-03-12", "24:00", "10:00"), 422, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto answer = post("/api/personnel/schedules", admin_, c.body);
    EXPECT_EQ(answer.status, c.status) << answer.body;
    if (!c.detail.empty()) {
      EXPECT_EQ(answer.body, detail(c.detail));
    }
  }
  EXPECT_EQ(post("/api/personnel/schedules", operator_, shift("2025-03-12", "09:00", "10:00")).status, 403);

  const std::string night_path = "/api/personnel/schedules/" + std::to_string(night_id);
  // The clock moves forward 60 s, so updated_at becomes 20:27:40.
  clock_.set(kTestNow + 60);
  auto noted = patch(night_path, admin_, {{"notes", "cubre el cierre"}, {"cash_register", "Caja 1"}});
  // The overlap check leaves out the shift being edited; otherwise this edit of notes alone would
  // clash with itself.
  ASSERT_EQ(noted.status, 200) << "the shift does not overlap itself: " << noted.body;
  EXPECT_EQ(noted.body.at("notes"), "cubre el cierre");
  EXPECT_EQ(noted.body.at("start_time"), "22:00:00");
  EXPECT_EQ(noted.body.at("updated_at"), "2026-05-28T20:27:40");
  auto earlier = patch(night_path, admin_, {{"start_time", "04:00"}});  // 04:00-06:00 meets 05:00-07:00
  EXPECT_EQ(earlier.status, 400);
  EXPECT_EQ(earlier.body, detail("employee_shift_overlap"));
  // The end is set equal to the stored start of 22:00:00. The merged shift is checked, not only
  // the fields sent.
  auto same = patch(night_path, admin_, {{"end_time", "22:00:00"}});
  EXPECT_EQ(same.body, detail("shift_start_equals_end"));
  EXPECT_EQ(patch("/api/personnel/schedules/9999", admin_, {{"notes", "x"}}).body, detail("schedule_not_found"));

  EXPECT_EQ(del(night_path, admin_).status, 204);
  // Deleting the same id a second time answers "schedule_not_found".
  EXPECT_EQ(del(night_path, admin_).body, detail("schedule_not_found"));
  EXPECT_EQ(post("/api/personnel/schedules", admin_, shift("2025-03-10", "23:00", "01:00")).status, 201)
      << "the deleted shift no longer blocks";
  auto actions = audit_actions();
  // Six shifts were created: the night shift, the cancelled one, the three accepted cases, and the
  // one created after the delete. Only the first patch and the first delete succeeded.
  EXPECT_EQ(std::count(actions.begin(), actions.end(), "personal.crear_turno"), 6);
  EXPECT_EQ(std::count(actions.begin(), actions.end(), "personal.editar_turno"), 1);
  EXPECT_EQ(std::count(actions.begin(), actions.end(), "personal.eliminar_turno"), 1);
}

TEST_F(PersonnelRoutesTest, MonthViewListsTheStoresShiftsWithItsWarnings) {
  const auto other = add_user("segunda", "operator");
  const auto gone = add_user("retirada", "operator", false);
  const auto far_store = other_store();
  auto far = sample_user("lejano", {"operator"});
  far.store_id = far_store;
  const auto far_id = store_.db().insert_signed(far);
  auto insert = [&](std::int64_t employee, std::int64_t store, const std::string& date, const std::string& start,
                    const std::string& end, const std::string& role, const std::string& status = "programado") {
    store_.db().execute(
        "INSERT INTO employee_schedules (employee_id, store_id, shift_date, start_time, end_time, break_minutes, "
        "role_name, status, repeat_type, created_at, updated_at) VALUES (?, ?, ?, ?, ?, 0, ?, ?, 'none', ?, ?)",
        {employee, store, date, start, end, role, status, core::utc_now(), core::utc_now()});
  };
  // April 2025 has 30 days; the cashier covers 28 of them.
  for (int d = 28; d >= 1; --d) {
    // The days are inserted from 28 down to 1, so any date order in the answer comes from the
    // route, not from the insertion order.
    insert(store_.operator_id(), store_.store_id(), "2025-04-" + std::string(d < 10 ? "0" : "") + std::to_string(d),
           "08:00:00", "14:00:00", "Cajero");
  }
  insert(other, store_.store_id(), "2025-04-01", "06:00:00", "08:00:00", "Cocina");
  insert(gone, store_.store_id(), "2025-04-29", "08:00:00", "14:00:00", "Operador", "cancelado");
  // The 2025-05-01 shift falls outside the month, and the far store's 2025-04-30 shift belongs to
  // another store. Both are left out, which gives 28 + 1 + 1 = 30 shifts.
  insert(store_.operator_id(), store_.store_id(), "2025-05-01", "08:00:00", "14:00:00", "Cajero");
  insert(far_id, far_store, "2025-04-30", "08:00:00", "14:00:00", "Cajero");

  auto month = get("/api/personnel/schedules?month=2025-04", admin_);
  ASSERT_EQ(month.status, 200) << month.body;
  const json& schedules = month.body.at("schedules");
  // The 04-01 shifts are ordered by start time: the 06:00 Cocina shift comes first, the cashier's
  // 08:00 second. The inactive employee's 04-29 shift is last.
  ASSERT_EQ(schedules.size(), 30u);
  EXPECT_EQ(schedules[0].at("employee_name"), "Usuario segunda") << "by date, then start time";
  EXPECT_EQ(schedules[1].at("shift_date"), "2025-04-01");
  EXPECT_EQ(schedules[1].at("start_time"), "08:00:00");
  EXPECT_EQ(schedules[29].at("employee_name"), "Empleado") << "an inactive employee";
  EXPECT_EQ(month.body.at("month"), "2025-04");
  // The hours are 28 × 6 + 2 + 6 = 176, so the cancelled 04-29 shift is counted. Days 29 and 30
  // have no operator shift, which makes 2 days without an operator.
  EXPECT_EQ(month.body.at("summary"), json({{"scheduled_hours", 176},
                                            {"shifts_count", 30},
                                            {"days_without_operator", 2},
                                            {"active_employees", 2},
                                            {"warnings", {"2 dias no tienen operador asignado."}}}));

  // A one-digit month "2025-4" is accepted. This operator's only shift has the role Cocina, and
  // all 30 days are reported without an operator.
  auto own = get("/api/personnel/schedules?month=2025-4", tikro::testing::ApiStore::bearer(other));
  ASSERT_EQ(own.status, 200);
  ASSERT_EQ(own.body.at("schedules").size(), 1u) << "an operator sees only their own shifts";
  EXPECT_EQ(own.body.at("schedules")[0].at("employee_id"), other);
  EXPECT_EQ(own.body.at("summary").at("days_without_operator"), 30);

  // A month out of range and text that is not a month both answer 400 "invalid_month". A missing
  // month fails validation with 422, and a missing token gives 401.
  for (const char* bad : {"2025-13", "marzo"}) {
    auto answer = get(std::string("/api/personnel/schedules?month=") + bad, admin_);
    EXPECT_EQ(answer.status, 400) << bad;
    EXPECT_EQ(answer.body, detail("invalid_month"));
  }
  EXPECT_EQ(get("/api/personnel/schedules", admin_).status, 422);
  EXPECT_EQ(get("/api/personnel/schedules?month=2025-04", "").status, 401);
}

}  // namespace
}  // namespace tikro::api
