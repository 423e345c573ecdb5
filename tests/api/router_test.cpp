// The router and the HTTP server together, through real HTTP on loopback.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <httplib.h>

#include <nlohmann/json.hpp>

#include "backend/api/router.hpp"
#include "backend/core/error.hpp"
#include "backend/core/decimal_json.hpp"
#include "backend/database/database_error.hpp"
#include "tests/support/running_server.hpp"

namespace tikro::api {
namespace {

using nlohmann::json;

// Group table shared by /api/items and /api/guarded: item_locked answers 409 and item_not_found
// 404, so DELETE /api/items/2 gives 404 and DELETE /api/items/1 gives 409.
const ErrorStatusTable kItemErrors{{"item_not_found", 404}, {"item_locked", 409}};
// One route answers a code of its group otherwise, and one code of its own.
const ErrorStatusTable kArchiveErrors{{"item_locked", 423}, {"too_many", 429}};

// Body schema: the name is trimmed before its 1 to 20 length check (" Taco " comes back as
// "Taco"), price is a decimal of at least 0, quantity defaults to 1, and any other key is refused
// as extra_forbidden.
const RecordSchema kItemCreate{"ItemCreate",
                               {
                                   string_field("name").trim().min_length(1).max_length(20),
                                   decimal_field("price").ge("0"),
                                   int_field("quantity").optional(1),
                               },
                               RecordOptions{.forbid_extra = true}};

// limit defaults to 10 and must lie in 1..100, so ?limit=0 yields the greater_than_equal entry in
// the combined 422.
const RecordSchema kItemQuery{"ItemQuery", {int_field("limit").optional(10).ge("1").le("100")}};

// /api/items answers through kItemErrors, /api/failures has no table (codes fall to the hint or
// 400), and /api/guarded adds a group rule that every route below it passes first.
std::unique_ptr<Router> make_router() {
  auto router = std::make_unique<Router>();
  auto items = router->group("/api/items", kItemErrors);
  // The literal "summary" route wins for GET over the integer route, but a DELETE to
  // /api/items/summary only matches the integer route and fails there as 422.
  items.get("/summary", [](RequestContext&) { return HttpResponse::json({{"route", "summary"}}); });
  // The int parameter accepts a sign: /api/items/-7 answers item_id -7.
  items.get("/{item_id:int}", [](RequestContext& ctx) {
    return HttpResponse::json({{"route", "item"}, {"item_id", ctx.path().integer("item_id")}});
  });
  items.del("/{item_id:int}", [](RequestContext& ctx) -> HttpResponse {
    // Id 1 raises item_locked and any other id raises item_not_found, one code per status of the
    // group table.
    throw core::ServiceError(ctx.path().integer("item_id") == 1 ? "item_locked" : "item_not_found");
  });
  // Declared with a trailing slash, so GET /api/items?limit=3 is answered with a 307 to
  // /api/items/?limit=3.
  items.get("/", [](RequestContext& ctx) { return HttpResponse::json({{"limit", ctx.query().integer("limit")}}); },
            {.query = &kItemQuery});
  // Path, query and body are all validated here; when all three fail, their problems arrive
  // together in one 422, path first, then query, then body.
  items.post(
      "/{item_id:int}/price",
      [](RequestContext& ctx) {
        const Record& body = ctx.body();
        return HttpResponse::json({{"name", body.string("name")},
                                   {"price_text", body.decimal("price").to_string()},
                                   {"price", core::json_number(body.decimal("price"))},
                                   {"quantity", body.integer("quantity")}});
      },
      {.body = &kItemCreate, .query = &kItemQuery});
  auto failures = router->group("/api/failures");
  // The route's own table overrides the group's: item_locked becomes 423 here instead of 409, and
  // too_many, unknown to the group, becomes 429.
  items.del(
      "/{item_id:int}/archive",
      [](RequestContext& ctx) -> HttpResponse {
        throw core::ServiceError(ctx.path().integer("item_id") == 1 ? "item_locked" : "too_many");
      },
      {.errors = &kArchiveErrors});
  // A code no table lists and no hint covers falls through to 400 with the code as detail.
  failures.get("/unmapped", [](RequestContext&) -> HttpResponse { throw core::ServiceError("whatever_code"); });
  // A refusal whose text carries values: no table can list it, its hint gives the status.
  failures.get("/hinted", [](RequestContext&) -> HttpResponse {
    // No table can list this text, so the hint supplies both the 429 and a Retry-After of 7.
    core::refuse("Espera 7 segundos.", {.status = 429, .retry_after_seconds = 7});
  });
  // A table entry wins over the hint.
  items.get("/{item_id:int}/hinted", [](RequestContext&) -> HttpResponse {
    // The group table's 409 for item_locked beats the hinted 500, yet the hint's Retry-After of 3
    // is still sent.
    core::refuse("item_locked", {.status = 500, .retry_after_seconds = 3});
  });
  // The guard refuses before the handler runs, and its code is mapped through the group table to
  // 409.
  items.get(
      "/locked", [](RequestContext&) { return HttpResponse::json({{"route", "locked"}}); },
      {.guard = [](const HttpRequest&) { core::refuse("item_locked"); }});
  failures.get("/http", [](RequestContext&) -> HttpResponse {
    // An HttpError carries its own status, detail and headers straight into the answer.
    throw HttpError(429, "Espera un momento.", {{"Retry-After", "30"}});
  });
  failures.post("/busy", [](RequestContext&) -> HttpResponse {
    // A busy store becomes 503 with detail database_busy and Retry-After 5, without the engine's
    // message.
    throw db::DatabaseError(db::DatabaseErrorKind::kBusy, "database is locked");
  });
  failures.post("/constraint", [](RequestContext&) -> HttpResponse {
    // A constraint failure becomes 409 with detail conflict; the column name must not leak.
    throw db::DatabaseError(db::DatabaseErrorKind::kConstraint, "UNIQUE constraint failed: users.username");
  });
  failures.post("/broken-store", [](RequestContext&) -> HttpResponse {
    // Any other store failure becomes the generic 500.
    throw db::DatabaseError(db::DatabaseErrorKind::kOther, "no such table: users_secret");
  });
  failures.post("/invalid", [](RequestContext&) -> HttpResponse {
    // Only the project's own error types count as the client's fault, so this becomes 500, not
    // 400.
    throw std::invalid_argument("unknown business mode");
  });
  failures.get("/crash", [](RequestContext&) -> HttpResponse {
    // The message holds text the test checks never appears in any header or the body.
    throw std::runtime_error("secret internals: /var/lib/db password=hunter2");
  });
  // Callers with "Bearer ok" may send bodies (of at most 100 bytes to POST);
  // nobody may PUT.
  auto guarded = router->group("/api/guarded", kItemErrors, [](RequestContext& ctx) {
    // Runs before path parameters are parsed: /api/guarded/x without the token is refused 401, not
    // 422.
    if (ctx.request().header("Authorization") != "Bearer ok") throw HttpError(401, "Missing token");
  });
  auto echo = [](RequestContext& ctx) { return HttpResponse::json({{"name", ctx.body().string("name")}}); };
  // This route's own 100-byte limit is what admit reports for it.
  guarded.post("/{item_id:int}", echo, {.body = &kItemCreate, .max_body_bytes = 100});
  // A route's access rule refuses even after the group rule passed: Bearer ok still gets 403 on
  // PUT.
  guarded.put("/{item_id:int}", echo,
              {.body = &kItemCreate, .access = [](RequestContext&) { throw HttpError(403, "Insufficient role"); }});
  // A refusal raised in an access rule goes through the group table, so item_not_found answers
  // 404.
  guarded.patch("/{item_id:int}", echo,
                {.body = &kItemCreate, .access = [](RequestContext&) { core::refuse("item_not_found"); }});
  return router;
}

// Each test starts a fresh server on loopback that hands every request to its own router.
class RouterOverHttp : public ::testing::Test {
 protected:
  void SetUp() override {
    router_ = make_router();
    HttpServerOptions options;
    // This 4096-byte server limit is what the 8000-byte and deeply nested bodies hit, giving 413.
    options.max_body_bytes = 4096;
    options.worker_threads = 4;
    // The handler keeps only a raw pointer, so router_ must outlive server_.
    Router* router = router_.get();
    server_ = std::make_unique<testing::RunningServer>(std::make_unique<HttpServer>(
        [router](const HttpRequest& request) { return router->dispatch(request); }, options));
  }

