#pragma once
// Routes of one HTTP server. Each route file under backend/api/routes/
// declares the routes of one path prefix with its own table of service error
// codes and statuses:
//
//   const ErrorStatusTable kSalesErrors{{"sale_not_found", 404}, {"insufficient_stock", 409}};
//   void register_sales_routes(Router& router) {
//     auto sales = router.group("/api/sales", kSalesErrors);
//     sales.get("/{sale_id:int}", [](RequestContext& ctx) {
//       return HttpResponse::json(read_sale(ctx.db(), ctx.path().integer("sale_id")));
//     });
//   }
//
// Patterns: literal segments and `{name}` (one non-empty segment, text),
// `{name:int}` (one segment, a 64-bit integer) or `{name:path}` (the rest of
// the path, possibly empty; last only). Among routes that match a path,
// literal segments win over parameters, left to right. Path, query and body
// records are checked before the handler runs; every problem of the three
// goes into one 422 answer; a route's guard runs before those checks.
// Outcomes other than the handler's answer:
//   - ValidationError            -> 422 {"detail": [...]}
//   - HttpError                  -> its status, {"detail": detail}, its headers
//                                   (the caller's identification, caller.hpp)
//   - core::ServiceError         -> the route's own table status for the code,
//                                   else its group's, else the error's status
//                                   hint, else 400; {"detail": code}; a
//                                   Retry-After when the error carries a wait.
//                                   Also from a guard or an access rule.
//   - db::DatabaseError          -> logged once; a busy store (kBusy) 503
//                                   {"detail": "database_busy"} with Retry-After,
//                                   a refused change (kConstraint) 409
//                                   {"detail": "conflict"}, any other kind 500
//   - any other exception        -> logged once, 500 {"detail": "Internal Server Error"}
//                                   (also std::invalid_argument: only our own
//                                   error types are the client's fault)
//   - no route for the path      -> 404 {"detail": "Not Found"} (or a 307 to the
//                                   same path with the trailing slash toggled
//                                   when that one exists)
//   - path known, method not     -> 405 {"detail": "Method Not Allowed"} with Allow
// HEAD is served by GET routes.
//
// Before a body is read, the server asks admit() about the request line and
// headers: no route (404, 405, 307), a guard or an access rule that refuses,
// is answered at once and the body is never read; otherwise admit() names the
// largest body the route takes (RouteOptions::max_body_bytes).
//
// The request's database session (get_db) is opened only when a handler
// calls ctx.db(): a write session for POST, PUT, PATCH and DELETE, a read
// session otherwise. It is closed when the request ends; whatever the
// handler did not commit is rolled back then.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backend/api/request.hpp"
#include "backend/core/error.hpp"
#include "backend/database/session.hpp"
#include "backend/schemas/validation.hpp"

namespace tikro::api {

// The request and response records (backend/schemas) are the words every
// route speaks.
using namespace schemas;

using ErrorStatusTable = std::map<std::string, int, std::less<>>;

// The status of a refusal that neither a table nor the error names.
inline constexpr int kDefaultRefusalStatus = 400;

// Answers to failures no service translated (see above).
inline constexpr const char* kDatabaseBusyDetail = "database_busy";
inline constexpr int kDatabaseBusyRetryAfterSeconds = 5;
inline constexpr const char* kConflictDetail = "conflict";
using SessionFactory = std::function<std::unique_ptr<db::Session>(db::Intent)>;

class RequestContext {
 public:
  // `intent` overrides the session kind the method implies (an access rule
  // reads only, whatever the method); `admission`: the context an access rule
  // sees before the body is read.
  RequestContext(const HttpRequest& request, Record path, Record query, std::optional<Record> body,
                 const SessionFactory* sessions = nullptr, std::optional<db::Intent> intent = std::nullopt,
                 bool admission = false);
  RequestContext(const RequestContext&) = delete;
  RequestContext& operator=(const RequestContext&) = delete;
  ~RequestContext();

  const HttpRequest& request() const { return request_; }
  // Whether this is an access rule's look at a request whose body is unread.
  bool admission() const { return admission_; }
  // Typed path parameters (`{sale_id:int}` reads as integer("sale_id")).
  const Record& path() const { return path_; }
  // The route's query record; an empty record when the route declares none.
  const Record& query() const { return query_; }
  // The route's body record. Throws std::logic_error when the route declares
  // none or the optional body was not sent (see has_body).
  const Record& body() const;
  bool has_body() const { return body_.has_value(); }
  // The request's database session, opened on first call.
  db::Session& db();
  // Work that must wait until the request's writes are durable (a receipt
  // sent to the printer). The router runs it once the handler has answered
  // with a success and everything held for an Idempotency-Key is committed;
  // an error answer drops it. It must not block; what it throws is logged.
  void after_commit(std::function<void()> work) { after_commit_.push_back(std::move(work)); }

 private:
  const HttpRequest& request_;
  Record path_;
  Record query_;
  std::optional<Record> body_;
  const SessionFactory* sessions_;
  std::optional<db::Intent> intent_;
  bool admission_ = false;
  std::unique_ptr<db::Session> session_;
  std::vector<std::function<void()>> after_commit_;

