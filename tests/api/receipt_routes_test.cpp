// The receipts of a sale through real HTTP: the PDF download, the printable
// page and who may fetch them. A client bound to 127.0.0.2 stands for another
// machine on the shop's network.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "backend/api/routes/routes.hpp"
#include "tests/support/api_store.hpp"
#include "tests/support/catalog_rows.hpp"
#include "tests/support/pdf_readers.hpp"

namespace tikro::api {
namespace {

using nlohmann::json;

class ReceiptRoutesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The session commits before the sale is posted, so the product, its name with markup and its
    // 50 units are already written when the sales endpoint runs.
    auto s = store_.db().session();
    product_ = testing::insert_product(*s, "RON", "UND");
    const auto product = product_;
    // Tags in the name let the tests check that the PDF prints the name as plain text cut short,
    // while the HTML page escapes the whole name.
    s->execute("UPDATE products SET name = '<b>Ron</b> viejo de Caldas' WHERE id = ?", {product});
    testing::insert_stock(*s, product, store_.store_id(), "50");
    s->commit();
    // Two units at 1000 with no tax make a total of 2,000; the PDF test expects that amount.
    const json sale{{"store_id", store_.store_id()},
                    {"user_id", store_.admin_id()},
                    {"tax_rate", 0},
                    {"items", json::array({{{"product_id", product}, {"quantity", 2}, {"unit_price", "1000"}}})}};
    auto created = store_.post("/api/sales", admin_, sale.dump());
    ASSERT_TRUE(created);
    ASSERT_EQ(created->status, 201) << created->body;
    sale_id_ = json::parse(created->body).at("id").get<std::int64_t>();
  }

  // With sale 7 and tail "/receipt.pdf", this gives "/api/sales/7/receipt.pdf".
  std::string path(const std::string& tail) const { return "/api/sales/" + std::to_string(sale_id_) + tail; }

  // A request from 127.0.0.2 with the given headers.
  httplib::Result from_network(const std::string& target, const httplib::Headers& headers = {}) const {
    httplib::Client client("127.0.0.1", store_.port());
    client.set_interface("127.0.0.2");
    // Both timeouts turn a stuck server into a failed request, which ASSERT_TRUE then reports,
    // instead of a test that hangs.
    client.set_connection_timeout(5);
    client.set_read_timeout(30);
    return client.Get(target, headers);
  }

  // `store_` is declared before `admin_` because members are built in declaration order, and
  // `admin_` calls `store_.admin_id()`.
  testing::ApiStore store_{register_sales_routes};
  std::string admin_ = testing::ApiStore::bearer(store_.admin_id());
  std::int64_t sale_id_ = 0;
  std::int64_t product_ = 0;
};

TEST_F(ReceiptRoutesTest, ThePdfDownloadsUnderItsFileName) {
  auto answer = store_.get(path("/receipt.pdf"), "");
  ASSERT_TRUE(answer);
  ASSERT_EQ(answer->status, 200) << answer->body;
  EXPECT_EQ(answer->get_header_value("Content-Type"), "application/pdf");
  EXPECT_EQ(answer->get_header_value("Content-Disposition"),
            "attachment; filename=comprobante-tikro-" + std::to_string(sale_id_) + ".pdf");
  EXPECT_TRUE(answer->body.starts_with("%PDF-1.4\n"));
  EXPECT_TRUE(answer->body.ends_with("%%EOF"));
  EXPECT_EQ(testing::qpdf_check(answer->body).exit_code, 0);
  const std::string text = testing::pdf_text(answer->body);
  char number[16];
  // Sale 42 prints as "TK-00000042": the id is padded with zeros to eight digits.
  std::snprintf(number, sizeof number, "TK-%08lld", static_cast<long long>(sale_id_));
  EXPECT_NE(text.find(std::string("No. ") + number), std::string::npos) << text;
  // "<b>Ron</b> vie" is exactly 14 characters (3 + 3 + 4 + 1 + 3), so the PDF keeps the tags as
  // literal text and cuts the rest of the name.
  EXPECT_NE(text.find("<b>Ron</b> vie"), std::string::npos) << "cut to 14 characters:\n" << text;
  EXPECT_EQ(text.find("<b>Ron</b> viej"), std::string::npos) << text;
  // Two units at 1000 give 2,000, printed with a comma between thousands.
  EXPECT_NE(text.find("TOTAL: COP 2,000"), std::string::npos) << text;
}

TEST_F(ReceiptRoutesTest, ThePageIsHtmlWithTheScriptOnlyWhenAsked) {
  struct Case {
    std::string query;
    bool script;
  };
  // A missing `autoprint` or "false" gives no script, and "true" or "1" adds one; a word the route
  // can't read as either is refused with 422 further down.
  const Case cases[] = {{"", false}, {"?autoprint=false", false}, {"?autoprint=true", true}, {"?autoprint=1", true}};
  for (const auto& c : cases) {
    auto answer = store_.get(path("/receipt") + c.query, "");
    ASSERT_TRUE(answer);
    ASSERT_EQ(answer->status, 200) << c.query << answer->body;
    EXPECT_EQ(answer->get_header_value("Content-Type"), "text/html; charset=utf-8");
    EXPECT_EQ(answer->body.find("<script") != std::string::npos, c.script) << c.query;
    EXPECT_NE(answer->body.find("&lt;b&gt;Ron&lt;/b&gt; viejo de Caldas"), std::string::npos) << "whole and escaped";
    EXPECT_EQ(answer->body.find("<b>"), std::string::npos);
  }
  auto wrong = store_.get(path("/receipt?autoprint=talvez"), "");
  ASSERT_TRUE(wrong);
  EXPECT_EQ(wrong->status, 422);
}