  // Five-second timeouts keep a hung server from stalling the suite.
  httplib::Client client() const {
    httplib::Client c("127.0.0.1", server_->port());
    c.set_connection_timeout(5);
    c.set_read_timeout(5);
    return c;
  }

  // Sends raw bytes and returns the answer's status line and headers. The
  // write side stays open: the server takes a half-closed peer for gone.
  std::string raw_exchange(const std::string& bytes) const {
    // A plain socket sends bytes no HTTP client would produce, such as a garbage request line.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(server_->port()));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    timeval timeout{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    // MSG_NOSIGNAL keeps a server that already closed from raising SIGPIPE in the test process.
    EXPECT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
    std::string answer;
    char buffer[4096];
    ssize_t n;
    // Reading stops at the first blank line, at end of stream, or after the five-second receive
    // timeout; any body bytes read along are kept but unused.
    while (answer.find("\r\n\r\n") == std::string::npos && (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) {
      answer.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return answer;
  }

  // Called after each failure to show the server still answers a plain request.
  void expect_alive() {
    auto res = client().Get("/api/items/summary");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
  }

  // Declared before server_, so it is destroyed after the server that points at it.
  std::unique_ptr<Router> router_;
  std::unique_ptr<testing::RunningServer> server_;
};

TEST_F(RouterOverHttp, RoutesPreferLiteralSegmentsAndAnswerUnknownPathsAndMethods) {
  struct Case {
    std::string method, path;
    int status;
    json body;
  };
  const Case cases[] = {
      {"GET", "/api/items/summary", 200, {{"route", "summary"}}},
      {"GET", "/api/items/42", 200, {{"route", "item"}, {"item_id", 42}}},
      {"GET", "/api/items/-7", 200, {{"route", "item"}, {"item_id", -7}}},
      {"GET", "/api/nothing/here", 404, {{"detail", "Not Found"}}},
      {"PUT", "/api/items/42", 405, {{"detail", "Method Not Allowed"}}},
      // The summary path exists for GET only, but DELETE matches the id route,
      // whose parameter then fails as an integer.
      {"DELETE", "/api/items/summary", 422, nullptr},
  };
  auto c = client();
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.method + " " + tc.path);
    // Any method other than GET or PUT is sent as DELETE.
    auto res = tc.method == "GET"   ? c.Get(tc.path)
               : tc.method == "PUT" ? c.Put(tc.path, "{}", "application/json")
                                    : c.Delete(tc.path);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, tc.status);
    if (!tc.body.is_null()) {
      EXPECT_EQ(json::parse(res->body), tc.body);
    }
    if (tc.status == 405) {
      // The id path has GET and DELETE routes; HEAD is listed as well alongside GET.
      EXPECT_EQ(res->get_header_value("Allow"), "DELETE, GET, HEAD");
    }
  }
}

TEST_F(RouterOverHttp, NonIntegerPathParameterIsTheStandard422) {
  auto res = client().Get("/api/items/abc");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 422);
  EXPECT_EQ(json::parse(res->body),
            json::parse(R"({"detail":[{"type":"int_parsing","loc":["path","item_id"],
              "msg":"Input should be a valid integer, unable to parse string as an integer","input":"abc"}]})"));

  // Bytes that are not UTF-8 are echoed with replacement characters, never a 500.
  res = client().Get("/api/items/%FF%FE");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 422);
  // %FF%FE decodes to two bytes that are not UTF-8, each echoed as one U+FFFD replacement
  // character (EF BF BD).
  EXPECT_EQ(json::parse(res->body)["detail"][0]["input"], "\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST_F(RouterOverHttp, MissingTrailingSlashRedirectsToTheDeclaredPath) {
  auto res = client().Get("/api/items?limit=3");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 307);
  EXPECT_EQ(res->get_header_value("Location"), "/api/items/?limit=3");
  res = client().Get("/api/items/?limit=3");
  ASSERT_TRUE(res);
  EXPECT_EQ(json::parse(res->body), json({{"limit", 3}}));
}

