/*
 * push and push_failure append to a first-in, first-out script under the mutex; send records the
 * request, takes the front entry and replays it as a response or a thrown HttpTransportError.
 * requests and pending return a copy and a count under the same lock, so a test can read them
 * while other threads still send.
 */
#include "tests/support/scripted_http_client.hpp"

#include <gtest/gtest.h>

namespace tikro::testing {

void ScriptedHttpClient::push(int status, std::string body, core::HttpFields headers) {
  std::lock_guard lock(mutex_);
  core::HttpResponse response;
  response.status = status;
  response.body = std::move(body);
  response.headers = std::move(headers);
  script_.emplace_back(std::move(response));
}

void ScriptedHttpClient::push_failure(core::HttpFailure failure) {
  std::lock_guard lock(mutex_);
  script_.emplace_back(failure);
}

core::HttpResponse ScriptedHttpClient::send(const core::HttpRequest& request) {
  std::variant<core::HttpResponse, core::HttpFailure> next;
  {
    std::lock_guard lock(mutex_);
    requests_.push_back(request);
    if (script_.empty()) {
      // ADD_FAILURE marks the test failed but lets it go on; the throw then gives the caller a
      // transport failure.
      ADD_FAILURE() << "unexpected outside call: " << request.method << " " << request.url;
      throw core::HttpTransportError(core::HttpFailure::transport, "http transport: nothing scripted");
    }
    // The entry is taken out under the lock and replayed after it is released, so the checks below
    // run without holding the mutex.
    next = std::move(script_.front());
    script_.pop_front();
  }
  if (auto* failure = std::get_if<core::HttpFailure>(&next)) {
    throw core::HttpTransportError(*failure, std::string("http ") + core::http_failure_name(*failure) + ": scripted");
  }
  auto response = std::get<core::HttpResponse>(std::move(next));
  // The size limit applies to scripted bodies too: a 2048-byte body against a max_response_bytes
  // of 1024 throws too_large.
  if (response.body.size() > request.max_response_bytes) {
    throw core::HttpTransportError(core::HttpFailure::too_large, "http too_large: scripted");
  }
  // With a chunk callback the whole body goes over as a single chunk and the returned response has
  // an empty body; a false return from the callback becomes aborted.
  if (request.on_body_chunk) {
    if (!request.on_body_chunk(response.body)) {
      throw core::HttpTransportError(core::HttpFailure::aborted, "http aborted: scripted");
    }
    response.body.clear();
  }
  return response;
}

std::vector<core::HttpRequest> ScriptedHttpClient::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::size_t ScriptedHttpClient::pending() const {
  std::lock_guard lock(mutex_);
  return script_.size();
}

}  // namespace tikro::testing
