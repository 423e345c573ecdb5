/*
 * Builds the OpenAPI 3.1 description by walking the router's route shapes and joining each one to
 * its hand-kept entry, keyed "METHOD pattern", from the compiled-in operations text. For each
 * route it derives an operationId, a tag and a path without parameter types, and lists the path,
 * query and Idempotency-Key parameters. Its failures come from the router's declared error
 * statuses, the access kind's generic refusals, the route's records and the entry's own refusals.
 * Success answers the entry states are written first, so a failure of the same status never
 * replaces them. The whole-API description is built once, from a fresh router holding /health and
 * every registered route.
 */
#include "backend/api/openapi.hpp"

#include <map>
#include <set>
#include <stdexcept>
#include <vector>

#include "backend/api/app.hpp"

namespace tikro::api {

// The text of backend/api/openapi.operations.json (generated source).
extern const char* const kOpenApiOperationsText;

namespace {

// Both names must exist under the hand-kept part's `components`, which openapi_description copies
// into the description whole.
const char* const kRefusalRef = "#/components/schemas/Refusal";
const char* const kValidationRef = "#/components/schemas/ValidationProblem";

// Every method other than GET counts as a write here, and each write route gets a 409 "conflict"
// among its failures.
bool writes(std::string_view method) { return method != "GET"; }

// Lowercases ASCII only; bytes outside A to Z, UTF-8 included, pass unchanged. It lowers the
// method for the operationId and for the path item key ("get", "post").
std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return out;
}

// "/api/cash/status" -> "cash"; "/health" -> "health".
std::string tag_of(std::string_view pattern) {
  // Drops the leading '/' and any "api/" prefix, then keeps the first segment up to a '.'. For
  // example, "/api/openapi.json" becomes "openapi.json" and then "openapi".
  std::string_view rest = pattern.substr(1);
  if (rest.substr(0, 4) == "api/") rest = rest.substr(4);
  auto end = rest.find('/');
  std::string tag(rest.substr(0, end));
  auto dot = tag.find('.');
  return dot == std::string::npos ? tag : tag.substr(0, dot);
}

// "GET", "/api/sales/{sale_id:int}" -> "get_api_sales_sale_id".
std::string operation_id(std::string_view method, std::string_view pattern) {
  // Skips from each ':' up to its '}', so parameter types vanish. It keeps letters and digits and
  // folds every run of other characters into one '_'. Trace for "/api/sales/{sale_id:int}":
  // "get_api_sales_" and then '{' adds nothing. The '_' inside the name is folded into one. ":int"
  // is skipped and '}' adds a '_' that is trimmed below, giving "get_api_sales_sale_id".
  std::string id = lower(method);
  bool in_type = false;
  for (char c : pattern) {
    if (c == ':') in_type = true;
    if (c == '}') in_type = false;
    if (in_type) continue;
    const bool word = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (word) {
      id += c;
    } else if (id.back() != '_') {
      id += '_';
    }
  }
  while (id.back() == '_') id.pop_back();
  return id;
}

// The refusals every route of an access kind may answer before its handler.
struct GenericAnswer {
  int status;
  const char* codes;
};

// public, local and local_or_token add no generic refusals. signed_in adds 401 and a 403
// store_not_authorized. Every other access value, local_or_store_admin and unknown ones included,
// also gets "Insufficient role" under 403.
std::vector<GenericAnswer> access_answers(const std::string& access) {
  const GenericAnswer unauthenticated{401, "Missing token, Invalid token, Inactive user, mobile_session_revoked"};
  if (access == "public" || access == "local" || access == "local_or_token") return {};
  if (access == "signed_in") return {unauthenticated, {403, "store_not_authorized"}};
  return {unauthenticated, {403, "Insufficient role, store_not_authorized"}};
}

// The detail codes one status may carry, and whether that status may also answer a list of
// validation problems.
struct StatusCodes {
  std::set<std::string> codes;
  bool validation = false;
};

// The codes appear in the set's sorted order, both in the description and in x-detail-codes. The
// schema is Refusal, ValidationProblem, or a oneOf of both when a status has codes and validation,
// e.g. a 422 from a table on a route with records.
nlohmann::json refusal_answer(int status, const StatusCodes& codes) {
  std::string description = status == 422 ? "Los datos enviados no cumplen el registro" : "Rechazo";
  if (!codes.codes.empty()) {
    description += "; `detail`: ";
    bool first = true;
    for (const auto& code : codes.codes) {
      if (!first) description += ", ";
      description += "`" + code + "`";
      first = false;
    }
  }
  nlohmann::json schema;
  if (codes.validation && !codes.codes.empty()) {
    schema = {{"oneOf", {{{"$ref", kRefusalRef}}, {{"$ref", kValidationRef}}}}};
  } else {
    schema = {{"$ref", codes.validation ? kValidationRef : kRefusalRef}};
  }
  nlohmann::json answer{{"description", description}, {"content", {{"application/json", {{"schema", schema}}}}}};
  if (!codes.codes.empty()) answer["x-detail-codes"] = codes.codes;
  return answer;
}

// A success answer of the hand-kept part: {"schema": ...} for JSON,
// {"content": "text/csv"} for another type, {} for an empty body.
nlohmann::json success_answer(const std::string& status, const nlohmann::json& declared) {
  // The description defaults to "Sin contenido" for 204 and to "Hecho" otherwise. A declared
  // `content` names the media type, and its schema defaults to a string. Without `content`, a
  // `schema` means JSON; with neither, the answer has no content.
  nlohmann::json answer{{"description", declared.value("description", status == "204" ? "Sin contenido" : "Hecho")}};
  if (declared.contains("content")) {
    nlohmann::json schema = declared.value("schema", nlohmann::json{{"type", "string"}});
    answer["content"] = {{declared["content"].get<std::string>(), {{"schema", schema}}}};
  } else if (declared.contains("schema")) {
    answer["content"] = {{"application/json", {{"schema", declared["schema"]}}}};
  }
  if (declared.contains("headers")) answer["headers"] = declared["headers"];
  return answer;
}

// Gives one parameter per record field, in the record's order. Path parameters are always
// required, as OpenAPI demands; other parameters are required only when their field is. A null
// record (a route without a query record) gives an empty array.
nlohmann::json parameters_of(const RecordSchema* schema, const char* where) {
  nlohmann::json out = nlohmann::json::array();
  if (!schema) return out;
  for (const auto& field : schema->fields()) {
    nlohmann::json parameter{{"name", field.name()}, {"in", where}, {"schema", field.json_schema()}};
    if (field.required() || std::string_view(where) == "path") parameter["required"] = true;
    out.push_back(parameter);
  }
  return out;
}

}  // namespace

