// Printing through real HTTP against a stand-in network printer on
// loopback: the printer setting, a receipt on demand, after each sale by
// itself, the test page and the cash drawer. A dead printer answers 502 with
// its reason and never slows or changes a sale.
#include <gtest/gtest.h>

#include <chrono>
#include <set>

#include <nlohmann/json.hpp>

#include "backend/api/routes/routes.hpp"
#include "backend/api/routes/system.hpp"
#include "tests/support/api_store.hpp"
#include "tests/support/catalog_rows.hpp"
#include "tests/support/escpos_decoder.hpp"
#include "tests/support/json_answer.hpp"
#include "tests/support/stand_in_printer.hpp"

namespace tikro::api {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::StandInPrinter;

void register_printing_routes(Router& router) {
  register_sales_routes(router);
  register_system_settings_routes(router);
  register_cash_routes(router);
}

// Decodes the ESC/POS bytes, keeps only the readable lines and looks for one equal to `line` as a
// whole, so a line that merely contains the text does not match.
bool has_line(const std::string& bytes, const std::string& line) {
  const auto lines = testing::readable_lines(testing::decode_escpos(bytes).lines);
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Same check over the decoded events, which are whole strings such as "cut 1", compared exactly.
bool has_event(const std::string& bytes, const std::string& event) {
  const auto events = testing::decode_escpos(bytes).events;
  return std::find(events.begin(), events.end(), event) != events.end();
}

// Each test gets its own ApiStore with one product stocked in its store, plus bearer tokens for
// the administrator and for an operator, so tests share no state.
class PrinterRoutesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The 500 units leave room for every sale the tests make; the rows are committed before any
    // request reaches the server.
    auto s = store_.db().session();
    product_ = testing::insert_product(*s, "CAFE", "UND");
    testing::insert_stock(*s, product_, store_.store_id(), "500");
    s->commit();
  }

  // Every request in this file goes through `call`, so status and parsed body are read the same
  // way everywhere.
  testing::JsonAnswer call(const httplib::Result& result) { return testing::json_answer(result, true); }
  // An empty `who` means the administrator's token, so only the refusal checks need to pass
  // `operator_`.
  testing::JsonAnswer put_printer(json body, const std::string& who = "") {
    return call(store_.put("/api/system/printer", who.empty() ? admin_ : who, body.dump()));
  }
  // Points the store at a network printer on loopback.
  void use_printer(int port, json more = json::object()) {
    // `update` merges `more` over the base network setting: keys it names replace or add to those
    // here, e.g. {"paper_mm", 58} yields a loopback network printer on `port` with 58 mm paper.
    json body{{"kind", "network"}, {"host", "127.0.0.1"}, {"port", port}};
    body.update(more);
    auto answer = put_printer(body);
    // A fatal assertion inside this helper ends only the helper, not the calling test, which then
    // goes on with the old setting.
    ASSERT_EQ(answer.status, 200) << answer.body.dump();
  }
  // A sale of one product paid in cash; the answer.
  testing::JsonAnswer sell() {
    // One unit at 3000 with tax rate 0 totals 3000, which is what the receipt's "TOTAL: COP 3,000"
    // line is checked against; the 5000 received covers it as cash.
    const json sale{{"store_id", store_.store_id()},
                    {"user_id", store_.admin_id()},
                    {"tax_rate", 0},
                    {"payment_method", "cash"},
                    {"cash_received", "5000"},
                    {"items", json::array({{{"product_id", product_}, {"quantity", 1}, {"unit_price", "3000"}}})}};
    return call(store_.post("/api/sales", admin_, sale.dump()));
  }
  // The sale number as printed on the receipt, the id zero padded to eight digits: id 42 gives
  // "No. TK-00000042".
  std::string number_of(std::int64_t sale_id) {
    char text[32];
    std::snprintf(text, sizeof text, "No. TK-%08lld", static_cast<long long>(sale_id));
    return text;
  }

  // Declared before the tokens so that `admin_` and `operator_` can read its user ids when they
  // are initialised.
  testing::ApiStore store_{register_printing_routes};
  std::string admin_ = testing::ApiStore::bearer(store_.admin_id());
  std::string operator_ = testing::ApiStore::bearer(store_.operator_id());
  std::int64_t product_ = 0;
};

