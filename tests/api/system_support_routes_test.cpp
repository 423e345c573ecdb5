// The diagnostics and support endpoints under /api/system through real HTTP
// on a throw-away store, with the machine's network, printers, cloud and
// restart replaced by stand-ins. Runs on both engines.
#include <gtest/gtest.h>
#include <httplib.h>

#include <fstream>
#include <future>
#include <sstream>

#include <nlohmann/json.hpp>

#include "backend/api/routes/system_support.hpp"
#include "backend/core/version.hpp"
#include "tests/support/api_store.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/fake_cloud.hpp"
#include "tests/support/temp_dir.hpp"

namespace tikro::api {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Reads a whole file into a string; a file that does not exist yet gives an empty string, which
// the polling below relies on before the first restart has written anything.
std::string read_text(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

class SystemSupportRoutes : public ::testing::Test {
 protected:
  // The restarter is created before config_ points at it, and config_ is filled before the
  // ApiStore is built, because the routes are registered with config_ when the store starts.
  SystemSupportRoutes() {
    // Each start of the stand-in program adds a line to a file of its folder.
    restarter_ = std::make_unique<services::ProgramRestarter>(
        [this] {
          // Each start runs a shell in folder_ that appends one "started" line to restarts.txt, so
          // the file's line count is the number of starts.
          return services::RestartCommand{{"/bin/sh", "-c", "echo started >> restarts.txt"}, folder_.path()};
        },
        services::start_restart_command, 50ms);
    // The address probe answers a fixed route address and host name and resolves no host
    // addresses, which fixes local_ip and device_name in the answers below.
    config_.address_probe.route_address = [] { return std::optional<std::string>("192.168.1.40"); };
    config_.address_probe.host_name = [] { return std::string("mostrador"); };
    config_.address_probe.resolve_host = [](const std::string&) { return std::vector<std::string>{}; };
    // Two printers are handed to classify_printers; the status test expects "Termica 80" to be the
    // one chosen, not the PDF printer.
    config_.check_printers = [] {
      return services::classify_printers({{"Imprimir a PDF", "cups-pdf:/", true, false},
                                          {"Termica 80", "usb://EPSON/TM-T20", false, false}});
    };
    config_.support_desk_email = "soporte@tikro.example";
    config_.restarter = restarter_.get();
    store_ = std::make_unique<testing::ApiStore>(
        [this](Router& router) { register_system_support_routes(router, config_); });
    // The cloud URL setting points at cloud_, so health checks and support forms go to it and can
    // be inspected there.
    store_->db().set_setting("nimbra_api_url", cloud_.cloud_url());
    admin_ = testing::ApiStore::bearer(store_->admin_id());
    cashier_ = testing::ApiStore::bearer(store_->operator_id());
  }

  json body_of(const httplib::Result& answer) {
    EXPECT_TRUE(answer);
    // Parsing with exceptions off turns a non-JSON body into a discarded value instead of
    // throwing.
    return answer ? json::parse(answer->body, nullptr, false) : json();
  }

  // A request that passes every check; the refusal cases change one field of it at a time.
  static json public_request() {
    return {{"store_name", "Tienda La Esquina"}, {"contact_name", "Ana Ruiz"},
            {"contact_email", "ana@esquina.co"}, {"phone", "3001234567"},
            {"support_type", "Base de datos local"}, {"description", "No abre la base de datos."},
            {"data_consent", true}};
  }

  // Members are destroyed in reverse order, so store_ goes first, before the restarter_, cloud_
  // and folder_ that its routes and restart command use.
  testing::TempDir folder_{"restart", std::filesystem::temp_directory_path()};
  testing::FakeCloud cloud_;
  std::unique_ptr<services::ProgramRestarter> restarter_;
  SystemSupportConfig config_;
  std::unique_ptr<testing::ApiStore> store_;
  std::string admin_, cashier_;
};

TEST_F(SystemSupportRoutes, NetworkNeedsNoSignIn) {
  // The route needs no token and answers the probed address and name together with two fixed local
  // URLs.
  EXPECT_EQ(body_of(store_->get("/api/system/network", "")), json({{"local_ip", "192.168.1.40"},
                                                                  {"device_name", "mostrador"},
                                                                  {"pos_url", "http://127.0.0.1:5173"},
                                                                  {"setup_url", "http://127.0.0.1:8010"}}));
}

TEST_F(SystemSupportRoutes, LocalStatusShowsTheSelectedPrinterToTheStaff) {
  store_->db().execute("UPDATE stores SET code = ? WHERE id = ?", {std::string("901555"), store_->store_id()});
  // Administrator and cashier get the same status, including the store code written straight into
  // the stores table above.
  for (const auto* caller : {&admin_, &cashier_}) {
    const json status = body_of(store_->get("/api/system/local-status", *caller));
    EXPECT_EQ(status["app_name"], "TIKRO Brio");
    EXPECT_EQ(status["version"], core::kProgramVersion);
    EXPECT_EQ(status["store_code"], "901555");
    EXPECT_EQ(status["currency"], "COP");
    EXPECT_EQ(status["device_name"], "mostrador");
    EXPECT_EQ(status["local_ip"], "192.168.1.40");
    EXPECT_EQ(status["printer_available"], true);
    EXPECT_EQ(status["printer_name"], "Termica 80");
    EXPECT_EQ(status["printer_status"], "Detectada: Termica 80");
    EXPECT_TRUE(status["security_warnings"].is_array());
    for (const char* field : {"tikro_mode", "database_mode", "sqlite_path"}) EXPECT_TRUE(status[field].is_string());
  }
  auto anonymous = store_->get("/api/system/local-status", "");
  ASSERT_TRUE(anonymous);
  EXPECT_EQ(anonymous->status, 401);
}

TEST_F(SystemSupportRoutes, TheCloudTestAnswersItsFailuresAsNotOk) {
  // A healthy cloud answers ok with a null path; a 503 still gives an HTTP answer here, with ok
  // false and the cloud's detail as the message.
  EXPECT_EQ(body_of(store_->post("/api/system/nimbra-test", admin_)),
            json({{"ok", true}, {"message", "Nimbra en linea"}, {"path", nullptr}}));
  cloud_.answer(testing::FakeCloud::kHealthPath, {503, R"({"detail":"mantenimiento"})"});
  EXPECT_EQ(body_of(store_->post("/api/system/nimbra-test", admin_)),
            json({{"ok", false}, {"message", "mantenimiento"}, {"path", nullptr}}));
  // The cloud test is for the administrator only; the cashier gets 403.
  auto cashier = store_->post("/api/system/nimbra-test", cashier_);
  ASSERT_TRUE(cashier);
  EXPECT_EQ(cashier->status, 403);
}

TEST_F(SystemSupportRoutes, TwoRestartRequestsStartExactlyOneProgram) {
  auto cashier = store_->post("/api/system/restart-pos", cashier_);
  ASSERT_TRUE(cashier);
  EXPECT_EQ(cashier->status, 403);

  // Two administrator requests race; each thread uses its own client, and a missing answer shows
  // as status 0 so the status check below fails.
  std::vector<std::future<std::pair<int, std::string>>> answers;
  for (int i = 0; i < 2; ++i) {
    answers.push_back(std::async(std::launch::async, [this] {
      httplib::Client client("127.0.0.1", store_->port());
      client.set_read_timeout(30, 0);
      auto answer = client.Post("/api/system/restart-pos", {{"Authorization", admin_}}, "", "application/json");
      return answer ? std::pair(answer->status, answer->body) : std::pair(0, std::string());
    }));
  }
  std::multiset<int> statuses;
  for (auto& future : answers) {
    auto [status, body] = future.get();
    statuses.insert(status);
    if (status == 200) {
      EXPECT_EQ(json::parse(body), json({{"ok", true}, {"message", "Reinicio del POS solicitado."}, {"path", nullptr}}));
    } else {
      EXPECT_EQ(json::parse(body), json({{"detail", "pos_restart_in_progress"}}));
    }
  }
  // Exactly one request starts the program and the other is told a restart is in progress with
  // 409.
  EXPECT_EQ(statuses, (std::multiset<int>{200, 409}));
  // The command runs after the answer is sent, so the file is polled until it holds exactly one
  // line.
  ASSERT_TRUE(testing::eventually([&] { return read_text(folder_ / "restarts.txt") == "started\n"; }));
  // A third request is still refused while the started program has not taken over, and after
  // waiting the file still holds one line, so no second start happened.
  auto again = store_->post("/api/system/restart-pos", admin_);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 409) << "the started program has not taken over yet";
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(read_text(folder_ / "restarts.txt"), "started\n");
}

TEST_F(SystemSupportRoutes, AProcessWithoutAnEnabledRestarterStartsNothing) {
  // A restarter built with no start function answers ok false; a separate ApiStore is needed
  // because store_ was registered with the earlier config_.
  services::ProgramRestarter disabled([] { return services::RestartCommand{{"/bin/false"}, "/"}; }, nullptr);
  config_.restarter = &disabled;
  testing::ApiStore store([this](Router& router) { register_system_support_routes(router, config_); });
  const json answer = body_of(store.post("/api/system/restart-pos", testing::ApiStore::bearer(store.admin_id())));
  EXPECT_EQ(answer["ok"], false);
}

TEST_F(SystemSupportRoutes, APublicRequestReachesTheDesk) {
  // The desk receives one form whose field names come in a fixed order; the support type sent as
  // "Base de datos local" arrives as "Error del sistema", and the description carries the device
  // and local-address lines.
  EXPECT_EQ(body_of(store_->post("/api/system/public-support-request", "", public_request().dump())),
            json({{"ok", true}, {"message", "Solicitud enviada a Nimbral."}, {"path", nullptr}}));
  const auto sent = cloud_.requests_to(testing::FakeCloud::kSupportPath);
  ASSERT_EQ(sent.size(), 1u);
  std::vector<std::string> names;
  for (const auto& [name, value] : sent[0].form) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"nombre", "correo", "telefono", "tienda", "nit", "ciudad", "tipo",
                                             "descripcion", "tratamiento_datos"}));
  EXPECT_EQ(sent[0].form[6].second, "Error del sistema");
  EXPECT_NE(sent[0].form[7].second.find("\nEquipo: mostrador\nIP local: 192.168.1.40\n"), std::string::npos);
}

