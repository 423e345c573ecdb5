#pragma once
// Waiting in tests for something another process or thread brings about.
#include <chrono>
#include <functional>

namespace tikro::testing {

// True as soon as `condition` holds (asked every 20 ms); otherwise its last
// answer once `limit` has passed. The default is generous: the machine may be
// busy with other builds.
bool eventually(const std::function<bool()>& condition,
                std::chrono::milliseconds limit = std::chrono::seconds(90));

}  // namespace tikro::testing
