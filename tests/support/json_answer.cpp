/*
 * Turns an httplib result into a JsonAnswer holding the status, the parsed body and the
 * Retry-After header. A missing result is reported as a test failure.
 */
#include "tests/support/json_answer.hpp"

#include <gtest/gtest.h>

#include "backend/core/json_reader.hpp"

namespace tikro::testing {

JsonAnswer json_answer(const httplib::Result& result, bool exact) {
  if (!result) {
    ADD_FAILURE() << "no answer: " << httplib::to_string(result.error());
    return {};
  }
  JsonAnswer answer;
  answer.status = result->status;
  if (!result->body.empty()) {
    answer.body = exact ? core::parse_json_exact(result->body) : nlohmann::json::parse(result->body);
  }
  answer.retry_after = result->get_header_value("Retry-After");
  return answer;
}

}  // namespace tikro::testing
