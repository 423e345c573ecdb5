/*
 * Runs an HttpServer on a background thread. The constructor binds port 0 on the host and keeps
 * the port bind returns. It then starts listen() on the thread and polls until the server reports
 * running, stopping and throwing after 10 s.
 */
#include "tests/support/running_server.hpp"

#include <chrono>
#include <stdexcept>

namespace tikro::testing {

RunningServer::RunningServer(std::unique_ptr<api::HttpServer> server, const std::string& host)
    : server_(std::move(server)) {
  port_ = server_->bind(host, 0);
  thread_ = std::thread([this] { server_->listen(); });
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!server_->is_running()) {
    if (std::chrono::steady_clock::now() > deadline) {
      server_->stop();
      thread_.join();
      throw std::runtime_error("test server did not start");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

RunningServer::~RunningServer() {
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

}  // namespace tikro::testing
