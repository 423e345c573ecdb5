#pragma once
// Runs an HttpServer in the test's process on a free loopback port, on its
// own thread, until the fixture is destroyed.
#include <memory>
#include <string>
#include <thread>

#include "backend/api/http_server.hpp"

namespace tikro::testing {

class RunningServer {
 public:
  // Binds `host` on a free port and serves until destruction.
  explicit RunningServer(std::unique_ptr<api::HttpServer> server, const std::string& host = "127.0.0.1");
  ~RunningServer();
  RunningServer(const RunningServer&) = delete;
  RunningServer& operator=(const RunningServer&) = delete;

  int port() const { return port_; }
  api::HttpServer& server() { return *server_; }

 private:
  std::unique_ptr<api::HttpServer> server_;
  int port_ = 0;
  std::thread thread_;
};

}  // namespace tikro::testing