// The full default setting is compared, then a complete setting must come back unchanged both in
// the PUT answer and in a later GET, while an operator is refused reading, writing and the test
// page.
TEST_F(PrinterRoutesTest, TheSettingIsTheAdministratorsAndKeepsWhatWasSaved) {
  auto initial = call(store_.get("/api/system/printer", admin_));
  ASSERT_EQ(initial.status, 200);
  EXPECT_EQ(initial.body,
            (json{{"kind", "none"}, {"host", ""}, {"port", 9100}, {"device", ""}, {"queue", ""}, {"paper_mm", 80},
                  {"code_page", "CP858"}, {"print_after_sale", false}, {"open_drawer_on_cash", false},
                  {"qr_code", false}}));
  const json saved{{"kind", "network"}, {"host", "192.168.1.50"}, {"port", 9101}, {"device", ""},
                   {"queue", ""},       {"paper_mm", 58},         {"code_page", "CP850"},
                   {"print_after_sale", true}, {"open_drawer_on_cash", true}, {"qr_code", true}};
  auto put = put_printer(saved);
  ASSERT_EQ(put.status, 200) << put.body.dump();
  EXPECT_EQ(put.body, saved);
  EXPECT_EQ(call(store_.get("/api/system/printer", admin_)).body, saved);
  EXPECT_EQ(call(store_.get("/api/system/printer", operator_)).status, 403);
  EXPECT_EQ(put_printer({{"kind", "none"}}, operator_).status, 403);
  EXPECT_EQ(call(store_.post("/api/system/printer/test", operator_)).status, 403);
}

// Each refused body must give its status and, where one is listed, its detail; 400 cases carry a
// named detail and the 422 cases are only checked for status.
TEST_F(PrinterRoutesTest, PlacesOutsideTheLocalNetworkAndOtherPathsAreRefused) {
  struct Case {
    json body;
    int status;
    std::string detail;
  };
  // Even kind "none" is refused when it carries a device path outside the allowed form.
  const Case cases[] = {
      {{{"kind", "network"}, {"host", "8.8.8.8"}}, 400, "printer_host_invalid"},
      {{{"kind", "network"}, {"host", "http://192.168.1.5"}}, 400, "printer_host_invalid"},
      {{{"kind", "network"}, {"host", ""}}, 400, "printer_host_invalid"},
      {{{"kind", "usb"}, {"device", "/etc/passwd"}}, 400, "printer_device_invalid"},
      {{{"kind", "usb"}, {"device", "/dev/usb/../sda"}}, 400, "printer_device_invalid"},
      {{{"kind", "none"}, {"device", "/dev/sda"}}, 400, "printer_device_invalid"},
      {{{"kind", "cups"}, {"queue", "caja; rm"}}, 400, "printer_queue_invalid"},
      {{{"kind", "network"}, {"host", "10.0.0.9"}, {"paper_mm", 70}}, 400, "printer_paper_invalid"},
      {{{"kind", "serial"}}, 422, ""},
      {{{"kind", "network"}, {"host", "10.0.0.9"}, {"port", 70000}}, 422, ""},
      {{{"kind", "network"}, {"host", "10.0.0.9"}, {"code_page", "CP437"}}, 422, ""},
  };
  for (const auto& c : cases) {
    auto answer = put_printer(c.body);
    EXPECT_EQ(answer.status, c.status) << c.body.dump() << " " << answer.body.dump();
    if (!c.detail.empty()) {
      EXPECT_EQ(answer.body.value("detail", json()), c.detail) << c.body.dump();
    }
  }
  // The setting is still the default because every PUT above was refused and saved nothing.
  EXPECT_EQ(call(store_.get("/api/system/printer", admin_)).body.at("kind"), "none") << "nothing was saved";
  // Valid USB device and CUPS queue values are accepted, so the refusals above come from the
  // values and not from the kinds.
  EXPECT_EQ(put_printer({{"kind", "usb"}, {"device", "/dev/usb/lp0"}}).status, 200);
  EXPECT_EQ(put_printer({{"kind", "cups"}, {"queue", "Caja_1"}}).status, 200);
}

TEST_F(PrinterRoutesTest, AReceiptPrintsOnDemandWithTheReceiptsAccessRule) {
  StandInPrinter printer;
  use_printer(printer.port());
  auto sale = sell();
  ASSERT_EQ(sale.status, 201) << sale.body.dump();
  const auto sale_id = sale.body.at("id").get<std::int64_t>();
  const std::string path = "/api/sales/" + std::to_string(sale_id) + "/print";

  auto printed = call(store_.post(path, ""));  // this machine, without a token
  ASSERT_EQ(printed.status, 200) << printed.body.dump();
  EXPECT_EQ(printed.body, (json{{"printed", true}}));
  // The receipt reaches the printer over its own connection, so its bytes are read only after the
  // printer reports one job, waiting up to 10 s.
  ASSERT_TRUE(printer.wait_for_jobs(1, 10s));
  const std::string bytes = printer.jobs().front();
  EXPECT_TRUE(has_line(bytes, number_of(sale_id)));
  EXPECT_TRUE(has_line(bytes, "TOTAL: COP 3,000")) << testing::decode_escpos(bytes).events.size();
  EXPECT_TRUE(has_event(bytes, "cut 1"));
  // The sale was paid in cash, yet printing on demand leaves out the drawer event.
  EXPECT_FALSE(has_event(bytes, "drawer 0 25 250")) << "only the sale itself opens the drawer";

  httplib::Client other_machine("127.0.0.1", store_.port());
  other_machine.set_interface("127.0.0.2");
  auto refused = other_machine.Post(path, "", "application/json");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 403);
  EXPECT_EQ(call(store_.post("/api/sales/999999/print", admin_)).status, 404);
  // Still one job: neither the refused request nor the unknown sale sent anything to the printer.
  EXPECT_EQ(printer.jobs().size(), 1u);
}

