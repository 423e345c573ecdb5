#pragma once

#include <string>

namespace tikro::testing {

// The built TIKRO-Brio executable, for tests that start the program itself.
const std::string& brio_exe();
// The built installer, TIKRO-Brio-Setup.
const std::string& setup_exe();

// The source tree root of this build.
const std::string& test_source_dir();

}  // namespace tikro::testing
