#pragma once
#include <string_view>

namespace tikro::api {

// The reason phrase of a status ("Not Found"), or "Error" for an unknown one.
std::string_view status_reason(int status);

}  // namespace tikro::api
