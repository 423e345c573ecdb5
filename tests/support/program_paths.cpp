#include "tests/support/program_paths.hpp"

// Both paths are compile definitions of this file alone, so that the other
// test units do not depend on where the tree or the build lies.
namespace tikro::testing {

const std::string& brio_exe() {
  static const std::string path = TIKRO_BRIO_EXE;
  return path;
}

const std::string& setup_exe() {
  static const std::string path = TIKRO_BRIO_SETUP_EXE;
  return path;
}

const std::string& test_source_dir() {
  static const std::string path = TIKRO_TEST_SOURCE_DIR;
  return path;
}

}  // namespace tikro::testing
