#pragma once
// One table runner for a route file's role rules: each request is sent
// without a token (401), as the operator (allowed, or 403 "Insufficient
// role") and, when asked, as the administrator.
#include <string>
#include <vector>

#include "tests/support/api_store.hpp"

namespace tikro::testing {

struct RoleCase {
  std::string method;  // GET, POST, PATCH or DELETE
  std::string path;
  std::string body;  // JSON, or the file's bytes when file_field is set
  bool operator_allowed;
  std::string file_field = "";  // a multipart upload of `body` under this name
};

struct RoleAnswers {
  int allowed_status = 200;  // 0: any answer but 403 (the request itself may be refused)
  bool admin_allowed = false;  // also check that the administrator gets allowed_status
};

void expect_role_rules(ApiStore& store, const std::vector<RoleCase>& cases, RoleAnswers answers = {});

}  // namespace tikro::testing