TEST_F(PrinterRoutesTest, APrinterThatCannotPrintAnswers502WithItsReason) {
  // Kept alive for the whole test; its port is used only by the third case.
  StandInPrinter no_paper(StandInPrinter::Behaviour::paper_out);
  auto sale = sell();
  ASSERT_EQ(sale.status, 201);
  // `dump()` of the integer id gives its digits as text, e.g. 7 becomes "7".
  const std::string path = "/api/sales/" + sale.body.at("id").dump() + "/print";
  struct Case {
    std::string name;
    json printer;
    std::string reason;
  };
  const Case cases[] = {
      {"none", {{"kind", "none"}}, "No hay una impresora configurada"},
      {"refused", {{"kind", "network"}, {"host", "127.0.0.1"}, {"port", testing::closed_loopback_port()}},
       "no acepta la conexión"},
      {"out of paper", {{"kind", "network"}, {"host", "127.0.0.1"}, {"port", no_paper.port()}}, "no tiene papel"},
  };
  for (const auto& c : cases) {
    // Each setting is accepted first, so the 502 below comes from printing and not from
    // validation.
    ASSERT_EQ(put_printer(c.printer).status, 200) << c.name;
    // Both the receipt and the test page must fail the same way for every case.
    for (const std::string& route : {path, std::string("/api/system/printer/test")}) {
      auto answer = call(store_.post(route, admin_));
      EXPECT_EQ(answer.status, 502) << c.name << " " << route;
      EXPECT_EQ(answer.body.value("detail", ""), "printer_unavailable") << c.name;
      EXPECT_NE(answer.body.value("reason", "").find(c.reason), std::string::npos)
          << c.name << ": " << answer.body.dump();
    }
  }
}

// With `print_after_sale` the receipt goes out with no print request, and because the sale is cash
// and `open_drawer_on_cash` is on, the same job carries the drawer event; the 1 s wait bounds how
// soon it arrives.
TEST_F(PrinterRoutesTest, EachSalePrintsByItselfWithTheDrawerPulseForCash) {
  StandInPrinter printer;
  use_printer(printer.port(), {{"print_after_sale", true}, {"open_drawer_on_cash", true}});
  auto sale = sell();
  ASSERT_EQ(sale.status, 201) << sale.body.dump();
  ASSERT_TRUE(printer.wait_for_jobs(1, 1s)) << "printed within a second of the sale";
  const std::string bytes = printer.jobs().front();
  EXPECT_TRUE(has_line(bytes, number_of(sale.body.at("id").get<std::int64_t>())));
  EXPECT_TRUE(has_event(bytes, "drawer 0 25 250"));
  EXPECT_TRUE(has_event(bytes, "cut 1"));
}

// Runs against two dead printers in turn, one set to the silent behaviour and one on a closed
// port, each with printing after sale and the drawer on cash turned on.
TEST_F(PrinterRoutesTest, ADeadPrinterNeitherSlowsNorBreaksASale) {
  StandInPrinter silent(StandInPrinter::Behaviour::silent);
  for (int port : {silent.port(), testing::closed_loopback_port()}) {
    use_printer(port, {{"print_after_sale", true}, {"open_drawer_on_cash", true}});
    std::set<std::int64_t> ids;
    for (int i = 0; i < 3; ++i) {
      const auto started = std::chrono::steady_clock::now();
      auto sale = sell();
      const auto took = std::chrono::steady_clock::now() - started;
      ASSERT_EQ(sale.status, 201) << sale.body.dump();
      // The 2 s bound sits below the 5 s limit named in the message, so a sale that waited on the
      // printer would fail it.
      EXPECT_LT(took, 2s) << "the printer's 5 s limit is never waited for";
      const auto id = sale.body.at("id").get<std::int64_t>();
      // `insert(...).second` is false when the id was already seen, catching a sale id handed out
      // twice.
      EXPECT_TRUE(ids.insert(id).second) << "id given twice: " << id;
      auto read = call(store_.get("/api/sales/" + std::to_string(id), admin_));
      EXPECT_EQ(read.status, 200) << "the sale stays made";
      EXPECT_EQ(read.body.value("total", json()), sale.body.at("total"));
    }
  }
}

