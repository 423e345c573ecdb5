#pragma once
// An HTTP answer as the endpoint tests read it.
#include <string>

#include <httplib.h>
#include <nlohmann/json.hpp>

namespace tikro::testing {

struct JsonAnswer {
  int status = 0;
  nlohmann::json body;      // null for an empty body
  std::string retry_after;  // the Retry-After header, "" when absent
};

// Reads the answer; numbers with a fraction stay exact decimals when `exact`
// (as the API reads them). No answer at all is a test failure and reads as
// status 0.
JsonAnswer json_answer(const httplib::Result& result, bool exact = false);

}  // namespace tikro::testing
