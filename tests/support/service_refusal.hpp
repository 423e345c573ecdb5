#pragma once
// The code of the core::ServiceError that `work` raises, or "" when it
// raises none: a table of cases can then compare refusals and successes alike.
#include <string>

#include "backend/core/error.hpp"

namespace tikro::testing {

template <class Work>
std::string refusal(Work&& work) {
  try {
    work();
  } catch (const core::ServiceError& error) {
    return error.code();
  }
  return "";
}

}  // namespace tikro::testing