TEST_F(SystemSupportRoutes, RefusalsOfTheOpenRequest) {
  struct Case {
    std::string name;
    json change;
    int status;
    json detail;  // null: only the status is compared
    std::optional<testing::PeerAnswer> desk;
  };
  // Consent and the email without a dot are refused by the route with 400; a short description or
  // phone fails validation with 422; the last two reach the desk and turn its error status, or its
  // 200 carrying a failure text, into 502.
  const Case cases[] = {
      {"no consent", {{"data_consent", false}}, 400, "data_consent_required", std::nullopt},
      {"no dot", {{"contact_email", "ana@esquina"}}, 400, "invalid_contact_email", std::nullopt},
      {"short description", {{"description", "Ayuda"}}, 422, nullptr, std::nullopt},
      {"short phone", {{"phone", "300"}}, 422, nullptr, std::nullopt},
      {"desk fails", json::object(), 502, "nimbra_support_rejected", testing::PeerAnswer{500, "error", "text/html"}},
      {"desk mail fails", json::object(), 502, "nimbra_support_mail_failed",
       testing::PeerAnswer{200, "No se pudo enviar", "text/html"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Only the two desk cases set an answer on cloud_ before posting.
    if (c.desk) cloud_.answer(testing::FakeCloud::kSupportPath, *c.desk);
    json body = public_request();
    // update overwrites only the keys in change, leaving the rest of the valid request as it was.
    body.update(c.change);
    auto answer = store_->post("/api/system/public-support-request", "", body.dump());
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, c.status) << answer->body;
    if (!c.detail.is_null()) EXPECT_EQ(json::parse(answer->body), json({{"detail", c.detail}}));
  }
  // Only the two desk cases sent a form; the four refused earlier never reached the cloud.
  EXPECT_EQ(cloud_.requests_to(testing::FakeCloud::kSupportPath).size(), 2u) << "refused requests never left";
}

TEST_F(SystemSupportRoutes, AStaffRequestKeepsTheDiagnosticsOrder) {
  // The diagnostic object's keys are out of alphabetical order on purpose.
  const std::string body =
      R"({"support_type":"Error del sistema","description":"Se cierra al cobrar.","data_consent":true,)"
      R"("diagnostic":{"zeta":"ultima pantalla","alfa":2,"media":null}})";
  auto anonymous = store_->post("/api/system/support-request", "", body);
  ASSERT_TRUE(anonymous);
  EXPECT_EQ(anonymous->status, 401);
  EXPECT_EQ(body_of(store_->post("/api/system/support-request", cashier_, body))["ok"], true);
  const auto sent = cloud_.requests_to(testing::FakeCloud::kSupportPath);
  ASSERT_EQ(sent.size(), 1u);
  const std::string description = sent[0].form[7].second;
  // The diagnostic lines follow the order the keys were sent in, not a sorted order, and a null
  // value is written as "null".
  EXPECT_TRUE(description.ends_with("\nDiagnostico visible:\n- zeta: ultima pantalla\n- alfa: 2\n- media: null"))
      << description;
  // For this staff request the first form field, nombre, is filled as "Usuario cajero" rather than
  // taken from the body.
  EXPECT_EQ(sent[0].form[0].second, "Usuario cajero");
}

}  // namespace
}  // namespace tikro::api
