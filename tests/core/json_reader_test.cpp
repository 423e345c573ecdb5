/*
 * These tests check parse_json_exact and dump_json from several angles. Fractional and oversized
 * numbers keep their written digits through a parse and dump round trip, while values beyond the
 * decimal type's range stay nlohmann floats. Syntax errors carry a position counted in characters,
 * and nesting deeper than kMaxJsonDepth is refused. When dumping, bytes that are not UTF-8 are
 * either replaced or rejected with an exception.
 */
#include "backend/core/json_reader.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "backend/core/decimal.hpp"
#include "backend/core/decimal_json.hpp"

namespace tikro::core {
namespace {

using nlohmann::json;

TEST(JsonReader, FractionalNumbersKeepTheirDigits) {
  struct Case {
    std::string text;   // a document
    std::string again;  // written back with dump_json
  };
  // Object keys come back sorted (b, i, n, s, u). Exponent forms are written out plainly (1e3
  // becomes 1000, -2.5E-2 becomes -0.025), while 0.10 keeps its trailing zero. The 30-digit
  // integer, too large for any 64-bit type, is kept exactly.
  const Case cases[] = {
      {"0.1", "0.1"},
      {"[0.10,1e3,-2.5E-2]", "[0.10,1000,-0.025]"},
      {R"({"a":12345678901234567890.123456789})", R"({"a":12345678901234567890.123456789})"},
      {R"({"big":123456789012345678901234567890})", R"({"big":123456789012345678901234567890})"},
      {R"({"i":-7,"u":18446744073709551615,"s":"x\"y","n":null,"b":true})",
       R"({"b":true,"i":-7,"n":null,"s":"x\"y","u":18446744073709551615})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(dump_json(parse_json_exact(c.text)), c.again);
  }
  json doc = parse_json_exact(R"({"price":0.1,"qty":3,"huge":1234567890123456789012345678901234567890.5})");
  EXPECT_EQ(decimal_from_json(doc["price"]), Decimal(1, 1));
  EXPECT_TRUE(doc["qty"].is_number_integer());
  // Beyond the decimal's limits the number stays as nlohmann reads it.
  EXPECT_TRUE(doc["huge"].is_number_float());
  // "huge" is too large for the decimal type, so it stays a float and decimal_from_json gives no
  // value.
  EXPECT_FALSE(decimal_from_json(doc["huge"]).has_value());
  // A number no double can hold is not read at all.
  EXPECT_THROW(parse_json_exact("1e400"), JsonSyntaxError);
}

TEST(JsonReader, SyntaxErrorsReportTheCharacterPosition) {
  struct Case {
    std::string text;
    std::size_t position;
  };
  // Each position is the character where reading failed. The empty text fails at 0, "{" at its end
  // (1), and the '}' after "a": at 6. In the ñ case the x is character 6 although it is byte 7.
  // "[1,]" fails at the ']' (3), and the non-UTF-8 byte inside the string fails at 6.
  const Case cases[] = {
      {"", 0},
      {"{", 1},
      {R"({"a": })", 6},
      {R"({"ñ": x})", 6},  // positions count characters, not bytes
      {"[1,]", 3},
      {"{\"a\":\"\xff\"}", 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      parse_json_exact(c.text);
      ADD_FAILURE() << "parsed";
    } catch (const JsonSyntaxError& error) {
      EXPECT_EQ(error.position(), c.position) << error.what();
    }
  }
}

TEST(JsonReader, NestingBeyondTheLimitIsRefused) {
  std::string ok(kMaxJsonDepth, '[');
  ok += std::string(kMaxJsonDepth, ']');
  // Exactly kMaxJsonDepth levels are accepted, so the limit is inclusive.
  EXPECT_NO_THROW(parse_json_exact(ok));
  std::string deep(100000, '[');
  deep += std::string(100000, ']');
  // 100000 levels are refused with a JsonSyntaxError instead of being parsed.
  EXPECT_THROW(parse_json_exact(deep), JsonSyntaxError);
}

TEST(JsonReader, AnswersMayReplaceBytesThatAreNotUtf8) {
  // In replace mode every invalid byte, in keys as well as values, becomes U+FFFD (EF BF BD). The
  // default mode throws nlohmann's type_error instead.
  EXPECT_EQ(dump_json(json{{"k\xff", "a\xff"}}, JsonUtf8Handling::replace),
            "{\"k\xEF\xBF\xBD\":\"a\xEF\xBF\xBD\"}");
  EXPECT_THROW(dump_json(json("a\xff")), json::type_error);
}

}  // namespace
}  // namespace tikro::core
