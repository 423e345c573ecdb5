// The API's description (backend/api/openapi.hpp) names every route of the
// router and nothing else, says who may call each one and what it answers,
// and is served to this machine and to the store's administrator.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "backend/api/app.hpp"
#include "backend/api/openapi.hpp"
#include "backend/api/routes/routes.hpp"
#include "tests/support/api_store.hpp"
#include "tests/support/json_answer.hpp"

namespace tikro::api {
namespace {

using nlohmann::json;

// The whole application's routes, as the POS server has them.
std::set<std::string> application_routes() {
  Router router;
  router.group("").get("/health", [](RequestContext&) { return HttpResponse::json(nullptr); });
  register_api_routes(router, true);
  std::set<std::string> routes;
  for (const auto& name : router.route_names()) routes.insert(openapi_operation_key(name.method, name.pattern));
  return routes;
}

TEST(OpenApiDescription, EveryRouteOfTheRouterIsDescribedAndEveryEntryNamesARoute) {
  const auto routes = application_routes();
  const json& operations = openapi_operations().at("operations");
  for (const auto& route : routes) {
    EXPECT_TRUE(operations.contains(route))
        << route << " is not described: add it to backend/api/openapi.operations.json";
  }
  for (const auto& [key, entry] : operations.items()) {
    EXPECT_TRUE(routes.count(key)) << key << " is described but no route has it";
  }
  for (const auto& [path, item] : openapi_description()["paths"].items()) {
    for (const auto& [method, operation] : item.items()) {
      EXPECT_FALSE(operation.contains("x-undescribed")) << method << " " << path;
    }
  }
}

TEST(OpenApiDescription, EachEntryNamesItsAccessAndASuccessAnswer) {
  const std::set<std::string> kinds{"public",      "local",         "signed_in",           "staff",
                                    "store_admin", "local_or_token", "local_or_store_admin"};
  for (const auto& [key, entry] : openapi_operations().at("operations").items()) {
    SCOPED_TRACE(key);
    ASSERT_TRUE(entry.contains("access"));
    EXPECT_TRUE(kinds.count(entry["access"].get<std::string>())) << entry["access"];
    EXPECT_FALSE(entry.value("summary", "").empty());
    ASSERT_TRUE(entry.contains("answers"));
    bool success = false;
    for (const auto& [status, answer] : entry["answers"].items()) {
      const int code = std::stoi(status);
      success = success || (code >= 200 && code < 300);
      // A JSON refusal comes from the tables and `refusals`; an answer of
      // another status is a page or a file.
      if (code >= 400) EXPECT_TRUE(answer.contains("content")) << status;
    }
    EXPECT_TRUE(success);
  }
}

// The route's records and tables reach the description: the body record's
// members, the query's parameters, the tables' codes under their statuses,
// and the generic answers of the access kind.
TEST(OpenApiDescription, CarriesTheRecordsAndTheRefusalCodesOfTheRouter) {
  const json& paths = openapi_description()["paths"];
  ASSERT_TRUE(paths.contains("/api/cash/open"));
  const json& open = paths["/api/cash/open"]["post"];
  const json body = open["requestBody"]["content"]["application/json"]["schema"];
  EXPECT_EQ(body["type"], "object");
  EXPECT_TRUE(body["properties"].contains("opening_amount")) << body.dump();
  EXPECT_EQ(open["x-access"], "staff");
  EXPECT_TRUE(open["responses"]["409"]["x-detail-codes"].size() > 0) << open["responses"].dump();
  bool already_open = false;
  for (const auto& code : open["responses"]["409"]["x-detail-codes"]) already_open |= code == "cash_register_already_open";
  EXPECT_TRUE(already_open) << open["responses"]["409"].dump();
  EXPECT_TRUE(open["responses"].contains("401"));
  EXPECT_TRUE(open["responses"].contains("422"));
  bool idempotency_key = false;
  for (const auto& parameter : open["parameters"]) idempotency_key |= parameter["name"] == "Idempotency-Key";
  EXPECT_TRUE(idempotency_key);

  const json& status = paths["/api/cash/status"]["get"];
  bool store_id = false;
  for (const auto& parameter : status["parameters"]) {
    if (parameter["name"] == "store_id") store_id = parameter["in"] == "query" && parameter["schema"]["type"] == "integer";
  }
  EXPECT_TRUE(store_id) << status.dump();

  const json& health = paths["/health"]["get"];
  EXPECT_EQ(health["security"], json::array());
  EXPECT_FALSE(health["responses"].contains("401"));
}

class OpenApiServed : public ::testing::Test {
 protected:
  testing::ApiStore store_{[](Router& router) { register_openapi_routes(router); }};
};

TEST_F(OpenApiServed, ThisMachineReadsItWithoutATokenAndOthersNeedTheAdministrator) {
  struct Case {
    const char* who;
    const char* from;  // the client's own address
    std::string authorization;
    int status;
  };
  const Case cases[] = {
      {"this machine, no token", "127.0.0.1", "", 200},
      {"this machine, the operator", "127.0.0.1", testing::ApiStore::bearer(store_.operator_id()), 200},
      {"another address, no token", "127.0.0.2", "", 401},
      {"another address, the operator", "127.0.0.2", testing::ApiStore::bearer(store_.operator_id()), 403},
      {"another address, the administrator", "127.0.0.2", testing::ApiStore::bearer(store_.admin_id()), 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.who);
    httplib::Client client("127.0.0.1", store_.port());
    client.set_interface(c.from);
    // The first answer builds the description, which on a loaded machine takes seconds.
    client.set_read_timeout(30, 0);
    httplib::Headers headers;
    if (!c.authorization.empty()) headers.emplace("Authorization", c.authorization);
    const auto answer = testing::json_answer(client.Get("/api/openapi.json", headers));
    ASSERT_EQ(answer.status, c.status) << answer.body.dump();
    if (c.status == 200) {
      EXPECT_EQ(answer.body["openapi"], "3.1.0");
      EXPECT_TRUE(answer.body["paths"].contains("/api/sales/{sale_id}"));
    }
  }
}

}  // namespace
}  // namespace tikro::api
