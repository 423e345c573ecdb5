#pragma once
// Fixtures of the database tests: the shared throw-away folder and
// environment fixtures, and reading a file's bytes.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/support/scratch.hpp"

namespace tikro::dbtest {

using tikro::testing::Scratch;
using tikro::testing::ScopedEnv;

inline std::string file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::string sqlite_address(const std::filesystem::path& path) { return "sqlite:///" + path.string(); }

}  // namespace tikro::dbtest
