#pragma once
// The HTTP exchange as route handlers see it: the request, the answer, the
// multipart parts, which peers count as this machine, and the status texts.
#include "backend/api/http_request.hpp"
#include "backend/api/http_response.hpp"
#include "backend/api/local_peer.hpp"
#include "backend/api/multipart.hpp"
#include "backend/api/status_text.hpp"