  friend class Router;
};

using Handler = std::function<HttpResponse(RequestContext&)>;

// Who may send a route a body, checked from the request line and headers
// before the body is read: an HttpError or a refusal it throws is the answer. It sees the
// request without its body, its path record (empty when the path is
// malformed), no query record, and ctx.db() is a read session. The handler still identifies its caller itself.
using AccessRule = std::function<void(RequestContext&)>;

struct RouteOptions {
  const RecordSchema* body = nullptr;  // JSON body record (static lifetime)
  bool body_required = true;
  const RecordSchema* query = nullptr;  // query parameter record (static lifetime)
  // An access check on the bare request that runs before the records are
  // checked, so that a refused caller learns nothing about the body; an
  // HttpError or refusal it throws is the answer.
  std::function<void(const HttpRequest&)> guard{};
  // Statuses of service error codes that this route answers otherwise than
  // its group (static lifetime).
  const ErrorStatusTable* errors = nullptr;
  // Runs before the body is read (see AccessRule); empty: the group's rule.
  AccessRule access{};
  // The largest body the route takes; 0: kDefaultMaxBodyBytes.
  std::size_t max_body_bytes = 0;
  // The route moves money or stock: a request with an Idempotency-Key is
  // answered once per key (backend/api/idempotency.hpp).
  bool idempotent = false;
};

class Router;

// Routes under one prefix sharing one error table and, when given, one
// access rule for the routes that declare none.
class RouteGroup {
 public:
  RouteGroup(Router& router, std::string prefix, const ErrorStatusTable* errors, AccessRule access = {});

  RouteGroup& get(std::string_view pattern, Handler handler, RouteOptions options = {});
  RouteGroup& post(std::string_view pattern, Handler handler, RouteOptions options = {});
  RouteGroup& put(std::string_view pattern, Handler handler, RouteOptions options = {});
  RouteGroup& patch(std::string_view pattern, Handler handler, RouteOptions options = {});
  RouteGroup& del(std::string_view pattern, Handler handler, RouteOptions options = {});

 private:
  RouteGroup& add(const char* method, std::string_view pattern, Handler handler, RouteOptions options);

  Router& router_;
  std::string prefix_;
  const ErrorStatusTable* errors_;
  AccessRule access_;
};

class Router {
 public:
  Router();
  ~Router();
  Router(const Router&) = delete;
  Router& operator=(const Router&) = delete;

  // `errors` must outlive the router (a static table in the route file).
  RouteGroup group(std::string prefix, const ErrorStatusTable& errors, AccessRule access = {});
  RouteGroup group(std::string prefix);

  // Throws std::invalid_argument for a malformed pattern.
  void add(std::string method, std::string_view pattern, Handler handler, RouteOptions options = {},
           const ErrorStatusTable* errors = nullptr);

  // Where ctx.db() sessions come from; db::get_db unless a test sets another.
  void set_session_factory(SessionFactory sessions);

  // The whole answer for a request; never throws.
  HttpResponse dispatch(const HttpRequest& request) const;
  // The decision on a request whose body has not been read (see above);
  // never throws.
  Admission admit(const HttpRequest& head) const;

  // Method and pattern of every route, in the order they were added.
  struct RouteName {
    std::string method;
    std::string pattern;
  };
  std::vector<RouteName> route_names() const;

  // What a route takes, for the API's description (backend/api/openapi.hpp):
  // its path, query and body records (null when it declares none).
  struct RouteShape {
    std::string method;
    std::string pattern;
    const RecordSchema* path = nullptr;
    const RecordSchema* query = nullptr;
    const RecordSchema* body = nullptr;
    bool body_required = true;
    bool guarded = false;  // a guard or an access rule runs before the records
    bool idempotent = false;
  };
  std::vector<RouteShape> route_shapes() const;

  // Every status a route's tables give a code (the route's own entry hides
  // its group's for that route), in the order the routes were added.
  struct DeclaredStatus {
    std::string method;
    std::string pattern;
    std::string code;
    int status;
  };
  std::vector<DeclaredStatus> declared_statuses() const;

 private:
  struct Route;
  struct Match;
  std::optional<Match> find(std::string_view method, std::string_view path, std::vector<std::string>* allowed) const;
  HttpResponse run(const Route& route, const Match& match, const HttpRequest& request) const;
  static int service_error_status(const Route& route, const core::ServiceError& error);
  static HttpResponse service_error_response(const Route& route, const core::ServiceError& error);

  std::vector<std::unique_ptr<Route>> routes_;
  SessionFactory sessions_;
};

// Logs an unexpected failure of a request once, naming the route pattern (never
// the query or the body, which may hold secrets).
void log_unexpected_failure(std::string_view method, std::string_view route, std::string_view what);

// Percent-encodes a decoded path for a Location header ('/' stays).
std::string encode_path(std::string_view path);

}  // namespace tikro::api
