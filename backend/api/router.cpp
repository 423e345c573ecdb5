/*
 * Matches requests to registered routes and runs them. Patterns are parsed at registration into
 * literal, parameter and trailing rest segments. find tries every route, collects the methods
 * whose pattern fits for the 405 answer, and among same-method matches takes the one whose ranks
 * compare lowest, so literals beat parameters. admit applies a route's body limit, guard and
 * access rule to the request head; run checks the path, query and body, calls the handler in a
 * RequestContext, and turns each kind of error it catches into its answer. The error tables of a
 * route and its group map service codes to statuses and are also listed for the OpenAPI
 * description.
 */
#include "backend/api/router.hpp"

#include "backend/api/idempotency.hpp"

#include <algorithm>
#include <stdexcept>

#include "backend/core/error.hpp"
#include "backend/core/log.hpp"
#include "backend/core/url.hpp"
#include "backend/database/database_error.hpp"

namespace tikro::api {
namespace {

// The numbers matter: ranks are compared as vectors, so the route with the lower rank at the first
// difference wins.
enum class SegmentKind { Literal = 0, Parameter = 1, Rest = 2 };  // the value is the match rank

struct Segment {
  SegmentKind kind;
  std::string text;  // the literal, or the parameter's name
  bool integer = false;
};

// Drops one leading '/' and splits on every '/', keeping empty pieces: "/a//b/" gives "a", "",
// "b", "", and "/" gives a single empty piece.
std::vector<std::string_view> split_path(std::string_view path) {
  std::vector<std::string_view> out;
  if (!path.empty() && path.front() == '/') path.remove_prefix(1);
  while (true) {
    auto slash = path.find('/');
    out.push_back(path.substr(0, slash));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return out;
}

std::vector<Segment> parse_pattern(std::string_view pattern) {
  // A parameter is a whole segment in braces, typed str (the default), int or path, and path must
  // be the last segment. A brace anywhere else, an empty name or an unknown type throws at
  // registration.
  if (pattern.empty() || pattern.front() != '/') {
    throw std::invalid_argument("route pattern must start with '/': " + std::string(pattern));
  }
  std::vector<Segment> segments;
  auto parts = split_path(pattern);
  for (std::size_t i = 0; i < parts.size(); ++i) {
    std::string_view part = parts[i];
    if (part.size() >= 2 && part.front() == '{' && part.back() == '}') {
      std::string_view inner = part.substr(1, part.size() - 2);
      auto colon = inner.find(':');
      std::string name(inner.substr(0, colon));
      std::string_view type = colon == std::string_view::npos ? "str" : inner.substr(colon + 1);
      if (name.empty()) throw std::invalid_argument("route parameter without a name: " + std::string(pattern));
      if (type == "str") {
        segments.push_back({SegmentKind::Parameter, name, false});
      } else if (type == "int") {
        segments.push_back({SegmentKind::Parameter, name, true});
      } else if (type == "path") {
        if (i + 1 != parts.size()) throw std::invalid_argument("a path parameter must come last: " + std::string(pattern));
        segments.push_back({SegmentKind::Rest, name, false});
      } else {
        throw std::invalid_argument("unknown route parameter type: " + std::string(pattern));
      }
    } else if (part.find_first_of("{}") != std::string_view::npos) {
      throw std::invalid_argument("malformed route segment: " + std::string(pattern));
    } else {
      segments.push_back({SegmentKind::Literal, std::string(part), false});
    }
  }
  return segments;
}

// The generic 500, given whenever a failure is not one of the error types answered on their own.
HttpResponse internal_error() { return HttpResponse::detail(500, "Internal Server Error"); }

void add_headers(HttpResponse& response, const std::vector<std::pair<std::string, std::string>>& headers) {
  for (const auto& [name, value] : headers) response.set_header(name, value);
}

// A store failure that no service translated. The engine's message is
// logged once (it names no SQL and no values); the answer says only what the
// caller can act on: a busy store asks to retry, a refused change is a
// conflict, anything else is the generic 500.
HttpResponse database_error_response(std::string_view method, std::string_view route, const db::DatabaseError& error) {
  log_unexpected_failure(method, route, std::string("database error: ") + error.what());
  switch (error.kind()) {
    case db::DatabaseErrorKind::kBusy: {
      auto response = HttpResponse::detail(503, kDatabaseBusyDetail);
      response.set_header("Retry-After", std::to_string(kDatabaseBusyRetryAfterSeconds));
      return response;
    }
    case db::DatabaseErrorKind::kConstraint:
      return HttpResponse::detail(409, kConflictDetail);
    default:
      return internal_error();
  }
}

// Status, detail and extra headers are taken from the HttpError as it was thrown.
HttpResponse http_error_response(const HttpError& error) {
  auto response = HttpResponse::detail(error.status(), error.detail());
  add_headers(response, error.headers());
  return response;
}

}  // namespace

struct Router::Route {
  std::string method;
  std::string pattern;
  std::vector<Segment> segments;
  std::vector<int> ranks;  // per segment: 0 literal, 1 parameter, 2 rest
  std::unique_ptr<RecordSchema> path_schema;
  Handler handler;
  RouteOptions options;
  // The group's table, or null for a group without one; the route's own table is options.errors.
  const ErrorStatusTable* errors;
  std::size_t order;
};

struct Router::Match {
  const Route* route;
  // Maps each parameter name to its raw segment text, which the path record still has to check.
  std::map<std::string, std::string, std::less<>> captures;
};

RequestContext::RequestContext(const HttpRequest& request, Record path, Record query, std::optional<Record> body,
                               const SessionFactory* sessions, std::optional<db::Intent> intent, bool admission)
    : request_(request),
      path_(std::move(path)),
      query_(std::move(query)),
      body_(std::move(body)),
      sessions_(sessions),
      intent_(intent),
      admission_(admission) {}

// The session's destructor rolls back what was not committed.
RequestContext::~RequestContext() = default;

// The session opens on first use only, so a handler that never touches the store opens none. The
// intent is the one given to the context, or else follows the method: POST, PUT, PATCH and DELETE
// write, and anything else reads. A session factory that is set replaces db::get_db.
db::Session& RequestContext::db() {
  if (!session_) {
    const std::string& m = request_.method;
    bool writes = m == "POST" || m == "PUT" || m == "PATCH" || m == "DELETE";
    db::Intent intent = intent_.value_or(writes ? db::Intent::kWrite : db::Intent::kRead);
    session_ = sessions_ && *sessions_ ? (*sessions_)(intent) : db::get_db(intent);
  }
  return *session_;
}

// Throws for a route without a body record, so handlers call it only where the route declares one.
const Record& RequestContext::body() const {
  if (!body_) throw std::logic_error("request has no body record");
  return *body_;
}

RouteGroup::RouteGroup(Router& router, std::string prefix, const ErrorStatusTable* errors, AccessRule access)
    : router_(router), prefix_(std::move(prefix)), errors_(errors), access_(std::move(access)) {}

// A route's own access rule wins over the group's. The prefix is joined before the pattern, so
// "/api/cash" and "/status" make "/api/cash/status".
RouteGroup& RouteGroup::add(const char* method, std::string_view pattern, Handler handler, RouteOptions options) {
  if (!options.access) options.access = access_;
  router_.add(method, prefix_ + std::string(pattern), std::move(handler), options, errors_);
  return *this;
}

RouteGroup& RouteGroup::get(std::string_view p, Handler h, RouteOptions o) { return add("GET", p, std::move(h), o); }
RouteGroup& RouteGroup::post(std::string_view p, Handler h, RouteOptions o) { return add("POST", p, std::move(h), o); }
RouteGroup& RouteGroup::put(std::string_view p, Handler h, RouteOptions o) { return add("PUT", p, std::move(h), o); }
RouteGroup& RouteGroup::patch(std::string_view p, Handler h, RouteOptions o) { return add("PATCH", p, std::move(h), o); }
RouteGroup& RouteGroup::del(std::string_view p, Handler h, RouteOptions o) { return add("DELETE", p, std::move(h), o); }

Router::Router() = default;

void Router::set_session_factory(SessionFactory sessions) { sessions_ = std::move(sessions); }
Router::~Router() = default;

// Only a pointer to the table is kept, so the table must outlive the router.
RouteGroup Router::group(std::string prefix, const ErrorStatusTable& errors, AccessRule access) {
  return RouteGroup(*this, std::move(prefix), &errors, std::move(access));
}

// A group with no error table and no access rule.
RouteGroup Router::group(std::string prefix) { return RouteGroup(*this, std::move(prefix), nullptr); }

// parse_pattern throws on a malformed pattern, so a bad route fails when it is registered. The
// path record gets one field per parameter or rest segment: an integer field for int parameters
// and a string field otherwise.
void Router::add(std::string method, std::string_view pattern, Handler handler, RouteOptions options,
                 const ErrorStatusTable* errors) {
  auto route = std::make_unique<Route>();
  route->method = std::move(method);
  route->pattern = std::string(pattern);
  route->segments = parse_pattern(pattern);
  std::vector<FieldRule> fields;
  for (const auto& segment : route->segments) {
    route->ranks.push_back(static_cast<int>(segment.kind));
    if (segment.kind == SegmentKind::Literal) continue;
    fields.push_back(segment.integer ? int_field(segment.text) : string_field(segment.text));
  }
  route->path_schema = std::make_unique<RecordSchema>("path", std::move(fields));
  route->handler = std::move(handler);
  route->options = options;
  route->errors = errors;
  route->order = routes_.size();
  routes_.push_back(std::move(route));
}

std::vector<Router::RouteName> Router::route_names() const {
  std::vector<RouteName> names;
  names.reserve(routes_.size());
  for (const auto& route : routes_) names.push_back({route->method, route->pattern});
  return names;
}

// Besides the records, each shape tells whether a guard or an access rule runs before the handler,
// and whether the route takes an Idempotency-Key.
std::vector<Router::RouteShape> Router::route_shapes() const {
  std::vector<RouteShape> shapes;
  shapes.reserve(routes_.size());
  for (const auto& route : routes_) {
    const auto& options = route->options;
    shapes.push_back({route->method, route->pattern, route->path_schema.get(), options.query, options.body,
                      options.body_required, options.guard || options.access, options.idempotent});
  }
  return shapes;
}

// Tries every route in registration order. Each route whose segments fit the path adds its method
// once to `allowed`. Among routes of the wanted method, the lowest ranks win, and equal ranks keep
// the earlier route. For GET /api/sales/today, "/api/sales/today" (ranks 0,0,0) beats
// "/api/sales/{sale_id}" (0,0,1).
std::optional<Router::Match> Router::find(std::string_view method, std::string_view path,
                                          std::vector<std::string>* allowed) const {
  auto parts = split_path(path);
  std::optional<Match> best;
  for (const auto& route : routes_) {
    Match match{route.get(), {}};
    const auto& segments = route->segments;
    bool ok = true;
    std::size_t i = 0;
    for (; i < segments.size() && ok; ++i) {
      const Segment& segment = segments[i];
      // A rest segment takes every remaining piece joined by '/', possibly none, and ends the
      // walk; "/files" matches "/files/{p:path}" with p empty.
      if (segment.kind == SegmentKind::Rest) {
        std::string rest;
        for (std::size_t j = i; j < parts.size(); ++j) {
          if (j > i) rest += '/';
          rest += parts[j];
        }
        match.captures[segment.text] = std::move(rest);
        i = parts.size();
        break;
      }
      if (i >= parts.size()) {
        ok = false;
      } else if (segment.kind == SegmentKind::Literal) {
        ok = parts[i] == segment.text;
      } else {
        // A parameter never matches an empty piece, so "/api/sales/" does not fill {sale_id}.
        ok = !parts[i].empty();
        if (ok) match.captures[segment.text] = std::string(parts[i]);
      }
    }
    // Every piece must be used, so a path with extra pieces does not match.
    if (!ok || i != parts.size()) continue;
    if (allowed && std::find(allowed->begin(), allowed->end(), route->method) == allowed->end()) {
      allowed->push_back(route->method);
    }
    if (route->method != method) continue;
    if (!best || route->ranks < best->route->ranks) best = std::move(match);
  }
  return best;
}

HttpResponse Router::dispatch(const HttpRequest& request) const {
  try {
    // HEAD is routed as GET.
    std::string_view method = request.method == "HEAD" ? std::string_view("GET") : std::string_view(request.method);
    std::vector<std::string> allowed;
    if (auto match = find(method, request.path, &allowed)) return run(*match->route, *match, request);
    // The path fits a route, but not with this method: the answer is 405 with a sorted Allow list,
    // and HEAD is added wherever GET is allowed.
    if (!allowed.empty()) {
      if (std::find(allowed.begin(), allowed.end(), "GET") != allowed.end()) allowed.push_back("HEAD");
      std::sort(allowed.begin(), allowed.end());
      std::string allow;
      for (const auto& m : allowed) allow += (allow.empty() ? "" : ", ") + m;
      auto response = HttpResponse::detail(405, "Method Not Allowed");
      response.set_header("Allow", allow);
      return response;
    }
    // When no route fits, the path is tried with its trailing slash removed or added. If any
    // method fits there, the answer is a 307, which keeps the method and body.
    if (request.path != "/" && !request.path.empty()) {
      std::string other = request.path.back() == '/' ? request.path.substr(0, request.path.size() - 1)
                                                     : request.path + "/";
      std::vector<std::string> other_allowed;
      find(method, other, &other_allowed);
      if (!other_allowed.empty()) {
        HttpResponse response = HttpResponse::text("", 307);
        // A path starting with "//" would name another host.
        auto first = other.find_first_not_of('/');
        // Leading slashes collapse to one, the path is percent-encoded again, and the query string
        // is carried over as it was sent.
        std::string location = "/" + encode_path(first == std::string::npos ? "" : other.substr(first));
        if (!request.query_string.empty()) location += "?" + request.query_string;
        response.set_header("Location", location);
        return response;
      }
    }
    return HttpResponse::detail(404, "Not Found");
  } catch (const std::exception& error) {
    log_unexpected_failure(request.method, "(routing)", error.what());
  } catch (...) {
    log_unexpected_failure(request.method, "(routing)", "unknown exception");
  }
  return internal_error();
}

// Runs on the request head: it finds the route, sets its body limit, runs its guard, and then runs
// its access rule on a context with the checked path, an empty query and no body. Every refusal is
// stored in the admission instead of being thrown.
Admission Router::admit(const HttpRequest& head) const {
  Admission admission;
  const Route* found = nullptr;
  try {
    std::string_view method = head.method == "HEAD" ? std::string_view("GET") : std::string_view(head.method);
    auto match = find(method, head.path, nullptr);
    if (!match) {
      // 404, 405 or the redirect, exactly as dispatch() answers them.
      admission.refusal = dispatch(head);
      return admission;
    }
    found = match->route;
    const Route& route = *found;
    if (route.options.max_body_bytes > 0) admission.max_body_bytes = route.options.max_body_bytes;
    if (route.options.guard) route.options.guard(head);
    if (route.options.access) {
      std::vector<ValidationIssue> issues;
      auto path = check_parameters(*route.path_schema, match->captures, "path", issues);
      // A malformed path is answered with the body's problems, once the rule let the body in.
      RequestContext context(head, path ? std::move(*path) : Record(), Record(), std::nullopt, &sessions_,
                             db::Intent::kRead, /*admission=*/true);
      route.options.access(context);
    }
  } catch (const HttpError& error) {
    admission.refusal = http_error_response(error);
  } catch (const core::ServiceError& error) {
    admission.refusal = service_error_response(*found, error);
  } catch (const db::DatabaseError& error) {
    admission.refusal = database_error_response(head.method, "(admission)", error);
  } catch (const std::exception& error) {
    log_unexpected_failure(head.method, "(admission)", error.what());
    admission.refusal = internal_error();
  } catch (...) {
    log_unexpected_failure(head.method, "(admission)", "unknown exception");
    admission.refusal = internal_error();
  }
  return admission;
}

namespace {

// The route's own table first, then its group's; 400 for a code neither lists.
int table_status(const ErrorStatusTable* table, std::string_view code) {
  // Zero means no entry, so callers can chain lookups with if-initialisers.
  if (!table) return 0;
  auto it = table->find(code);
  return it == table->end() ? 0 : it->second;
}

}  // namespace

// Looks in the route's own table, then the group's, then takes the status the error itself
// suggests, and last kDefaultRefusalStatus.
int Router::service_error_status(const Route& route, const core::ServiceError& error) {
  if (int status = table_status(route.options.errors, error.code())) return status;
  if (int status = table_status(route.errors, error.code())) return status;
  if (error.hint().status != 0) return error.hint().status;
  return kDefaultRefusalStatus;
}

HttpResponse Router::service_error_response(const Route& route, const core::ServiceError& error) {
  auto response = HttpResponse::detail(service_error_status(route, error), error.code());
  // A positive retry hint becomes a Retry-After header, in seconds.
  if (error.hint().retry_after_seconds > 0) {
    response.set_header("Retry-After", std::to_string(error.hint().retry_after_seconds));
  }
  return response;
}

// For each route, lists the route's own table and then the group's, skipping group entries that
// the route's table overrides.
std::vector<Router::DeclaredStatus> Router::declared_statuses() const {
  std::vector<DeclaredStatus> out;
  for (const auto& route : routes_) {
    for (const ErrorStatusTable* table : {route->options.errors, route->errors}) {
      if (!table) continue;
      for (const auto& [code, status] : *table) {
        // The route's own entry hides its group's for that route.
        bool hidden = table == route->errors && table_status(route->options.errors, code) != 0;
        if (!hidden) out.push_back({route->method, route->pattern, code, status});
      }
    }
  }
  return out;
}

// The guard's HttpError and ServiceError are answered here. Any other exception goes up to
// dispatch's catch and becomes a 500.
HttpResponse Router::run(const Route& route, const Match& match, const HttpRequest& request) const {
  if (route.options.guard) {
    try {
      route.options.guard(request);
    } catch (const HttpError& error) {
      return http_error_response(error);
    } catch (const core::ServiceError& error) {
      return service_error_response(route, error);
    }
  }
  std::vector<ValidationIssue> issues;
  // Path, query and body are all checked before answering, so a single 422 lists every problem at
  // once.
  auto path = check_parameters(*route.path_schema, match.captures, "path", issues);
  std::optional<Record> query = Record();
  if (route.options.query) {
    std::map<std::string, std::string, std::less<>> values;
    for (const auto& [name, value] : request.query) values[name] = value;  // the last value counts
    query = check_parameters(*route.options.query, values, "query", issues);
  }
  std::optional<Record> body;
  if (route.options.body) {
    body = check_body(*route.options.body, request.body, request.header("Content-Type"), route.options.body_required,
                      issues);
  }
  if (!issues.empty()) return HttpResponse::json(ValidationError(std::move(issues)).to_json(), 422);

  try {
    RequestContext context(request, std::move(*path), std::move(*query), std::move(body), &sessions_);
    HttpResponse response = route.options.idempotent ? answer_once(context, [&] { return route.handler(context); })
                                                     : route.handler(context);
    // Work queued for after the commit runs only for a 2xx answer. A failing step is logged, and
    // the rest still run.
    if (response.status >= 200 && response.status < 300) {
      for (auto& work : context.after_commit_) {
        try {
          work();
        } catch (const std::exception& error) {  // the answer stands: its writes are kept
          log_unexpected_failure(request.method, route.pattern, error.what());
        }
      }
    }
    return response;
  } catch (const ValidationError& error) {
    return HttpResponse::json(error.to_json(), 422);
  } catch (const HttpError& error) {
    return http_error_response(error);
  } catch (const core::ServiceError& error) {
    return service_error_response(route, error);
  } catch (const db::DatabaseError& error) {
    return database_error_response(request.method, route.pattern, error);
  } catch (const std::exception& error) {
    // Only our own error types speak to the client: anything else, even an
    // argument a library refused, is a fault of the server.
    log_unexpected_failure(request.method, route.pattern, error.what());
  } catch (...) {
    log_unexpected_failure(request.method, route.pattern, "unknown exception");
  }
  return internal_error();
}

void log_unexpected_failure(std::string_view method, std::string_view route, std::string_view what) {
  core::log_error("Unhandled error in " + std::string(method) + " " + std::string(route) + ": " + std::string(what));
}

// Percent-encodes every character not allowed in a path; it builds the redirect's Location.
std::string encode_path(std::string_view path) { return core::percent_encode(path, core::kPathCharacters); }

}  // namespace tikro::api
