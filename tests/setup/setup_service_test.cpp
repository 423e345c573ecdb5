// Registration of the first store administrator, the setup status with the
// launcher's recovery notice, and the connection check of the setup screen,
// against a throw-away store brought up by the start-up routine.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <thread>
#include <vector>

#include "backend/core/error.hpp"
#include "backend/security/password.hpp"
#include "backend/security/totp.hpp"
#include "backend/security/user_store.hpp"
#include "backend/services/setup_service.hpp"
#include "tests/support/fake_cloud.hpp"
#include "tests/support/fake_peer.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_tls.hpp"
#include "tests/support/user_db.hpp"

namespace tikro::services {
namespace {

using security::testing::sample_user;
using security::testing::UserDb;

// Leaves the email, the two-factor flag and the sale tax at their defaults; tests set them where
// needed.
StoreAdminRegistration registration(std::string username = "tienda.admin") {
  StoreAdminRegistration request;
  request.full_name = "Laura Gomez";
  request.username = std::move(username);
  request.password = "clave-segura-1";
  return request;
}

// COUNT(*) always yields a row, so the optional is dereferenced directly.
std::int64_t user_count(UserDb& store) { return *store.session()->scalar_int("SELECT COUNT(*) FROM users"); }

// Turns a ServiceError into its code and a success into "registered". Any other exception reaches
// the caller.
std::string refusal_of(UserDb& store, const StoreAdminRegistration& request) {
  auto session = store.session();
  try {
    register_store_admin(*session, request);
  } catch (const core::ServiceError& error) {
    return error.code();
  }
  return "registered";
}

// The username, full name and email are stored trimmed. password_tail stays null while
// password_changed_at is set. The secret is stored with the enc:v1: prefix and decrypts to the
// code returned once in the answer.
TEST(StoreAdminRegistration, CreatesASignedAdministratorWithTrimmedTextsAndAnEncryptedSecret) {
  UserDb store;
  auto request = registration("  laura.admin ");
  request.full_name = "  Laura Gomez ";
  request.email = " laura@tienda.co  ";
  request.two_factor_enabled = true;

  RegisteredStoreAdmin answer;
  {
    // The block closes this session before the checks open their own.
    auto session = store.session();
    answer = register_store_admin(*session, request);
  }
  EXPECT_EQ(answer.username, "laura.admin");
  EXPECT_EQ(answer.message, "Administrador de tienda registrado. El panel se cerrara automaticamente.");
  EXPECT_EQ(answer.qr_code.rfind("data:image/png;base64,", 0), 0u);
  ASSERT_EQ(answer.security_code.size(), 32u);

  auto session = store.session();
  auto row = session->query_one(R"sql(
    SELECT u.id, u.full_name, u.email, u.password_tail, u.password_changed_at, u.security_code, s.code AS store_code
    FROM users u JOIN stores s ON s.id = u.store_id WHERE u.username = 'laura.admin')sql");
  ASSERT_TRUE(row);
  EXPECT_EQ(row->get_text("full_name"), "Laura Gomez");
  EXPECT_EQ(row->optional_text("email"), "laura@tienda.co");
  EXPECT_TRUE(row->is_null("password_tail"));
  EXPECT_FALSE(row->is_null("password_changed_at"));
  EXPECT_EQ(row->get_text("store_code"), "STORE-001");
  const std::string stored_secret = row->get_text("security_code");
  EXPECT_EQ(stored_secret.rfind("enc:v1:", 0), 0u) << "never stored in the clear";
  EXPECT_EQ(security::decrypt_totp_secret(stored_secret), answer.security_code);

  auto user = security::load_user(*session, row->get_int("id"));
  ASSERT_TRUE(user);
  EXPECT_EQ(user->roles, std::vector<std::string>{"store_admin"});
  EXPECT_TRUE(user->is_active);
  EXPECT_TRUE(user->two_factor_enabled);
  EXPECT_TRUE(security::verify_password("clave-segura-1", user->password_hash));
  EXPECT_TRUE(security::verify_user_signature(*user));
}

TEST(StoreAdminRegistration, AnEmptyEmailIsStoredAsNull) {
  UserDb store;
  auto request = registration();
  // An email made only of spaces becomes null rather than an empty text.
  request.email = "   ";
  {
    auto session = store.session();
    register_store_admin(*session, request);
  }
  auto session = store.session();
  auto row = session->query_one("SELECT email FROM users WHERE username = 'tienda.admin'");
  ASSERT_TRUE(row);
  EXPECT_TRUE(row->is_null("email"));
}

TEST(StoreAdminRegistration, TheIvaChosenAtSetUpIsTheStoresSetting) {
  struct Case {
    bool charged;
    const char* rate;
    const char* mode;
    const char* stored_rate;
  };
  // When tax is not charged, the mode is "none" but the chosen rate is still stored, and the
  // effective rate is a zero Decimal. When tax is charged, the mode is "added" and the effective
  // rate is the chosen one.
  for (const Case& c : {Case{false, "0.19", "none", "0.19"}, Case{true, "0.05", "added", "0.05"}}) {
    UserDb store;
    auto request = registration();
    request.sale_tax = {c.charged, core::Decimal::from_string(c.rate)};
    {
      auto session = store.session();
      register_store_admin(*session, request);
    }
    auto session = store.session();
    EXPECT_EQ(session->scalar_text("SELECT value FROM app_settings WHERE key = 'sale_tax_mode'"), c.mode);
    EXPECT_EQ(session->scalar_text("SELECT value FROM app_settings WHERE key = 'sale_tax_rate'"), c.stored_rate);
    EXPECT_EQ(SystemSettingsService(*session).sale_tax().effective_rate(),
              c.charged ? core::Decimal::from_string(c.rate) : core::Decimal());
  }
}

// The rows fix the order of the checks. An active administrator is reported before a taken name,
// and a taken name before a missing role. The name and email are trimmed before they are compared.
// An inactive administrator does not block a registration.
TEST(StoreAdminRegistration, RefusalsComeInTheirOrderAndLeaveNoUser) {
  struct Case {
    const char* name;
    std::vector<security::UserRecord> existing;
    bool drop_role;
    StoreAdminRegistration request;
    std::string code;
  };
  auto with_email = [](std::string username, std::string email) {
    auto request = registration(std::move(username));
    request.email = std::move(email);
    return request;
  };
  auto user_with_email = [](std::string username, std::string email, std::vector<std::string> roles) {
    auto user = sample_user(username, std::move(roles));
    user.email = std::move(email);
    return user;
  };
  auto inactive_admin = sample_user("antiguo.admin", {"store_admin"});
  inactive_admin.is_active = false;
  const Case cases[] = {
      {"active administrator before a taken name", {sample_user("jefe", {"store_admin"})}, false, registration("jefe"),
       "store_admin_already_registered"},
      {"same user name", {sample_user("tienda.admin", {"operator"})}, false, registration(),
       "user_or_email_already_exists"},
      {"same e-mail", {user_with_email("cajero", "caja@tienda.co", {"operator"})}, false,
       with_email("nuevo.admin", "caja@tienda.co"), "user_or_email_already_exists"},
      {"taken name before missing role", {sample_user("tienda.admin", {"operator"})}, true, registration(),
       "user_or_email_already_exists"},
      {"missing role", {}, true, registration(), "store_admin_role_missing"},
      // Checked as sent, the name is free; trimmed, it meets the other user's.
      {"name taken once trimmed", {sample_user("tienda.admin", {"operator"})}, false, registration(" tienda.admin "),
       "user_or_email_already_exists"},
      {"inactive administrator does not count", {inactive_admin}, false, registration(), "registered"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UserDb store;
    for (const auto& user : c.existing) store.insert(user);
    // Rows that point at the role are deleted before the role itself.
    if (c.drop_role) {
      store.execute("DELETE FROM role_permissions WHERE role_id = (SELECT id FROM roles WHERE name = 'store_admin')");
      store.execute("DELETE FROM user_roles WHERE role_id = (SELECT id FROM roles WHERE name = 'store_admin')");
      store.execute("DELETE FROM roles WHERE name = 'store_admin'");
    }
    const auto before = user_count(store);
    EXPECT_EQ(refusal_of(store, c.request), c.code);
    // The number of users grows by one only when the registration succeeds.
    EXPECT_EQ(user_count(store), before + (c.code == "registered" ? 1 : 0));
  }
}

// Two registrations at once (two setup screens, or a double click) end with
// one administrator; the other gets the answer of the check, never an error
// of the store.
TEST(StoreAdminRegistration, TwoRegistrationsAtOnceEndWithOneAdministrator) {
  // Both threads share one store. After sorting, the answers must be exactly one success and one
  // already-registered refusal. With the same name, the administrator check is what refuses, not
  // the name check.
  struct Case {
    const char* name;
    const char* first;
    const char* second;
  };
  const Case cases[] = {{"different names", "ana.admin", "beto.admin"}, {"the same name", "ana.admin", "ana.admin"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UserDb store;
    std::vector<std::string> answers(2);
    auto attempt = [&](int slot, const char* username) {
      try {
        answers[static_cast<std::size_t>(slot)] = refusal_of(store, registration(username));
      } catch (const std::exception& e) {
        answers[static_cast<std::size_t>(slot)] = std::string("error: ") + e.what();
      }
    };
    std::thread a(attempt, 0, c.first);
    std::thread b(attempt, 1, c.second);
    a.join();
    b.join();
    std::sort(answers.begin(), answers.end());
    EXPECT_EQ(answers, (std::vector<std::string>{"registered", "store_admin_already_registered"}));
    EXPECT_EQ(user_count(store), 1);
  }
}

TEST(StoreAdminRegistration, ASecondRegistrationIsRefused) {
  UserDb store;
  EXPECT_EQ(refusal_of(store, registration()), "registered");
  EXPECT_EQ(refusal_of(store, registration("otro.admin")), "store_admin_already_registered");
  EXPECT_EQ(user_count(store), 1);
}

// With no users, the status shows the seeded store and no administrator. Operators and inactive
// administrators leave it unregistered. The first active administrator then appears by name.
TEST(StoreAdminStatus, ReportsTheStoreAndTheFirstActiveAdministrator) {
  UserDb store;
  testing::TempDir dir;
  const auto marker = dir / "recovery-required.json";
  {
    auto session = store.session();
    auto status = read_store_admin_status(*session, marker);
    EXPECT_FALSE(status.admin_registered);
    EXPECT_FALSE(status.username);
    EXPECT_FALSE(status.recovery.required);
    EXPECT_FALSE(status.recovery.message);
    auto seeded = session->query_one("SELECT id, code, name, address FROM stores WHERE code = 'STORE-001'");
    ASSERT_TRUE(seeded);
    EXPECT_EQ(status.store_id, seeded->get_int("id"));
    EXPECT_EQ(status.nit, "STORE-001");
    EXPECT_EQ(status.nombre_tienda, seeded->get_text("name"));
    EXPECT_EQ(status.direccion, seeded->optional_text("address"));
  }
  auto operator_user = sample_user("cajero", {"operator"});
  store.insert(operator_user);
  auto retired = sample_user("retirado", {"store_admin"});
  retired.is_active = false;
  store.insert(retired);
  {
    auto session = store.session();
    EXPECT_FALSE(read_store_admin_status(*session, marker).admin_registered) << "operators and inactive admins";
  }
  store.insert(sample_user("jefe", {"store_admin"}));
  auto session = store.session();
  auto status = read_store_admin_status(*session, marker);
  EXPECT_TRUE(status.admin_registered);
  EXPECT_EQ(status.username, "jefe");
}

// Any marker file, even an unreadable one, makes recovery required. Its message is used only when
// the file is a JSON object whose message is a non-empty text; in every other case the fallback
// text is used.
TEST(RecoveryNotice, ReadsTheLaunchersMarker) {
  const std::string fallback = "TIKRO detecto datos locales anteriores que requieren recuperacion.";
  struct Case {
    const char* name;
    std::optional<std::string> content;  // nullopt: no marker
    bool required;
    std::optional<std::string> message;
  };
  const Case cases[] = {
      {"no marker", std::nullopt, false, std::nullopt},
      {"marker with message",
       R"({"reason": "file is not a database", "message": "La base local anterior no se pudo abrir con la llave actual. TIKRO inicio en modo configuracion.", "moved_files": []})",
       true, "La base local anterior no se pudo abrir con la llave actual. TIKRO inicio en modo configuracion."},
      {"marker without message", R"({"reason": "file is not a database"})", true, fallback},
      {"empty message", R"({"message": ""})", true, fallback},
      {"message not text", R"({"message": 12})", true, fallback},
      {"corrupt marker", "{\"message\": \"La base", true, fallback},
      {"not an object", R"(["message"])", true, fallback},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    const auto marker = dir / "recovery-required.json";
    // Written in binary mode, so the corrupt row keeps its bytes exactly as given.
    if (c.content) std::ofstream(marker, std::ios::binary) << *c.content;
    auto notice = read_recovery_notice(marker);
    EXPECT_EQ(notice.required, c.required);
    EXPECT_EQ(notice.message, c.message);
  }
}

// A test authority issues the certificate that the downloads peer serves over TLS, and the update
// service's client trusts only that authority's file. Members are built in declaration order, each
// from earlier ones. The manifest offers a mandatory 0.1.1012, which is newer than the installed
// 0.1.1011.
class SetupConnectionCheckTest : public ::testing::Test {
 protected:
  SetupConnectionCheckTest()
      : ca_(dir_.path()),
        cert_(ca_.issue("downloads")),
        downloads_(testing::FakePeer::Tls{cert_.cert_file, cert_.key_file}),
        updates_(UpdateServiceConfig{dir_ / "data", dir_ / "program",
                                     downloads_.base_url() + "/downloads/tikro-brio/update.json", "0.1.1011",
                                     std::make_shared<core::CurlHttpClient>(core::CurlHttpClientOptions{ca_.ca_file()})}) {
    nlohmann::json manifest{{"version", "0.1.1012"},
                            {"mandatory", true},
                            {"installer",
                             {{"path", "TIKRO-Brio-Setup-0.1.1012.exe"},
                              {"url", "https://downloads.example/TIKRO-Brio-Setup-0.1.1012.exe"},
                              {"sha256", std::string(64, 'b')},
                              {"size", 4096}}}};
    downloads_.answer("/downloads/tikro-brio/update.json", {200, manifest.dump()});
  }

  // The client points at the fake cloud and carries the installation secret.
  NimbraApiClient client() const { return NimbraApiClient({cloud_.cloud_url(), "secreto-de-la-instalacion"}); }

  testing::TempDir dir_;
  testing::TestCertificateAuthority ca_;
  testing::ServerCertificate cert_;
  testing::FakePeer downloads_;
  testing::FakeCloud cloud_;
  UpdateService updates_;
};

// A healthy answer returns the cloud's message and makes no request to the downloads peer.
TEST_F(SetupConnectionCheckTest, AHealthyServiceAnswersItsMessageWithoutAskingForUpdates) {
  cloud_.answer(testing::FakeCloud::kHealthPath, {200, R"({"message": "Nimbra en linea"})"});
  auto check = check_setup_connection(client(), updates_);
  EXPECT_TRUE(check.connected);
  EXPECT_EQ(check.message, "Nimbra en linea");
  EXPECT_FALSE(check.update_available);
  EXPECT_FALSE(check.latest_version);
  EXPECT_TRUE(downloads_.requests().empty());
}

// The first check primes the update service with one read. The 426 answer's detail becomes the
// message, and the forced update check reports the mandatory 0.1.1012 from that read without
// fetching again.
TEST_F(SetupConnectionCheckTest, AFailureCarriesTheFailureTextAndAForcedUpdateCheck) {
  updates_.check(false);
  ASSERT_EQ(downloads_.requests().size(), 1u);
  cloud_.answer(testing::FakeCloud::kHealthPath, {426, R"({"detail": "version_no_soportada"})"});
  auto check = check_setup_connection(client(), updates_);
  EXPECT_FALSE(check.connected);
  EXPECT_EQ(check.message, "version_no_soportada");
  EXPECT_TRUE(check.update_available);
  EXPECT_TRUE(check.update_mandatory);
  EXPECT_EQ(check.latest_version, "0.1.1012");
  EXPECT_EQ(downloads_.requests().size(), 1u) << "a forced check within a minute of the last read answers that read";
}

}  // namespace
}  // namespace tikro::services