TEST_F(ReceiptRoutesTest, BaseAndIvaArePrintedOnlyWhenTheSaleChargedIva) {
  // One unit at 1000 with a rate of 0.19 gives a base of 1,000 and IVA of 190. The fixture's
  // untaxed sale has no IVA lines at all.
  const json taxed{{"store_id", store_.store_id()},
                   {"user_id", store_.admin_id()},
                   {"tax_rate", "0.19"},
                   {"items", json::array({{{"product_id", product_}, {"quantity", 1}, {"unit_price", "1000"}}})}};
  auto created = store_.post("/api/sales", admin_, taxed.dump());
  ASSERT_TRUE(created);
  ASSERT_EQ(created->status, 201) << created->body;
  const std::string taxed_path = "/api/sales/" + std::to_string(json::parse(created->body).at("id").get<int>());
  struct Case {
    std::string path;
    bool charged;
  };
  // The fixture's sale charged no tax; the sale made above did.
  for (const Case& c : {Case{path(""), false}, Case{taxed_path, true}}) {
    auto page = store_.get(c.path + "/receipt", "");
    ASSERT_TRUE(page);
    ASSERT_EQ(page->status, 200);
    EXPECT_EQ(page->body.find("<p>Base IVA: COP 1,000</p>\n<p>IVA: COP 190</p>") != std::string::npos, c.charged)
        << c.path;
    // This is stricter than the check above: without a charge, no "IVA:" label appears anywhere on
    // the page.
    EXPECT_EQ(page->body.find("IVA:") != std::string::npos, c.charged) << c.path;
    auto pdf = store_.get(c.path + "/receipt.pdf", "");
    ASSERT_TRUE(pdf);
    ASSERT_EQ(pdf->status, 200);
    const std::string text = testing::pdf_text(pdf->body);
    // The PDF prints the label in capitals, unlike the HTML page.
    EXPECT_EQ(text.find("BASE IVA: COP 1,000") != std::string::npos, c.charged) << text;
  }
}

TEST_F(ReceiptRoutesTest, AnUnknownSaleIsNotFound) {
  for (const char* tail : {"/receipt.pdf", "/receipt"}) {
    // No sale has id 999999 here; both routes give the same 404 and Spanish detail.
    auto answer = store_.get("/api/sales/999999" + std::string(tail), "");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 404) << tail;
    EXPECT_EQ(json::parse(answer->body).at("detail"), "Venta no encontrada") << tail;
  }
}

TEST_F(ReceiptRoutesTest, AnotherMachineNeedsATokenOrThePhoneKey) {
  store_.db().set_setting("mobile_session_id", "clave-del-telefono");
  struct Case {
    const char* name;
    std::string query;
    httplib::Headers headers;
    int status;
  };
  // Any valid user's token opens both routes. A token that is malformed or names no user fails
  // just like sending nothing, and each denial carries the same `receipt_access_denied` detail.
  const Case cases[] = {
      {"nothing", "", {}, 403},
      {"access token", "", {{"Authorization", admin_}}, 200},
      {"operator's token", "", {{"Authorization", testing::ApiStore::bearer(store_.operator_id())}}, 200},
      {"invalid token", "", {{"Authorization", "Bearer no-es-un-token"}}, 403},
      {"token of a missing user", "", {{"Authorization", testing::ApiStore::bearer(987654)}}, 403},
      {"phone key in the query", "?tikro_sendo_key=clave-del-telefono", {}, 200},
      {"phone key in the cookie", "", {{"Cookie", "tikro_sendo_screen=clave-del-telefono"}}, 200},
      {"wrong phone key", "?tikro_sendo_key=otra-clave", {}, 403},
  };
  for (const auto& c : cases) {
    for (const char* tail : {"/receipt.pdf", "/receipt"}) {
      auto answer = from_network(path(tail) + c.query, c.headers);
      ASSERT_TRUE(answer) << c.name;
      EXPECT_EQ(answer->status, c.status) << c.name << " " << tail << ": " << answer->body;
      if (c.status == 403) {
        EXPECT_EQ(json::parse(answer->body).at("detail"), "receipt_access_denied") << c.name;
      }
    }
  }
  // A stranger learns nothing about which sales exist.
  auto unknown = from_network("/api/sales/999999/receipt");
  ASSERT_TRUE(unknown);
  // From loopback the same unknown id gives 404, so from the network the access check comes before
  // the sale lookup.
  EXPECT_EQ(unknown->status, 403);

  // Without a paired phone no key opens it, not even an empty one.
  store_.db().set_setting("mobile_session_id", "");
  for (const char* query : {"?tikro_sendo_key=clave-del-telefono", "?tikro_sendo_key="}) {
    auto answer = from_network(path("/receipt") + query);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 403) << query;
  }
}

}  // namespace
}  // namespace tikro::api
