/*
 * Checks that utf8_prefix keeps the first count code points without splitting a multi-byte
 * character and returns the whole text when count exceeds it. It also checks that the result
 * agrees with utf8_length.
 */
#include "backend/core/utf8.hpp"

#include <gtest/gtest.h>

namespace tikro::core {
namespace {

TEST(Utf8Prefix, CutsAfterWholeCodePoints) {
  struct Case {
    const char* text;
    std::size_t count;
    const char* prefix;
  };
  const Case cases[] = {
      {"", 3, ""},           {"abc", 0, ""},           {"abc", 2, "ab"},       {"abc", 3, "abc"},
      {"abc", 9, "abc"},     {"añejo", 2, "añ"},       {"日本語", 1, "日"},     {"€5", 1, "€"},
      {"a\xFF" "b", 2, "a\xFF"},  // a stray byte counts as one, as utf8_length counts it
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8_prefix(c.text, c.count), c.prefix) << c.text << " " << c.count;
    // The prefix length must equal the smaller of count and the text's length; "abc" with 9 gives
    // 3.
    EXPECT_EQ(utf8_length(utf8_prefix(c.text, c.count)), std::min(c.count, utf8_length(c.text)));
  }
}

}  // namespace
}  // namespace tikro::core
