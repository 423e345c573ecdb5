#pragma once
// The endpoints of one router prefix served over loopback HTTP by our own
// server, on a store engine, for the benchmark programs: the port is chosen
// by the system and the server stops when the object goes away.
#include <memory>
#include <thread>

#include "backend/api/http_server.hpp"
#include "backend/api/router.hpp"
#include "backend/database/session.hpp"

namespace tikro::bench {

class LoopbackApi {
 public:
  LoopbackApi(const std::shared_ptr<db::Engine>& engine, void (*register_routes)(api::Router&)) {
    router_.set_session_factory(
        [engine](db::Intent intent) { return std::make_unique<db::Session>(engine, intent); });
    register_routes(router_);
    port_ = server_.bind("127.0.0.1", 0);
    serving_ = std::thread([this] { server_.listen(); });
  }
  ~LoopbackApi() {
    server_.stop();
    serving_.join();
  }
  LoopbackApi(const LoopbackApi&) = delete;
  LoopbackApi& operator=(const LoopbackApi&) = delete;

  int port() const { return port_; }

 private:
  api::Router router_;
  api::HttpServer server_{[this](const api::HttpRequest& request) { return router_.dispatch(request); }};
  int port_ = 0;
  std::thread serving_;
};

}  // namespace tikro::bench