// Parsed on the first call and kept for the program's life.
const nlohmann::json& openapi_operations() {
  static const nlohmann::json operations = nlohmann::json::parse(kOpenApiOperationsText);
  return operations;
}

// Copies the pattern but writes "{name}" for each "{name:type}"; the index then jumps to the '}'
// so the type is never copied.
std::string openapi_path(std::string_view pattern) {
  std::string out;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] != '{') {
      out += pattern[i];
      continue;
    }
    auto close = pattern.find('}', i);
    auto inner = pattern.substr(i + 1, close - i - 1);
    out += "{" + std::string(inner.substr(0, inner.find(':'))) + "}";
    i = close;
  }
  return out;
}

std::string openapi_operation_key(std::string_view method, std::string_view pattern) {
  return std::string(method) + " " + std::string(pattern);
}

// at() throws when the hand-kept part lacks "operations", "info", "servers" or "components".
nlohmann::json openapi_description(const Router& router, const nlohmann::json& operations) {
  const nlohmann::json& described = operations.at("operations");
  // Maps each route key to each status and the codes its error tables give it; a code that several
  // tables give the same status is stored once.
  std::map<std::string, std::map<int, StatusCodes>> table_codes;
  for (const auto& declared : router.declared_statuses()) {
    table_codes[openapi_operation_key(declared.method, declared.pattern)][declared.status].codes.insert(declared.code);
  }

  nlohmann::json paths = nlohmann::json::object();
  std::set<std::string> tags;
  for (const auto& shape : router.route_shapes()) {
    const std::string key = openapi_operation_key(shape.method, shape.pattern);
    // A route without an entry still gets an operation, with its key as the summary and
    // store_admin access.
    const nlohmann::json entry = described.contains(key) ? described[key] : nlohmann::json::object();
    const std::string access = entry.value("access", "store_admin");
    const std::string tag = tag_of(shape.pattern);
    tags.insert(tag);

    nlohmann::json operation{{"operationId", operation_id(shape.method, shape.pattern)},
                             {"summary", entry.value("summary", key)},
                             {"tags", {tag}},
                             {"x-route", key},
                             {"x-access", access}};
    if (!described.contains(key)) operation["x-undescribed"] = true;
    if (entry.contains("description")) operation["description"] = entry["description"];
    if (entry.contains("fuzz_skip")) operation["x-fuzz-skip"] = entry["fuzz_skip"];
    // An empty security list lifts the document-wide bearer requirement. The two local-or kinds
    // list an empty requirement beside bearer, so either one is enough.
    if (access == "public") {
      operation["security"] = nlohmann::json::array();
    } else if (access == "local_or_store_admin" || access == "local_or_token") {
      operation["security"] = nlohmann::json::array({nlohmann::json::object(), {{"bearer", nlohmann::json::array()}}});
    }

    nlohmann::json parameters = parameters_of(shape.path, "path");
    for (auto& parameter : parameters_of(shape.query, "query")) parameters.push_back(parameter);
    // The header pattern allows 8 to 128 printable ASCII characters without spaces.
    if (shape.idempotent) {
      parameters.push_back({{"name", "Idempotency-Key"},
                            {"in", "header"},
                            {"description", "La misma clave repetida devuelve la misma respuesta sin repetir el cambio"},
                            {"schema", {{"type", "string"}, {"pattern", "^[!-~]{8,128}$"}}}});
    }
    if (!parameters.empty()) operation["parameters"] = parameters;
    // A hand-kept `request` wins over the body record, for bodies that are not a JSON record.
    if (entry.contains("request")) {
      operation["requestBody"] = entry["request"];
    } else if (shape.body) {
      operation["requestBody"] = {{"required", shape.body_required},
                                  {"content", {{"application/json", {{"schema", shape.body->json_schema()}}}}}};
    }

    // Failures: the tables' codes, what the access kind, the records and
    // the store may answer, and the entry's own.
    std::map<int, StatusCodes> failures = table_codes[key];
    // Splits each generic list on ", ", so "Missing token, Invalid token" gives two separate codes
    // under 401.
    for (const auto& generic : access_answers(access)) {
      std::string_view codes = generic.codes;
      while (!codes.empty()) {
        auto comma = codes.find(", ");
        failures[generic.status].codes.insert(std::string(codes.substr(0, comma)));
        codes = comma == std::string_view::npos ? std::string_view{} : codes.substr(comma + 2);
      }
    }
    // Any record can produce a 422 list of problems. A path parameter may name no row (404), and a
    // body may be too large (413).
    if (shape.path || shape.query || shape.body) failures[422].validation = true;
    if (shape.path) failures[404].codes.insert("Not Found");
    if (shape.body) failures[413].codes.insert("Payload Too Large");
    if (shape.idempotent) {
      failures[400].codes.insert("idempotency_key_invalid");
      failures[409].codes.insert("idempotency_key_reused");
    }
    if (writes(shape.method)) failures[409].codes.insert("conflict");
    failures[503].codes.insert("database_busy");
    // Entry refusals are keyed by status text; stoi turns "404" into 404 and throws on a key that
    // is not a number.
    const nlohmann::json refusals = entry.value("refusals", nlohmann::json::object());
    for (const auto& [status, codes] : refusals.items()) {
      auto& slot = failures[std::stoi(status)];
      for (const auto& code : codes) {
        if (code == "validation") {
          slot.validation = true;
        } else {
          slot.codes.insert(code.get<std::string>());
        }
      }
    }

    nlohmann::json responses = nlohmann::json::object();
    const nlohmann::json answers = entry.value("answers", nlohmann::json::object());
    // The entry's success answers go in first, keyed by their status text.
    for (const auto& [status, declared] : answers.items()) {
      responses[status] = success_answer(status, declared);
    }
    // An answer the entry states (an HTML refusal page) stands for its status.
    for (const auto& [status, codes] : failures) {
      if (!responses.contains(std::to_string(status))) responses[std::to_string(status)] = refusal_answer(status, codes);
    }
    operation["responses"] = responses;
    // Path items are keyed by the pattern without parameter types, then by the lowercased method.
    paths[openapi_path(shape.pattern)][lower(shape.method)] = operation;
  }

  // The tags come from a std::set, so each appears once and they are sorted.
  nlohmann::json tag_list = nlohmann::json::array();
  for (const auto& tag : tags) tag_list.push_back({{"name", tag}});
  nlohmann::json description{{"openapi", "3.1.0"},
                             {"info", operations.at("info")},
                             {"servers", operations.at("servers")},
                             {"tags", tag_list},
                             {"security", nlohmann::json::array({{{"bearer", nlohmann::json::array()}}})},
                             {"paths", paths},
                             {"components", operations.at("components")}};
  // These two build values overwrite whatever the hand-kept info gives for them.
  description["info"]["version"] = kApiVersionText;
  description["info"]["x-contract"] = kApiContract;
  return description;
}

const nlohmann::json& openapi_description() {
  // The lambda runs once, when the static is first initialised, even if several callers arrive
  // together.
  static const nlohmann::json description = [] {
    Router router;
    // The application adds /health beside the routers (app.cpp).
    router.group("").get("/health", [](RequestContext&) { return HttpResponse::json(nullptr); });
    // This router is built only to be described; the shown code never dispatches through it.
    register_api_routes(router, true);
    return openapi_description(router, openapi_operations());
  }();
  return description;
}

}  // namespace tikro::api
