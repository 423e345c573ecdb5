#pragma once
// The answer of a route that prints: the job is sent on the outbound pool
// and the connection waits there, holding no request thread. 200
// {"printed": true} when the printer took it; else the status that `errors`
// gives "printer_unavailable" (502), with {"detail": "printer_unavailable",
// "reason": <Spanish reason>}.
#include "backend/api/request.hpp"
#include "backend/api/router.hpp"
#include "backend/services/printer_service.hpp"

namespace tikro::api {

HttpResponse print_later(services::PrintJob job, const ErrorStatusTable& errors);

}  // namespace tikro::api
