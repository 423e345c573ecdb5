/*
 * Tests the JSON writer that prints Decimal values as exact number text instead of going through
 * double, for both nlohmann::json and nlohmann::ordered_json, and the reader that turns JSON
 * values back into Decimals. json_number and ordered_json_number wrap a Decimal so that dump_json
 * writes its digits with their scale, as in "12.50". Every other value must come out exactly as
 * the library's own dump writes it. Text that is not valid UTF-8 makes dump_json throw unless the
 * replace handling is passed.
 */
#include "backend/core/decimal_json.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "tests/support/literals.hpp"

namespace tikro::core {
namespace {

using testing::d;

TEST(DecimalJson, DecimalsAreWrittenAsExactNumbers) {
  nlohmann::json answer = {
      {"total", json_number(d("12.50"))},
      {"items", {json_number(d("-0.001")), 1, "x", json_number(d("99999999999999999999999999999999999.999"))}},
      {"name", "ñ \"q\""},
      {"nested", {{"cop", json_number(d("1500"))}, {"none", nullptr}}},
  };
  // Output is compact, with keys sorted because nlohmann::json keeps objects in a std::map.
  // Decimals keep their scale and all 38 digits, which a double would lose.
  EXPECT_EQ(dump_json(answer),
            R"({"items":[-0.001,1,"x",99999999999999999999999999999999999.999],)"
            R"("name":"ñ \"q\"","nested":{"cop":1500,"none":null},"total":12.50})");
  // What was written reads back as JSON with the same values.
  const auto parsed = nlohmann::json::parse(dump_json(answer));
  // After parsing, the written 1500 compares equal to a plain integer, so the output reads as
  // ordinary JSON numbers.
  EXPECT_EQ(parsed["nested"]["cop"], 1500);
  EXPECT_EQ(parsed["items"][1], 1);
}

TEST(DecimalJson, OrderedAnswersKeepTheirMemberOrder) {
  nlohmann::ordered_json answer;
  answer["z"] = ordered_json_number(d("0.10"));
  answer["a"] = {ordered_json_number(d("3")), "b"};
  answer["m"] = nlohmann::ordered_json::object();
  // ordered_json keeps insertion order, so "z" is written before "a", and an empty object is
  // written as {}.
  EXPECT_EQ(dump_json(answer), R"({"z":0.10,"a":[3,"b"],"m":{}})");
}

TEST(DecimalJson, OtherValuesAreWrittenAsTheLibraryWritesThem) {
  const nlohmann::json values[] = {
      nullptr,
      true,
      -42,
      std::numeric_limits<std::uint64_t>::max(),
      1.5,
      "tab\tand \\ and \x01 and é",
      nlohmann::json::array(),
      nlohmann::json::object(),
      {{"a", {1, 2, {{"b", false}}}}, {"k\"ey", "v"}},
      // Keys the library escapes or passes through: backslash, control
      // characters, DEL, non-ASCII text.
      {{"back\\slash", 1}, {"new\nline\x01", 2}, {"del\x7f", 3}, {"año", 4}, {"", 5}, {"plain key", 6}},
      nlohmann::json::binary({1, 2}, 7),  // a binary value of another kind is not a number
  };
  for (const auto& value : values) {
    // The library's dump with default arguments is the reference for every value that is not a
    // wrapped decimal.
    EXPECT_EQ(dump_json(value), value.dump());
  }
  // Text that is not UTF-8 is refused wherever it stands, unless the caller
  // asks for it to be replaced.
  for (const nlohmann::json& value : {nlohmann::json{{"bad\xff", 1}}, nlohmann::json{{"k", "bad\xff"}}}) {
    EXPECT_THROW(dump_json(value), nlohmann::json::type_error);
    // With replace, the output must equal the library's own dump with no indent, space as the
    // indent character, ASCII escaping off and the same handling.
    EXPECT_EQ(dump_json(value, JsonUtf8Handling::replace), value.dump(-1, ' ', false, JsonUtf8Handling::replace));
  }
}

TEST(DecimalJson, ReadsDecimalsBackExactly) {
  struct Case {
    nlohmann::json value;
    std::optional<std::string> exact;
  };
  // Wrapped decimals, integers and doubles are read. A double becomes its shortest round-trip
  // text, so 2.675 reads as "2.675" and not as its longer binary expansion. Strings, null,
  // booleans and binary values, with or without a subtype, give no value.
  const Case cases[] = {
      {json_number(d("12.50")), "12.50"},
      {json_number(d("-0.00000000000000000000000000000000000001")),
       "-0.00000000000000000000000000000000000001"},
      {12, "12"},
      {-7, "-7"},
      {std::numeric_limits<std::uint64_t>::max(), "18446744073709551615"},
      {0.1, "0.1"},
      {2.675, "2.675"},
      {"12", std::nullopt},
      {nullptr, std::nullopt},
      {true, std::nullopt},
      {nlohmann::json::binary({'1', '2'}, 7), std::nullopt},
      {nlohmann::json::binary({'1', '2'}), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.dump());
    const auto read = decimal_from_json(c.value);
    ASSERT_EQ(read.has_value(), c.exact.has_value());
    if (read) {
      EXPECT_EQ(read->to_string(), *c.exact);
    }
  }
  EXPECT_EQ(decimal_from_json(ordered_json_number(d("1.50")))->to_string(), "1.50");
}

}  // namespace
}  // namespace tikro::core
