// Version texts: which are valid, how they compare, and which one runs.
#include "backend/services/update_version.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "backend/core/error.hpp"
#include "tests/support/temp_dir.hpp"

namespace tikro::services {
namespace {

// The digit groups may have leading zeros, and a suffix after '-' or '+' is allowed. An empty
// suffix, a space, surrounding whitespace, a trailing newline or a non-ASCII character makes the
// text invalid. No trimming happens at this level.
TEST(UpdateVersionTest, ValidTextsHaveThreeNumbersAndAnOptionalSuffix) {
  struct Case {
    const char* text;
    bool valid;
  };
  const Case cases[] = {
      {"0.1.1011", true},       {"0.1.1011-hotfix", true}, {"1.2.3+build.5", true}, {"1.2.3-rc.1-x", true},
      {"01.002.3", true},       {"1.2", false},            {"1.2.3.4", false},      {"v1.2.3", false},
      {"1.2.3-", false},        {"1.2.3 beta", false},     {" 1.2.3", false},       {"1.2.3\n", false},
      {"1.2.3-ñ", false},       {"", false},               {"1..3", false},         {"a.b.c", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid_version(c.text), c.valid) << '"' << c.text << '"';
}

// Suffixes are ignored, and each group is compared as a number rather than as text. So 1.10 beats
// 1.9, 010 beats 9, and leading zeros make no difference. A 23-digit group still compares
// correctly and does not overflow.
TEST(UpdateVersionTest, ComparisonLooksAtTheThreeNumbersOnly) {
  struct Case {
    const char* a;
    const char* b;
    int sign;
  };
  const Case cases[] = {
      {"0.1.1011-hotfix", "0.1.1011", 0},
      {"1.2.3-beta", "1.2.3+build", 0},
      {"0.1.1012", "0.1.1011", 1},
      {"0.1.1011", "0.1.1012", -1},
      {"0.2.0", "0.1.9999", 1},
      {"1.10.0", "1.9.0", 1},
      {"010.0.0", "9.0.0", 1},
      {"1.0.0", "001.000.000", 0},
      {"99999999999999999999999.0.0", "1.0.0", 1},
  };
  for (const auto& c : cases) {
    int result = compare_versions(c.a, c.b);
    EXPECT_EQ((result > 0) - (result < 0), c.sign) << c.a << " vs " << c.b;
  }
}

// FAIL is reached only if no exception is thrown. Any error other than ServiceError escapes the
// catch and fails the test too.
TEST(UpdateVersionTest, ComparingAnInvalidVersionIsRefused) {
  try {
    compare_versions("1.2", "1.2.3");
    FAIL() << "no error";
  } catch (const core::ServiceError& e) {
    EXPECT_EQ(e.code(), "update_version_invalid");
  }
}

// A valid built-in version wins over the files. "dev" and "" are invalid, so the highest valid
// version among the readable files is used: 0.1.1010-beta beats 0.1.1009. Corrupt, invalid and
// missing files are skipped, and with none left the result is "0.0.0".
TEST(UpdateVersionTest, TheRunningVersionFallsBackToTheHighestVersionFile) {
  testing::TempDir dir;
  auto write = [&](const char* name, const std::string& content) {
    std::ofstream(dir / name) << content;
    return dir / name;
  };
  auto program = write("program.json", R"({"version": "0.1.1009"})");
  auto data = write("data.json", R"({"version": "0.1.1010-beta"})");
  auto corrupt = write("corrupt.json", "{version");
  auto invalid = write("invalid.json", R"({"version": "9.9"})");
  auto missing = dir / "missing.json";

  EXPECT_EQ(running_version("0.1.1011", {program, data}), "0.1.1011");
  EXPECT_EQ(running_version("dev", {program, corrupt, data, invalid, missing}), "0.1.1010-beta");
  EXPECT_EQ(running_version("", {corrupt, invalid, missing}), "0.0.0");
}

}  // namespace
}  // namespace tikro::services
