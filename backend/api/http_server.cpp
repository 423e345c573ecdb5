#include "backend/api/http_server.hpp"

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <thread>

#include "backend/api/router.hpp"

namespace tikro::api {
namespace {

HttpRequest to_request(const httplib::Request& in) {
  HttpRequest out;
  out.method = in.method;
  out.path = in.path;
  auto question = in.target.find('?');
  if (question != std::string::npos) out.query_string = in.target.substr(question + 1);
  out.remote_addr = in.remote_addr;
  for (const auto& [name, value] : in.headers) out.headers.emplace(name, value);
  for (const auto& [name, value] : in.params) out.query.emplace(name, value);
  out.body = in.body;
  for (const auto& [name, part] : in.files) {
    out.form_parts.push_back(FormPart{part.name, part.filename, part.content_type, part.content});
  }
  return out;
}

void write_response(const HttpResponse& in, httplib::Response& out) {
  out.status = in.status;
  for (const auto& [name, value] : in.headers) out.set_header(name, value);
  out.set_content(in.body, in.content_type);
}

}  // namespace

std::size_t HttpServerOptions::default_worker_threads() {
  std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
  return std::max<std::size_t>(16, 4 * cores);
}

struct HttpServer::Impl {
  httplib::Server server;
  std::atomic<bool> stop_requested{false};
  Dispatcher dispatcher;
  ErrorDecorator decorate_errors;
};

HttpServer::HttpServer(Dispatcher dispatcher, HttpServerOptions options, ErrorDecorator decorate_errors)
    : impl_(std::make_unique<Impl>()) {
  impl_->dispatcher = std::move(dispatcher);
  impl_->decorate_errors = std::move(decorate_errors);
  auto& server = impl_->server;
  std::size_t workers = std::max<std::size_t>(1, options.worker_threads);
  server.new_task_queue = [workers] { return new httplib::ThreadPool(workers); };
  server.set_payload_max_length(options.max_body_bytes);
  server.set_read_timeout(options.read_timeout);
  server.set_write_timeout(options.write_timeout);
  server.set_keep_alive_timeout(options.keep_alive_timeout.count());
  server.set_keep_alive_max_count(std::max<std::size_t>(1, options.keep_alive_max_requests));
  // Small answers over keep-alive would otherwise wait on delayed ACKs.
  server.set_tcp_nodelay(true);

  Impl* impl = impl_.get();
  auto handle = [impl](const httplib::Request& req, httplib::Response& res) {
    HttpRequest request = to_request(req);
    HttpResponse response;
    try {
      response = impl->dispatcher(request);
    } catch (const std::exception& error) {
      log_unexpected_failure(request.method, "(server)", error.what());
      response = HttpResponse::detail(500, "Internal Server Error");
    } catch (...) {
      log_unexpected_failure(request.method, "(server)", "unknown exception");
      response = HttpResponse::detail(500, "Internal Server Error");
    }
    write_response(response, res);
  };
  // One catch-all per method: routing, 404 and 405 belong to the dispatcher.
  // "[\s\S]*" also matches a decoded path holding a line break.
  const std::string any = R"([\s\S]*)";
  server.Get(any, handle);
  server.Post(any, handle);
  server.Put(any, handle);
  server.Patch(any, handle);
  server.Delete(any, handle);
  server.Options(any, handle);

  // The library's own refusals (bad request line, body too large, ...) reach
  // here with an empty body; dispatcher answers already have one.
  server.set_error_handler(httplib::Server::HandlerWithResponse([impl](const httplib::Request& req,
                                                                       httplib::Response& res) {
    if (!res.body.empty() || res.has_header("Content-Type")) return httplib::Server::HandlerResponse::Unhandled;
    HttpRequest request = to_request(req);
    HttpResponse response = HttpResponse::detail(res.status, std::string(status_reason(res.status)));
    response.status = res.status;
    if (impl->decorate_errors) impl->decorate_errors(request, response);
    write_response(response, res);
    return httplib::Server::HandlerResponse::Handled;
  }));
  server.set_exception_handler([](const httplib::Request& req, httplib::Response& res, std::exception_ptr) {
    log_unexpected_failure(req.method, "(server)", "exception escaped the dispatcher");
    write_response(HttpResponse::detail(500, "Internal Server Error"), res);
  });
}

HttpServer::~HttpServer() { stop(); }

int HttpServer::bind(const std::string& host, int port) {
  int bound = port;
  if (port == 0) {
    bound = impl_->server.bind_to_any_port(host);
    if (bound < 0) throw std::runtime_error("cannot bind " + host + " to a free port");
  } else if (!impl_->server.bind_to_port(host, port)) {
    throw std::runtime_error("cannot bind " + host + ":" + std::to_string(port));
  }
  return bound;
}

bool HttpServer::listen() {
  if (impl_->stop_requested) return true;
  return impl_->server.listen_after_bind();
}

void HttpServer::stop() {
  if (!impl_) return;
  impl_->stop_requested = true;
  impl_->server.stop();
}

bool HttpServer::is_running() const { return impl_->server.is_running(); }

}  // namespace tikro::api
