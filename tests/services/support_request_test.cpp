// Support requests: the category map, the forms the desk receives (one
// golden description each) and the desk's answers, sent to a stand-in desk
// on loopback. Runs on both engines.
#include "backend/services/support_request.hpp"

#include <gtest/gtest.h>

#include "backend/services/local_status.hpp"
#include "tests/support/cashier_store.hpp"
#include "tests/support/fake_cloud.hpp"
#include "tests/support/ports.hpp"
#include "tests/support/service_refusal.hpp"

namespace tikro::services {
namespace {

using Form = SupportForm;

// The technical info shared by every form test. Its fields print in the description as Version,
// Equipo, IP local and Modo base de datos.
const SupportTechnicalInfo kInfo{"0.1.1011", "mostrador", "192.168.1.40", "local"};

// Matching is exact after trimming surrounding whitespace. The padded "Base de datos local" maps
// like the plain one, but the lower-case spelling, an unknown text and the empty string all fall
// to Soporte general.
TEST(SupportCategory, OfferedCategoriesMapToTheDesksTypes) {
  const std::pair<std::string, std::string> cases[] = {
      {"Acceso al sistema", "Acceso al sistema"},
      {"Error del sistema", "Error del sistema"},
      {"Base de datos local", "Error del sistema"},
      {"Sincronizacion con Nimbral", "Error del sistema"},
      {"Impresora o dispositivos", "Soporte general"},
      {"Ventas, caja o inventario", "Soporte general"},
      {"Actualizacion de TIKRO", "Error del sistema"},
      {"Seguridad o usuarios", "Acceso al sistema"},
      {"Soporte general", "Soporte general"},
      {"  Base de datos local \n", "Error del sistema"},
      {"base de datos local", "Soporte general"},
      {"Otra cosa", "Soporte general"},
      {"", "Soporte general"},
  };
  for (const auto& [offered, sent] : cases) EXPECT_EQ(support_category(offered), sent) << offered;
}

// One warning is produced per weak secret, the JWT warning before the key warning. 23 characters
// is too short and 24 passes. The 40-character "please-change…" value still warns, so length alone
// does not clear a secret.
TEST(SecurityWarnings, WeakSecretsAreNamedInOrder) {
  const std::string strong(24, 'x');
  const std::string jwt = "JWT_SECRET debe cambiarse antes de operar en tienda.";
  const std::string key = "SECRET_ENCRYPTION_KEY debe cambiarse antes de operar en tienda.";
  struct Case {
    std::string jwt_secret, encryption_key;
    std::vector<std::string> warnings;
  };
  const Case cases[] = {
      {strong, strong, {}},
      {std::string(23, 'x'), strong, {jwt}},
      {strong, std::string(23, 'x'), {key}},
      {"", "", {jwt, key}},
      {"please-change-this-secret-now-0123456789", strong, {jwt}},
  };
  for (const auto& c : cases) EXPECT_EQ(security_warnings(c.jwt_secret, c.encryption_key), c.warnings) << c.jwt_secret;
  std::string accented;
  // Length is counted in characters, not bytes. Twenty-three two-byte characters (46 bytes) still
  // warn, and a 24th clears the warning.
  for (int i = 0; i < 23; ++i) accented += "\xc3\xb1";  // ñ
  EXPECT_EQ(security_warnings(accented, strong), std::vector<std::string>{jwt}) << "46 bytes, 23 characters";
  EXPECT_EQ(security_warnings(accented + "\xc3\xb1", strong), std::vector<std::string>{}) << "24 characters";
}

// The baseline public request. The store name and description carry padding so the tests can show
// that the form trims them.
PublicSupportRequest public_request() {
  PublicSupportRequest request;
  request.store_name = " Tienda La Esquina ";
  request.nit = "900123";
  request.contact_name = "Ana Ruiz";
  request.contact_email = "ana@esquina.co";
  request.phone = "3001234567";
  request.city = "Pasto";
  request.support_type = "Base de datos local";
  request.description = "  No abre la base de datos desde ayer.  ";
  request.data_consent = true;
  return request;
}

// The form is an ordered list of pairs, so field order matters. The description is the trimmed
// text, a blank line, then the technical block. Estado local reads No informado when the request
// has no local_state. The category goes through support_category, and consent becomes "1".
TEST(PublicSupportForm, TheFormAndItsDescription) {
  const Form expected{
      {"nombre", "Ana Ruiz"},
      {"correo", "ana@esquina.co"},
      {"telefono", "3001234567"},
      {"tienda", "Tienda La Esquina"},
      {"nit", "900123"},
      {"ciudad", "Pasto"},
      {"tipo", "Error del sistema"},
      {"descripcion",
       "No abre la base de datos desde ayer.\n"
       "\n"
       "Informacion tecnica del equipo enviada por TIKRO Brio:\n"
       "Version: 0.1.1011\n"
       "Estado local: No informado\n"
       "Equipo: mostrador\n"
       "IP local: 192.168.1.40\n"
       "Modo base de datos: local"},
      {"tratamiento_datos", "1"},
  };
  EXPECT_EQ(public_support_form(public_request(), kInfo), expected);

  auto request = public_request();
  request.local_state = "Pantalla de activacion";
  // Without an IP the line reads No detectada. The database mode is printed as given.
  const auto without_ip = SupportTechnicalInfo{"0.1.1011", "mostrador", std::nullopt, "central"};
  // Index 7 is the descripcion field in the fixed order.
  const std::string description = public_support_form(request, without_ip)[7].second;
  EXPECT_NE(description.find("\nEstado local: Pantalla de activacion\n"), std::string::npos) << description;
  EXPECT_NE(description.find("\nIP local: No detectada\n"), std::string::npos) << description;
}

// Consent is checked before the email: with consent false, even an address without @ reports
// data_consent_required. With consent, both an address lacking @ and one whose domain has no dot
// are refused.
TEST(PublicSupportForm, ConsentAndAReadableEmailAreRequired) {
  struct Case {
    bool consent;
    std::string email;
    std::string refusal;
  };
  const Case cases[] = {
      {false, "ana@esquina.co", "data_consent_required"},
      {false, "sin-arroba", "data_consent_required"},
      {true, "ana.esquina.co", "invalid_contact_email"},
      {true, "ana@esquina", "invalid_contact_email"},
  };
  for (const auto& c : cases) {
    auto request = public_request();
    request.data_consent = c.consent;
    request.contact_email = c.email;
    EXPECT_EQ(testing::refusal([&] { public_support_form(request, kInfo); }), c.refusal) << c.email;
  }
}

// Extends CashierStore by giving the store a name, code and address and the user a name, padded
// email and phone. The staff form then takes its contact data from the database rather than from
// the request.
class StaffSupportForm : public testing::CashierStore {
 protected:
  void SetUp() override {
    CashierStore::SetUp();
    db_.execute("UPDATE stores SET name = ?, code = ?, address = ? WHERE id = ?",
                {std::string("Billares El Taco"), std::string("901555"), std::string("Calle 18 # 24-10"), store_});
    db_.execute("UPDATE users SET full_name = ?, email = ?, phone = ? WHERE id = ?",
                {std::string("Laura Cajera"), std::string(" laura@taco.co "), std::string("3105550000"), user_});
  }

