#pragma once
// A throw-away store behind a real HTTP server: the routes a test registers,
// served on a free loopback port with each request's session on the store,
// an administrator and an operator of the default store, and a client that
// sends their bearer tokens. The process-wide throttle of administrator's
// codes starts empty for each store.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <httplib.h>

#include "backend/api/router.hpp"
#include "tests/support/running_server.hpp"
#include "tests/support/user_db.hpp"

namespace tikro::testing {

class ApiStore {
 public:
  explicit ApiStore(const std::function<void(api::Router&)>& register_routes);
  ~ApiStore();

  security::testing::UserDb& db() { return db_; }
  const api::Router& router() const { return router_; }
  std::int64_t store_id() const { return store_id_; }
  std::int64_t admin_id() const { return admin_id_; }
  std::int64_t operator_id() const { return operator_id_; }
  // The server's loopback port, for clients of a test's own (another source address).
  int port() const { return server_->port(); }

  // "Bearer <access token>" for the user.
  static std::string bearer(std::int64_t user_id);

  // Requests with the given Authorization header (none when empty); JSON bodies.
  httplib::Result get(const std::string& path, const std::string& authorization);
  httplib::Result post(const std::string& path, const std::string& authorization, const std::string& body = "");
  httplib::Result put(const std::string& path, const std::string& authorization, const std::string& body);
  httplib::Result patch(const std::string& path, const std::string& authorization, const std::string& body);
  httplib::Result del(const std::string& path, const std::string& authorization);
  // A multipart/form-data body with one file part.
  httplib::Result post_file(const std::string& path, const std::string& authorization, const std::string& field,
                            const std::string& content, const std::string& filename = "upload.bin");

 private:
  security::testing::UserDb db_;
  api::Router router_;
  std::unique_ptr<RunningServer> server_;
  std::unique_ptr<httplib::Client> client_;
  std::int64_t store_id_ = 0;
  std::int64_t admin_id_ = 0;
  std::int64_t operator_id_ = 0;
};

}  // namespace tikro::testing
