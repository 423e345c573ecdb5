/*
 * Tests the .env reader: parse_env_text turns text into name and value entries, and read_env_file
 * gives an empty result for a missing file instead of failing.
 */
#include "backend/core/env_file.hpp"

#include <gtest/gtest.h>

namespace tikro::core {
namespace {

TEST(EnvFile, ParsesLinesQuotesAndComments) {
  // Mixes CRLF and LF line endings, leading bytes before a comment line, an export prefix, spaces
  // around '=' and several quoting styles. Double quotes keep # and process backslash escapes, and
  // text after the closing quote is dropped. Single quotes keep everything literally. An unquoted
  // # starts a comment only after whitespace, and lines with no '=' or no name are skipped.
  const std::string text =
      "\xEF\xBB\xBF# comment line\r\n"
      "APP_NAME=Tienda Ñandú\r\n"
      "\n"
      "  export POS_API_PORT = 9001  \n"
      "QUOTED=\"two words # not a comment\" trailing\n"
      "ESCAPED=\"line\\nnext \\\"q\\\"\"\n"
      "SINGLE='$literal \\n'\n"
      "COMMENTED=value # a comment\n"
      "HASH=abc#def\n"
      "EMPTY=\n"
      "no equals sign\n"
      "=no name\n"
      "URL=https://x.example/a?b=c\n";
  const EnvEntries expected = {
      {"APP_NAME", "Tienda Ñandú"},
      {"POS_API_PORT", "9001"},
      {"QUOTED", "two words # not a comment"},
      {"ESCAPED", "line\nnext \"q\""},
      {"SINGLE", "$literal \\n"},
      {"COMMENTED", "value"},
      {"HASH", "abc#def"},
      {"EMPTY", ""},
      {"URL", "https://x.example/a?b=c"},
  };
  EXPECT_EQ(parse_env_text(text), expected);
}

TEST(EnvFile, MissingFileGivesNothing) { EXPECT_TRUE(read_env_file("/nonexistent/tikro/.env").empty()); }

}  // namespace
}  // namespace tikro::core
