/*
 * Builds a disposable API fixture. It holds a UserDb, a Router whose per-request sessions open on
 * that database's engine, and two signed users of the lowest-id store. An HttpServer on loopback
 * dispatches into the router, and an httplib client points at that server. Routes must be
 * registered before the server starts, and the server must stop before router_ and db_ go away.
 * The request helpers forward to the client and add an Authorization header only when one is
 * given.
 */
#include "tests/support/api_store.hpp"

#include "backend/security/tokens.hpp"
#include "backend/services/auth_service.hpp"
#include "tests/support/answer_log.hpp"

namespace tikro::testing {

ApiStore::ApiStore(const std::function<void(api::Router&)>& register_routes) {
  // The throttle is process-wide, so attempts made under an earlier fixture would otherwise carry
  // over into this one.
  services::admin_code_throttle().clear();
  router_.set_session_factory(
      [engine = db_.engine()](db::Intent intent) { return std::make_unique<db::Session>(engine, intent); });
  register_routes(router_);
  {
    auto s = db_.session();
    // Dereferencing assumes the database holds at least one store. The users below belong to the
    // store with the lowest id.
    store_id_ = *s->scalar_int("SELECT min(id) FROM stores");
  }
  auto admin = security::testing::sample_user("administradora", {"store_admin"});
  admin.store_id = store_id_;
  admin_id_ = db_.insert_signed(admin);
  auto cashier = security::testing::sample_user("cajero", {"operator"});
  cashier.store_id = store_id_;
  operator_id_ = db_.insert_signed(cashier);
  auto server = std::make_unique<api::HttpServer>(
      [this](const api::HttpRequest& request) { return router_.dispatch(request); });
  server->set_admitter([this](const api::HttpRequest& head) { return router_.admit(head); });
  server_ = std::make_unique<RunningServer>(std::move(server));
  client_ = std::make_unique<httplib::Client>("127.0.0.1", server_->port());
  // Thirty seconds bounds how long a test waits on a slow or stuck answer.
  client_->set_read_timeout(30, 0);
  record_answers(*client_);
}

ApiStore::~ApiStore() {
  // Drops the client first, then stops the server. This happens before router_ and db_, which the
  // server's handlers use, are destroyed.
  client_.reset();
  server_.reset();
}

std::string ApiStore::bearer(std::int64_t user_id) {
  // The token's subject is the user id written as decimal text.
  return "Bearer " + security::create_access_token(std::to_string(user_id), {});
}

namespace {

httplib::Headers headers_with(const std::string& authorization) {
  httplib::Headers headers;
  // An empty authorization sends no header at all, for requests made without credentials.
  if (!authorization.empty()) headers.emplace("Authorization", authorization);
  return headers;
}

}  // namespace

httplib::Result ApiStore::get(const std::string& path, const std::string& authorization) {
  return client_->Get(path, headers_with(authorization));
}

httplib::Result ApiStore::post(const std::string& path, const std::string& authorization, const std::string& body) {
  return client_->Post(path, headers_with(authorization), body, "application/json");
}

httplib::Result ApiStore::put(const std::string& path, const std::string& authorization, const std::string& body) {
  return client_->Put(path, headers_with(authorization), body, "application/json");
}

httplib::Result ApiStore::patch(const std::string& path, const std::string& authorization, const std::string& body) {
  return client_->Patch(path, headers_with(authorization), body, "application/json");
}

httplib::Result ApiStore::del(const std::string& path, const std::string& authorization) {
  return client_->Delete(path, headers_with(authorization));
}

httplib::Result ApiStore::post_file(const std::string& path, const std::string& authorization,
                                    const std::string& field, const std::string& content,
                                    const std::string& filename) {
  // The request has exactly one part, which always carries the octet-stream content type whatever
  // the file is.
  httplib::MultipartFormDataItems items{{field, content, filename, "application/octet-stream"}};
  return client_->Post(path, headers_with(authorization), items);
}

}  // namespace tikro::testing