TEST_F(RouterOverHttp, ServiceErrorsMapThroughTheRouteTableThenTheGroupTableThenTheHintThen400) {
  struct Case {
    std::string method, path;
    int status;
    std::string detail;
    // httplib returns an empty string for an absent header, so the empty default asserts that no
    // Retry-After was sent.
    std::string retry_after = "";
  };
  // Order of lookup traced: route table (423, 429), group table (409, 404), hint (429 for the
  // Spanish text), otherwise 400.
  const Case cases[] = {
      {"DELETE", "/api/items/1", 409, "item_locked"},
      {"DELETE", "/api/items/2", 404, "item_not_found"},
      {"DELETE", "/api/items/1/archive", 423, "item_locked"},
      {"DELETE", "/api/items/2/archive", 429, "too_many"},
      {"GET", "/api/failures/unmapped", 400, "whatever_code"},
      {"GET", "/api/failures/hinted", 429, "Espera 7 segundos.", "7"},
      {"GET", "/api/items/1/hinted", 409, "item_locked", "3"},
      {"GET", "/api/items/locked", 409, "item_locked"},  // refused by the route's guard
      {"GET", "/api/failures/http", 429, "Espera un momento.", "30"},
  };
  auto c = client();
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.method + " " + tc.path);
    auto res = tc.method == "GET" ? c.Get(tc.path) : c.Delete(tc.path);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, tc.status);
    EXPECT_EQ(json::parse(res->body), json({{"detail", tc.detail}}));
    EXPECT_EQ(res->get_header_value("Retry-After"), tc.retry_after);
  }
}