// An operator with no open register is refused; after opening one, the operator and then the
// administrator each open the drawer, each request gives one job holding only the init and drawer
// events, and each is audited against the register.
TEST_F(PrinterRoutesTest, TheDrawerOpensForAnAdministratorOrAnOperatorWithAnOpenRegister) {
  StandInPrinter printer;
  use_printer(printer.port());
  auto refused = call(store_.post("/api/cash/drawer/open", operator_));
  EXPECT_EQ(refused.status, 400) << refused.body.dump();
  EXPECT_EQ(refused.body.value("detail", ""), "cash_register_not_open");

  auto opened = call(store_.post("/api/cash/open", operator_,
                                 json{{"store_id", store_.store_id()}, {"user_id", store_.operator_id()},
                                      {"opening_amount", "0"}}
                                     .dump()));
  ASSERT_EQ(opened.status, 201) << opened.body.dump();
  const auto register_id = opened.body.at("id").get<std::int64_t>();
  // The operator goes first; the audit rows, read in id order below, are expected in that same
  // order.
  for (const std::string& who : {operator_, admin_}) {
    auto answer = call(store_.post("/api/cash/drawer/open", who));
    EXPECT_EQ(answer.status, 200) << answer.body.dump();
  }
  // Two jobs, one for each drawer request.
  ASSERT_TRUE(printer.wait_for_jobs(2, 10s));
  for (const std::string& job : printer.jobs()) {
    EXPECT_EQ(testing::decode_escpos(job).events, (std::vector<std::string>{"init", "drawer 0 25 250"}));
  }
  auto s = store_.db().session();
  auto rows = s->query(
      "SELECT user_id, entity_id FROM audit_logs WHERE action = 'cash.drawer_open' ORDER BY id", {});
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].get_int("user_id"), store_.operator_id());
  EXPECT_EQ(rows[1].get_int("user_id"), store_.admin_id());
  for (const auto& row : rows) EXPECT_EQ(row.get_text("entity_id"), std::to_string(register_id));
}

TEST_F(PrinterRoutesTest, TheStatusTellsWhetherThePrinterAnswers) {
  StandInPrinter printer;
  const int closed = testing::closed_loopback_port();
  struct Case {
    json setting;
    json status;
  };
  const Case cases[] = {
      {{{"kind", "none"}},
       {{"kind", "none"}, {"printer", "none"}, {"answered", false},
        {"reason", "No hay una impresora configurada para esta tienda."}}},
      {{{"kind", "network"}, {"host", "127.0.0.1"}, {"port", printer.port()}},
       {{"kind", "network"}, {"printer", "network 127.0.0.1:" + std::to_string(printer.port())}, {"answered", true},
        {"reason", nullptr}}},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(put_printer(c.setting).status, 200);
    auto status = call(store_.get("/api/system/printer/status", admin_));
    EXPECT_EQ(status.status, 200);
    EXPECT_EQ(status.body, c.status);
  }
  // A closed port gives answered false and the connection-refused reason.
  ASSERT_EQ(put_printer({{"kind", "network"}, {"host", "127.0.0.1"}, {"port", closed}}).status, 200);
  auto off = call(store_.get("/api/system/printer/status", admin_));
  EXPECT_EQ(off.body.value("answered", true), false);
  EXPECT_NE(off.body.value("reason", "").find("no acepta la conexión"), std::string::npos) << off.body.dump();
  EXPECT_EQ(call(store_.get("/api/system/printer/status", operator_)).status, 403);
  // The status request reaches the listening printer as a connection that sends no bytes, recorded
  // as one empty job.
  EXPECT_TRUE(printer.wait_for_jobs(1, 10s));
  EXPECT_EQ(printer.jobs().front(), "") << "asking prints nothing";
}

TEST_F(PrinterRoutesTest, TheTestPagePrints) {
  StandInPrinter printer;
  // 58 mm paper, which the test page reports together with its column count.
  use_printer(printer.port(), {{"paper_mm", 58}});
  auto answer = call(store_.post("/api/system/printer/test", admin_));
  ASSERT_EQ(answer.status, 200) << answer.body.dump();
  ASSERT_TRUE(printer.wait_for_jobs(1, 10s));
  EXPECT_TRUE(has_line(printer.jobs().front(), "PAGINA DE PRUEBA"));
  EXPECT_TRUE(has_line(printer.jobs().front(), "Papel de 58 mm, 42 columnas"));
}

}  // namespace
}  // namespace tikro::api
