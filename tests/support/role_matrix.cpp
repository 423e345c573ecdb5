/*
 * Checks a table of requests against role rules. send chooses the ApiStore call from each case's
 * method and upload field. expect_role_rules sends every case without a token, as the operator
 * and, when asked, as the administrator, and checks each status code.
 */
#include "tests/support/role_matrix.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace tikro::testing {
namespace {

httplib::Result send(ApiStore& store, const RoleCase& c, const std::string& who) {
  if (c.method == "GET") return store.get(c.path, who);
  if (c.method == "PATCH") return store.patch(c.path, who, c.body);
  if (c.method == "DELETE") return store.del(c.path, who);
  // Any method not matched above is sent as a POST, as a multipart upload when file_field is set.
  if (!c.file_field.empty()) return store.post_file(c.path, who, c.file_field, c.body);
  return store.post(c.path, who, c.body);
}

void expect_allowed(const httplib::Result& answer, int allowed_status) {
  ASSERT_TRUE(answer);
  if (allowed_status == 0) {
    // With allowed_status 0, only a 403 fails the check; a 422 for a bad body, for example, still
    // passes.
    EXPECT_NE(answer->status, 403) << answer->body;
  } else {
    EXPECT_EQ(answer->status, allowed_status) << answer->body;
  }
}

}  // namespace

void expect_role_rules(ApiStore& store, const std::vector<RoleCase>& cases, RoleAnswers answers) {
  const std::string operator_token = ApiStore::bearer(store.operator_id());
  const std::string admin_token = ApiStore::bearer(store.admin_id());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path);
    auto anonymous = send(store, c, "");
    ASSERT_TRUE(anonymous);
    EXPECT_EQ(anonymous->status, 401);
    auto as_operator = send(store, c, operator_token);
    if (c.operator_allowed) {
      expect_allowed(as_operator, answers.allowed_status);
    } else {
      ASSERT_TRUE(as_operator);
      EXPECT_EQ(as_operator->status, 403);
      EXPECT_EQ(nlohmann::json::parse(as_operator->body), nlohmann::json({{"detail", "Insufficient role"}}));
    }
    if (answers.admin_allowed) expect_allowed(send(store, c, admin_token), answers.allowed_status);
  }
}

}  // namespace tikro::testing
