// Requests generated from the API's description, sent to the real program on
// the test's engine (tools/openapi/fuzz.mjs): no answer is a server error,
// every answer is one the description allows, and the server keeps
// answering. A bounded number of cases per endpoint keeps the run short.
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <fstream>
#include <string>

#include "backend/api/openapi.hpp"
#include "backend/core/process.hpp"
#include "backend/core/read_file.hpp"
#include "tests/support/api_store.hpp"
#include "tests/support/program_paths.hpp"
#include "tests/support/program_store.hpp"

namespace tikro::api {
namespace {

using namespace std::chrono_literals;

TEST(OpenApiFuzz, EveryEndpointAnswersWithinTheDescriptionAndTheServerKeepsAnswering) {
  testing::ProgramStore store;
  auto cashier = security::testing::sample_user("cajero", {"operator"});
  cashier.store_id = store.store_id();
  const std::int64_t operator_id = store.db().insert_signed(cashier);
  const std::int64_t product = store.stocked_product("FUZZ-PAN", "100000");

  auto [server, port] = store.start();
  ASSERT_NE(port, 0);
  const auto root = store.db().secrets().isolated().root();
  const auto description_file = root / "openapi.json";
  std::ofstream(description_file) << openapi_description().dump();
  const auto log = root / "fuzz.log";

  core::ProcessOptions options;
  options.out = core::ProcessOptions::file(log);
  options.err = core::ProcessOptions::file(log);
  options.timeout = 170s;
  options.env = core::current_environment_with({
      {"TIKRO_FUZZ_BASE_URL", "http://127.0.0.1:" + std::to_string(port)},
      {"TIKRO_FUZZ_ADMIN", testing::ApiStore::bearer(store.admin_id())},
      {"TIKRO_FUZZ_OPERATOR", testing::ApiStore::bearer(operator_id)},
      {"TIKRO_FUZZ_STORE_ID", std::to_string(store.store_id())},
      {"TIKRO_FUZZ_USER_ID", std::to_string(store.admin_id())},
      {"TIKRO_FUZZ_PRODUCT_ID", std::to_string(product)},
  });
  const std::string script = testing::test_source_dir() + "/tools/openapi/fuzz.mjs";
  const auto started = std::chrono::steady_clock::now();
  const int code = core::hidden_run({"/usr/bin/env", "node", script, description_file.string()}, options);
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started);
  const std::string output = core::read_file(log).value_or("");
  EXPECT_EQ(code, 0) << output << "\nthe server's log:\n" << core::read_file(root / "api-1.log").value_or("");
  std::cout << output.substr(output.size() > 4000 ? output.size() - 4000 : 0) << "fuzz run: " << seconds.count()
            << " s\n";

  // Still serving, and still the same process.
  EXPECT_FALSE(server.poll().has_value()) << "the server ended during the run";
  httplib::Client client("127.0.0.1", port);
  client.set_read_timeout(10);
  auto health = client.Get("/health");
  ASSERT_TRUE(health);
  EXPECT_EQ(health->status, 200);
  server.terminate();
  server.wait(15s);
}

}  // namespace
}  // namespace tikro::api
