#pragma once
// What the API tests' clients got, for the check of every answer against the
// API's description (tools/openapi/check_answers.mjs). When
// TIKRO_TEST_ANSWER_LOG names a folder, each answer a client given to
// record_answers() receives is appended there as one JSON line:
//   {"test": "Suite.Name", "method": "GET", "path": "/api/...?...",
//    "status": 200, "content_type": "application/json", "body": {...}}
// (one file per test and process; "body" only for JSON answers). Without the
// variable nothing is written.
#include <httplib.h>

namespace tikro::testing {

void record_answers(httplib::Client& client);

}  // namespace tikro::testing
