/*
 * Sends a print job without holding a request thread. The failure status is read from `errors`
 * before sending, and the send callback completes a shared DeferredAnswer with 200 {"printed":
 * true} or with that status and the failure reason.
 */
#include "backend/api/print_answer.hpp"

#include <memory>

#include <nlohmann/json.hpp>

#include "backend/services/printer_connection.hpp"

namespace tikro::api {

HttpResponse print_later(services::PrintJob job, const ErrorStatusTable& errors) {
  const int failed = errors.at(std::string(services::kPrinterUnavailable));
  auto answer = std::make_shared<DeferredAnswer>();
  services::send_print_job(std::move(job), [answer, failed](const std::optional<std::string>& failure) {
    if (!failure) {
      answer->complete(HttpResponse::json({{"printed", true}}));
      return;
    }
    answer->complete(
        HttpResponse::json({{"detail", services::kPrinterUnavailable}, {"reason", *failure}}, failed));
  });
  return HttpResponse::later(answer);
}

}  // namespace tikro::api
