#pragma once
// The API's OpenAPI 3.1 description, served at GET /api/openapi.json.
//
// Two sources make it, so that what the router knows is never written twice:
//   - the router: every route's method and path, its path, query and body
//     records (their JSON Schema form), whether it takes an Idempotency-Key,
//     and the statuses its error tables give each `detail` code;
//   - backend/api/openapi.operations.json, kept by hand and compiled in: for
//     each route ("METHOD /pattern", as the router names it) its summary, who
//     may call it (`access`), its success answers and the statuses it answers
//     beyond its tables; the shared answer records live under `components`.
//
// `access` is one of:
//   "public"                  no token
//   "signed_in"               any signed-in caller
//   "staff"                   store_admin or operator
//   "store_admin"             store_admin only
//   "local_or_store_admin"    no token from this machine, else store_admin
//   "local"                   this machine only, no token
//   "local_or_token"          this machine, a paired phone or a token
// and decides the generic answers (401, 403) each operation lists. Other
// members of an entry: `description`, `request` (a requestBody for a route
// whose body is no JSON record, e.g. a file upload), `refusals` ({"404":
// ["code", ...]}; "validation" for a 422 list) and `fuzz_skip` (why the
// generated run of tools/openapi/fuzz.mjs leaves the route out).
//
// A route without an entry is still described (marked "x-undescribed");
// tests/api/openapi_description_test.cpp fails on such a route and on an
// entry that names no route.
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "backend/api/router.hpp"

namespace tikro::api {

// The hand-kept part (backend/api/openapi.operations.json).
const nlohmann::json& openapi_operations();

// "/api/sales/{sale_id:int}" -> "/api/sales/{sale_id}".
std::string openapi_path(std::string_view pattern);

// The key of a route in the hand-kept part: "GET /api/sales/{sale_id:int}".
std::string openapi_operation_key(std::string_view method, std::string_view pattern);

// The description of the routes of `router` with the hand-kept `operations`.
nlohmann::json openapi_description(const Router& router, const nlohmann::json& operations);

// The description of the whole API (every router of the POS role, /health
// and this description's own route), built once.
const nlohmann::json& openapi_description();

}  // namespace tikro::api