TEST_F(RouterOverHttp, UntranslatedStoreAndArgumentFailuresGetTheirOwnAnswersWithoutInternals) {
  struct Case {
    std::string path;
    int status;
    std::string body;
    std::string retry_after;
    std::string engine_text;  // must not reach the answer
  };
  const Case cases[] = {
      {"/api/failures/busy", 503, R"({"detail":"database_busy"})", "5", "database is locked"},
      {"/api/failures/constraint", 409, R"({"detail":"conflict"})", "", "users.username"},
      {"/api/failures/broken-store", 500, R"({"detail":"Internal Server Error"})", "", "users_secret"},
      // Only our own error types are the client's fault; a library's refusal is the server's.
      {"/api/failures/invalid", 500, R"({"detail":"Internal Server Error"})", "", "business mode"},
  };
  auto c = client();
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.path);
    auto res = c.Post(tc.path, "{}", "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, tc.status);
    EXPECT_EQ(res->body, tc.body);
    EXPECT_EQ(res->get_header_value("Retry-After"), tc.retry_after);
    // Every header value is scanned, not only the body, for the engine's text.
    for (const auto& [name, value] : res->headers) EXPECT_EQ(value.find(tc.engine_text), std::string::npos) << name;
  }
  expect_alive();
}

TEST_F(RouterOverHttp, UnexpectedExceptionIsAGeneric500WithoutInternals) {
  auto res = client().Get("/api/failures/crash");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 500);
  EXPECT_EQ(res->body, R"({"detail":"Internal Server Error"})");
  for (const auto& [name, value] : res->headers) {
    EXPECT_EQ(value.find("hunter2"), std::string::npos) << name;
  }
  expect_alive();
}

