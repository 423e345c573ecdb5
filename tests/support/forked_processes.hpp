#pragma once
// Runs one piece of work in several forked processes released at the same
// moment, for tests of behaviour across processes (first start races, file
// locks). Call it only while the test process has a single thread.
#include <functional>
#include <string>
#include <vector>

namespace tikro::testing {

// Each child runs `work` and reports the text it returns (which must be
// shorter than 4 KiB and hold no line break); the results come back in the
// order the children finished. A child that fails or throws reports
// "child failed".
std::vector<std::string> run_in_forked_processes(int count, const std::function<std::string()>& work);

}  // namespace tikro::testing