  // Builds the staff form in a fresh session for user_. The last argument is the desk address that
  // the correo field falls back to when the user has no email.
  Form form(const StaffSupportRequest& request) {
    auto session = db_.session();
    return staff_support_form(*session, user_, request, kInfo, "soporte@tikro.example");
  }

  // Diagnostic entries print in the description in this order, as "- key: value" lines under
  // Diagnostico visible.
  static StaffSupportRequest request() {
    StaffSupportRequest r;
    r.support_type = "Impresora o dispositivos";
    r.description = " La impresora no corta el papel. ";
    r.data_consent = true;
    r.diagnostic = {{"pantalla", "Ventas"}, {"impresora", "No comprobado"}, {"abierta", "true"}};
    return r;
  }
};

// The staff form sends ciudad as No informado, the store code as nit and the trimmed user email.
// The technical block adds the store, NIT, username with full name, local role and receipt
// address. Impresora o dispositivos maps to Soporte general.
TEST_F(StaffSupportForm, TheFormAndItsDescription) {
  const Form expected{
      {"nombre", "Laura Cajera"},
      {"correo", "laura@taco.co"},
      {"telefono", "3105550000"},
      {"tienda", "Billares El Taco"},
      {"nit", "901555"},
      {"ciudad", "No informado"},
      {"tipo", "Soporte general"},
      {"descripcion",
       "La impresora no corta el papel.\n"
       "\n"
       "Informacion tecnica enviada automaticamente por TIKRO Brio:\n"
       "Version: 0.1.1011\n"
       "Tienda: Billares El Taco\n"
       "NIT: 901555\n"
       "Usuario: cajera (Laura Cajera)\n"
       "Rol local: operator\n"
       "Equipo: mostrador\n"
       "IP local: 192.168.1.40\n"
       "Modo base de datos: local\n"
       "Direccion local/comprobante: Calle 18 # 24-10\n"
       "Diagnostico visible:\n"
       "- pantalla: Ventas\n"
       "- impresora: No comprobado\n"
       "- abierta: true"},
      {"tratamiento_datos", "1"},
  };
  EXPECT_EQ(form(request()), expected);
}

// A NULL email falls back to the desk address. A phone of only spaces counts as absent, so the
// receipt_phone setting fills it. A NULL store address is replaced by receipt_address in the
// description.
TEST_F(StaffSupportForm, AUserWithoutEmailOrPhoneSendsTheDesksAddressAndTheReceiptPhone) {
  db_.execute("UPDATE users SET email = NULL, phone = ? WHERE id = ?", {std::string("  "), user_});
  db_.execute("UPDATE stores SET address = NULL WHERE id = ?", {store_});
  db_.set_setting("receipt_phone", "6027771234");
  db_.set_setting("receipt_address", "Carrera 5 # 1-20");
  auto with_receipt = form(request());
  EXPECT_EQ(with_receipt[1], (std::pair<std::string, std::string>{"correo", "soporte@tikro.example"}));
  EXPECT_EQ(with_receipt[2], (std::pair<std::string, std::string>{"telefono", "6027771234"}));
  EXPECT_NE(with_receipt[7].second.find("\nDireccion local/comprobante: Carrera 5 # 1-20\n"), std::string::npos);

  // With receipt_phone empty as well, the phone field becomes No informado.
  db_.set_setting("receipt_phone", "");
  EXPECT_EQ(form(request())[2], (std::pair<std::string, std::string>{"telefono", "No informado"}));
}

TEST_F(StaffSupportForm, ConsentIsRequired) {
  auto r = request();
  r.data_consent = false;
  EXPECT_EQ(testing::refusal([&] { form(r); }), "data_consent_required");
}

// A 302 or 303 counts as delivered without following the redirect. A 200 is delivered unless its
// body reports the mail failure, which gives nimbra_support_mail_failed. Any other status is
// rejected. Each case must send exactly one POST carrying the same form, & included, and no
// client-secret header.
TEST(SupportDesk, TheDesksAnswersDecide) {
  struct Case {
    testing::PeerAnswer answer;
    std::string refusal;  // empty: delivered
  };
  const Case cases[] = {
      {{303, "", "text/html", {{"Location", "/gracias"}}}, ""},
      {{302, "", "text/html", {{"Location", "/gracias"}}}, ""},
      {{200, "<p>Solicitud recibida</p>", "text/html"}, ""},
      {{200, "<p>No se pudo enviar el correo</p>", "text/html"}, "nimbra_support_mail_failed"},
      {{500, "error", "text/html"}, "nimbra_support_rejected"},
      {{404, "", "text/html"}, "nimbra_support_rejected"},
  };
  const Form form{{"nombre", "Ana"}, {"descripcion", "Hola & adios"}, {"tratamiento_datos", "1"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer.status);
    // A fresh desk per case, so requests_to sees only this case's request.
    testing::FakeCloud desk;
    desk.answer(testing::FakeCloud::kSupportPath, c.answer);
    auto http = core::default_http_client();
    // The base URL ends in "/api/", yet the request lands on kSupportPath, so send_support_form
    // derives the form path from that base.
    EXPECT_EQ(testing::refusal([&] { send_support_form(*http, desk.cloud_url() + "/api/", form); }), c.refusal);
    const auto sent = desk.requests_to(testing::FakeCloud::kSupportPath);
    ASSERT_EQ(sent.size(), 1u) << "one try, no redirect followed";
    EXPECT_EQ(sent[0].method, "POST");
    EXPECT_EQ(sent[0].form, form);
    EXPECT_FALSE(sent[0].header("X-TIKRO-CLIENT-SECRET"));
  }
}

// free_port gives a port with nothing listening. A failed connection is reported as unreachable,
// distinct from a rejection by the desk.
TEST(SupportDesk, ADeskThatCannotBeReachedIsReported) {
  auto http = core::default_http_client();
  const std::string closed = "http://127.0.0.1:" + std::to_string(testing::free_port());
  EXPECT_EQ(testing::refusal([&] { send_support_form(*http, closed, {{"nombre", "Ana"}}); }),
            "nimbra_support_unreachable");
}

}  // namespace
}  // namespace tikro::services