TEST_F(RouterOverHttp, BodyDecimalArrivesExactlyAndGoesBackAsTheSameNumber) {
  struct Case {
    std::string price_json, text;
  };
  const Case cases[] = {
      {"0.1", "0.1"},
      {"0.10", "0.10"},
      {"\"0.1\"", "0.1"},
      {"12345678901234567890.123456789", "12345678901234567890.123456789"},
      {"1e2", "100"},
      {"7", "7"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.price_json);
    // The price is spliced in raw, so it arrives as a number or, quoted, as a string.
    auto res = client().Post("/api/items/5/price", R"({"name":" Taco ","price":)" + tc.price_json + "}",
                             "application/json");
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200) << res->body;
    auto body = json::parse(res->body);
    EXPECT_EQ(body["price_text"], tc.text);
    EXPECT_EQ(body["name"], "Taco");
    EXPECT_EQ(body["quantity"], 1);
    // nlohmann::json sorts keys, so price is directly followed by price_text and a comma; finding
    // "price":0.10, shows the number kept its exact digits.
    EXPECT_NE(res->body.find("\"price\":" + tc.text + ","), std::string::npos) << res->body;
  }
}

TEST_F(RouterOverHttp, PathQueryAndBodyProblemsComeInOne422) {
  // Five problems at once: a non-integer id, limit 0, a missing name, a non-decimal price and an
  // extra key.
  auto res = client().Post("/api/items/x/price?limit=0", R"({"price":"abc","colour":"red"})", "application/json");
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 422);
  auto detail = json::parse(res->body)["detail"];
  std::vector<std::pair<std::string, json>> seen;
  for (const auto& d : detail) seen.emplace_back(d["type"], d["loc"]);
  std::vector<std::pair<std::string, json>> expected{
      {"int_parsing", {"path", "item_id"}},
      {"greater_than_equal", {"query", "limit"}},
      {"missing", {"body", "name"}},
      {"decimal_parsing", {"body", "price"}},
      {"extra_forbidden", {"body", "colour"}},
  };
  // Body entries follow the schema's field order, with the extra key reported last.
  EXPECT_EQ(seen, expected);
}

TEST_F(RouterOverHttp, MalformedRequestsAreRefusedAndTheServerKeepsServing) {
  struct Case {
    std::string name, bytes, status_line;
  };
  // 8000 bytes exceed the fixture's 4096 limit, so the head alone earns the 413.
  const std::string big(8000, 'x');
  const Case cases[] = {
      {"garbage request line", "GARBAGE\r\n\r\n", "HTTP/1.1 400"},
      {"unknown protocol", "GET / SPDY/9\r\n\r\n", "HTTP/1.1 400"},
      {"body over the limit",
       "POST /api/items/5/price HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nContent-Length: " +
           std::to_string(big.size()) + "\r\n\r\n" + big,
       "HTTP/1.1 413"},
      {"over-long target", "GET /" + std::string(20000, 'a') + " HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 414"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    std::string answer = raw_exchange(tc.bytes);
    EXPECT_EQ(answer.substr(0, tc.status_line.size()), tc.status_line) << answer.substr(0, 200);
    // Even refusals made before routing answer with a JSON content type.
    EXPECT_NE(answer.find("Content-Type: application/json"), std::string::npos) << answer.substr(0, 200);
    expect_alive();
  }
}

TEST_F(RouterOverHttp, DeeplyNestedJsonIsRefusedAsInvalidNotACrash) {
  // About 200 KB, far over the 4 KiB limit, so it is refused before any parsing.
  std::string body = R"({"name":"a","price":1,"quantity":)" + std::string(100000, '[') + std::string(100000, ']') + "}";
  auto res = client().Post("/api/items/5/price", body, "application/json");
  ASSERT_TRUE(res);
  // Over the test server's 4 KiB limit: refused before parsing.
  EXPECT_EQ(res->status, 413);

  // About 2 KB, under the limit, yet 1000 levels of nesting are refused as json_invalid rather
  // than parsed.
  std::string nested = R"({"name":"a","price":1,"quantity":)" + std::string(1000, '[') + std::string(1000, ']') + "}";
  res = client().Post("/api/items/5/price", nested, "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 422);
  EXPECT_EQ(json::parse(res->body)["detail"][0]["type"], "json_invalid");
  expect_alive();
}

// Eight threads of 25 requests each give 200, the expected count; keep-alive makes each thread
// reuse its connection.
TEST_F(RouterOverHttp, ManyConcurrentClientsAreAllAnswered) {
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      httplib::Client c("127.0.0.1", server_->port());
      c.set_keep_alive(true);
      for (int i = 0; i < 25; ++i) {
        auto res = c.Get("/api/items/" + std::to_string(i));
        // An answer counts only if it carries the id that thread asked for, so crossed answers are
        // caught.
        if (res && res->status == 200 && json::parse(res->body)["item_id"] == i) ++ok;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), 200);
}

// admit sees only the request head, without a body or a server, and decides a refusal or a body
// limit.
TEST(RouterAdmission, RefusalsAndBodyLimitsAreDecidedFromTheHeadAlone) {
  auto router = make_router();
  struct Case {
    std::string method, path, authorization;
    // With a refusal of 0, max_body_bytes is the limit admit must report.
    int refusal;  // 0: admitted
    std::size_t max_body_bytes;
  };
  const Case cases[] = {
      {"POST", "/api/nowhere", "", 404, 0},
      {"POST", "/api/items/summary", "", 405, 0},
      {"POST", "/api/guarded/5", "", 401, 0},
      {"POST", "/api/guarded/x", "", 401, 0},  // a malformed path does not skip the rule
      {"POST", "/api/guarded/5", "Bearer ok", 0, 100},
      {"PUT", "/api/guarded/5", "Bearer ok", 403, 0},  // the route's rule, not its group's
      {"PATCH", "/api/guarded/5", "Bearer ok", 404, 0},  // a refusal of the rule, through the group's table
      {"POST", "/api/items/5/price", "", 0, kDefaultMaxBodyBytes},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path + " " + c.authorization);
    HttpRequest head;
    head.method = c.method;
    head.path = c.path;
    // An empty authorization means the header is left out, not sent empty.
    if (!c.authorization.empty()) head.headers.emplace("Authorization", c.authorization);
    Admission admission = router->admit(head);
    if (c.refusal == 0) {
      EXPECT_FALSE(admission.refusal);
      EXPECT_EQ(admission.max_body_bytes, c.max_body_bytes);
    } else {
      ASSERT_TRUE(admission.refusal);
      EXPECT_EQ(admission.refusal->status, c.refusal);
    }
  }
}

}  // namespace
}  // namespace tikro::api

