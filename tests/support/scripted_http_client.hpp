#pragma once
// An HttpClient that answers from a script instead of the network: each call
// takes the next scripted answer or transport failure, and every request is
// kept for the test to inspect. A call beyond the script fails the test.
#include <deque>
#include <mutex>
#include <variant>
#include <vector>

#include "backend/core/http_client.hpp"

namespace tikro::testing {

class ScriptedHttpClient : public core::HttpClient {
 public:
  void push(int status, std::string body, core::HttpFields headers = {});
  void push_failure(core::HttpFailure failure);

  core::HttpResponse send(const core::HttpRequest& request) override;

  std::vector<core::HttpRequest> requests() const;
  std::size_t pending() const;

 private:
  mutable std::mutex mutex_;
  std::deque<std::variant<core::HttpResponse, core::HttpFailure>> script_;
  std::vector<core::HttpRequest> requests_;
};

}  // namespace tikro::testing
