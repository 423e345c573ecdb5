/*
 * Builds the response values that handlers return, and passes a deferred answer between threads.
 * json, text and detail fill in the status, content type and body, while later makes a placeholder
 * that carries only the DeferredAnswer. complete and on_complete share one mutex, so whichever
 * runs second delivers the answer.
 */
#include "backend/api/http_response.hpp"

#include "backend/api/http_request.hpp"
#include "backend/core/decimal_json.hpp"

namespace tikro::api {

HttpResponse HttpResponse::json(const nlohmann::json& value, int status) {
  HttpResponse response;
  response.status = status;
  response.content_type = "application/json";
  response.body = core::dump_json(value, core::JsonUtf8Handling::replace);
  return response;
}

HttpResponse HttpResponse::text(std::string body, int status, std::string content_type) {
  HttpResponse response;
  response.status = status;
  response.content_type = std::move(content_type);
  response.body = std::move(body);
  return response;
}

HttpResponse HttpResponse::detail(int status, nlohmann::json detail) {
  return json(nlohmann::json{{"detail", std::move(detail)}}, status);
}

HttpResponse HttpResponse::later(std::shared_ptr<DeferredAnswer> answer) {
  HttpResponse response;
  response.deferred = std::move(answer);
  return response;
}

void DeferredAnswer::complete(HttpResponse response) {
  std::function<void(HttpResponse)> then;
  {
    std::lock_guard lock(mutex_);
    // A repeated complete() returns here, leaving the first answer in place.
    if (completed_) return;
    completed_ = true;
    // With no callback registered yet, the answer is stored for on_complete to take.
    if (!then_) {
      answer_ = std::move(response);
      return;
    }
    then = std::move(then_);
  }
  // The callback runs after the lock is released, so it may take other locks or block without
  // stalling this object.
  then(std::move(response));
}

void DeferredAnswer::on_complete(std::function<void(HttpResponse)> then) {
  HttpResponse ready;
  {
    std::lock_guard lock(mutex_);
    if (!answer_) {
      then_ = std::move(then);
      return;
    }
    ready = std::move(*answer_);
    answer_.reset();
  }
  then(std::move(ready));
}

HttpResponse& HttpResponse::set_header(std::string name, std::string value) {
  headers.emplace_back(std::move(name), std::move(value));
  return *this;
}

std::string HttpResponse::header(std::string_view name) const {
  CaseInsensitiveLess less;
  for (const auto& [key, value] : headers) {
    // The names match when neither sorts before the other, so "content-type" finds "Content-Type".
    if (!less(key, name) && !less(name, key)) return value;
  }
  return {};
}

HttpError::HttpError(int status, nlohmann::json detail, std::vector<std::pair<std::string, std::string>> headers)
    : std::runtime_error("HTTP " + std::to_string(status)),
      status_(status),
      detail_(std::move(detail)),
      headers_(std::move(headers)) {}

}  // namespace tikro::api