namespace tikro::api {
namespace {

// Work a handler leaves for after the commit runs only behind a success,
// once, and what it throws never turns that success into an error.
TEST(RouterAfterCommit, RunsOnlyBehindASuccess) {
  // Counts the after-commit callbacks that ran, across all cases in order.
  int ran = 0;
  Router router;
  auto group = router.group("/api/later", kItemErrors);
  group.post("/made", [&ran](RequestContext& ctx) {
    ctx.after_commit([&ran] { ++ran; });
    return HttpResponse::json({{"id", 1}}, 201);
  });
  group.post("/refused", [&ran](RequestContext& ctx) -> HttpResponse {
    ctx.after_commit([&ran] { ++ran; });
    throw core::ServiceError("item_locked");
  });
  group.post("/work-fails", [&ran](RequestContext& ctx) {
    // This callback throws first; the one queued after it must still run and the 201 must stand.
    ctx.after_commit([] { throw std::runtime_error("printer gone"); });
    ctx.after_commit([&ran] { ++ran; });
    return HttpResponse::json({{"id", 2}}, 201);
  });
  struct Case {
    std::string path;
    int status;
    int ran_after;
  };
  // ran is cumulative: made raises it to 1, refused leaves it at 1 though a callback was queued,
  // and work-fails raises it to 2.
  const Case cases[] = {{"/api/later/made", 201, 1}, {"/api/later/refused", 409, 1}, {"/api/later/work-fails", 201, 2}};
  for (const auto& c : cases) {
    HttpRequest request;
    request.method = "POST";
    request.path = c.path;
    request.remote_addr = "127.0.0.1";
    EXPECT_EQ(router.dispatch(request).status, c.status) << c.path;
    EXPECT_EQ(ran, c.ran_after) << c.path;
  }
}

}  // namespace
}  // namespace tikro::api
