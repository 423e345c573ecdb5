#pragma once
// Fixtures of the database tests: the shared throw-away folder and
// environment fixtures, and reading a file's bytes.
#include <filesystem>
#include <string>

#include "backend/core/read_file.hpp"
#include "tests/support/env_guard.hpp"
#include "tests/support/temp_dir.hpp"

namespace tikro::dbtest {

using Scratch = tikro::testing::TempDir;
using ScopedEnv = tikro::testing::EnvGuard;

inline std::string file_bytes(const std::filesystem::path& path) { return core::read_file(path).value_or(""); }

inline std::string sqlite_address(const std::filesystem::path& path) { return "sqlite:///" + path.string(); }

}  // namespace tikro::dbtest
