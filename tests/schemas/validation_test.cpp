/*
 * Tests the schema checker, which turns a request body or a parameter list into either a Record or
 * a list of ValidationIssue entries, each with a type, a location path and a fixed message. The
 * helpers problems_of and accepted run check_body and reduce its result to comparable triples or
 * to the accepted record. kScalars gives one optional field per kind, so each body probes a single
 * rule. The tests cover the message for each wrong value, lax inputs that are converted, the order
 * and input of missing and extra fields, absent versus null versus default, nested records, bodies
 * that are not a JSON object, query parameters read from text, and lengths counted after trimming.
 */
#include "backend/schemas/validation.hpp"

#include <gtest/gtest.h>

#include "backend/core/decimal_json.hpp"

namespace tikro::schemas {
namespace {

using nlohmann::json;

// The problems of one body, as {type, loc, msg} triples for compact tables.
struct Problem {
  // Kept as in ValidationIssue, with loc as JSON so a path can mix names and indices.
  std::string type;
  json loc;
  std::string msg;
  // Defaulted equality lets whole vectors of problems be compared in one EXPECT_EQ.
  bool operator==(const Problem&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Problem& p) {
  // Lets gtest print a problem on failure; loc is dumped as JSON so an index shows as a number.
  return out << "{" << p.type << ", " << p.loc.dump() << ", " << p.msg << "}";
}

std::vector<Problem> problems_of(const RecordSchema& schema, std::string_view body,
                                 std::string_view content_type = "application/json") {
  std::vector<ValidationIssue> issues;
  auto record = check_body(schema, body, content_type, true, issues);
  // A record must come back exactly when no issue was reported, never both and never neither.
  EXPECT_EQ(record.has_value(), issues.empty());
  std::vector<Problem> out;
  for (const auto& issue : issues) out.push_back({issue.type, issue.loc, issue.msg});
  return out;
}

Record accepted(const RecordSchema& schema, std::string_view body) {
  std::vector<ValidationIssue> issues;
  auto record = check_body(schema, body, "application/json", true, issues);
  if (!record) {
    // On refusal the whole error response is printed, and an empty Record is returned so the
    // caller's own check fails instead of crashing.
    ADD_FAILURE() << "refused: " << core::dump_json(ValidationError(issues).to_json());
    return Record();
  }
  return *record;
}

// Every field has a default, so a body naming one member checks only that member, and forbid_extra
// makes any other member an error. The amount field allows 6 digits with 2 places, which leaves 4
// before the point.
const RecordSchema kScalars{"Scalars",
                            {
                                string_field("name").optional("x").min_length(2).max_length(5),
                                string_field("code").optional("AB").pattern("[A-Z]{2}"),
                                int_field("count").optional(0).ge("0").le("10"),
                                bool_field("flag").optional(false),
                                decimal_field("amount").optional("0").gt("0").max_digits(6).decimal_places(2),
                                date_field("day").optional(nullptr).nullable(),
                                datetime_field("at").optional(nullptr),
                                enum_field("mode", {"retail", "billiards"}).optional("retail"),
                                enum_field("size", {"s", "m", "l"}).optional("s"),
                                array_field("tags", string_field("tag").max_length(3)).optional(json::array()).max_length(2),
                            },
                            RecordOptions{.forbid_extra = true}};

TEST(Validation, EachWrongValueGivesTheStandardTypeAndMessage) {
  struct Case {
    std::string body;
    Problem expected;
  };
  // Each body breaks one rule, so exactly one problem is expected. 1234567 has 7 digits and only
  // the total is reported, while 12345.6 has 6 digits but 5 before the point. For JSON errors the
  // index counts characters, not bytes, up to the fault: {"name": is 8 long, and in the ñandú body
  // the closing brace is character 17 but byte 19. A null name is a wrong string, not a missing
  // one.
  const Case cases[] = {
      {R"({"name":5})", {"string_type", {"body", "name"}, "Input should be a valid string"}},
      {R"({"name":null})", {"string_type", {"body", "name"}, "Input should be a valid string"}},
      {R"({"name":"a"})", {"string_too_short", {"body", "name"}, "String should have at least 2 characters"}},
      {R"({"name":"abcdef"})", {"string_too_long", {"body", "name"}, "String should have at most 5 characters"}},
      {R"({"code":"ABC"})", {"string_pattern_mismatch", {"body", "code"}, "String should match pattern '[A-Z]{2}'"}},
      {R"({"count":"x"})",
       {"int_parsing", {"body", "count"}, "Input should be a valid integer, unable to parse string as an integer"}},
      {R"({"count":1.5})",
       {"int_from_float", {"body", "count"}, "Input should be a valid integer, got a number with a fractional part"}},
      {R"({"count":[]})", {"int_type", {"body", "count"}, "Input should be a valid integer"}},
      {R"({"count":99999999999999999999})",
       {"int_parsing_size", {"body", "count"}, "Unable to parse input string as an integer, exceeded maximum size"}},
      {R"({"count":-1})", {"greater_than_equal", {"body", "count"}, "Input should be greater than or equal to 0"}},
      {R"({"count":11})", {"less_than_equal", {"body", "count"}, "Input should be less than or equal to 10"}},
      {R"({"flag":"maybe"})",
       {"bool_parsing", {"body", "flag"}, "Input should be a valid boolean, unable to interpret input"}},
      {R"({"flag":2})", {"bool_parsing", {"body", "flag"}, "Input should be a valid boolean, unable to interpret input"}},
      {R"({"flag":{}})", {"bool_type", {"body", "flag"}, "Input should be a valid boolean"}},
      {R"({"amount":"1,5"})", {"decimal_parsing", {"body", "amount"}, "Input should be a valid decimal"}},
      {R"({"amount":"NaN"})", {"decimal_parsing", {"body", "amount"}, "Input should be a valid decimal"}},
      {R"({"amount":true})",
       {"decimal_type", {"body", "amount"}, "Decimal input should be an integer, float, string or Decimal object"}},
      {R"({"amount":0})", {"greater_than", {"body", "amount"}, "Input should be greater than 0"}},
      {R"({"amount":1.234})",
       {"decimal_max_places", {"body", "amount"}, "Decimal input should have no more than 2 decimal places"}},
      {R"({"amount":1234567})",
       {"decimal_max_digits", {"body", "amount"}, "Decimal input should have no more than 6 digits in total"}},
      {R"({"amount":12345.6})",
       {"decimal_whole_digits", {"body", "amount"},
        "Decimal input should have no more than 4 digits before the decimal point"}},
      {R"({"day":"2024-02-30"})",
       {"date_from_datetime_parsing", {"body", "day"},
        "Input should be a valid date or datetime, day value is outside expected range"}},
      // The clock's calendar: leap days of leap years only, and no year 0.
      {R"({"day":"2100-02-29"})",
       {"date_from_datetime_parsing", {"body", "day"},
        "Input should be a valid date or datetime, day value is outside expected range"}},
      {R"({"day":"0000-01-01"})",
       {"date_from_datetime_parsing", {"body", "day"},
        "Input should be a valid date or datetime, year value is outside expected range"}},
      {R"({"day":"24-1-1"})",
       {"date_from_datetime_parsing", {"body", "day"}, "Input should be a valid date or datetime, input is too short"}},
      {R"({"day":3})", {"date_type", {"body", "day"}, "Input should be a valid date"}},
      {R"({"at":"2024-01-01T25:00"})",
       {"datetime_from_date_parsing", {"body", "at"},
        "Input should be a valid datetime or date, hour value is outside expected range of 0-23"}},
      {R"({"mode":"bar"})", {"enum", {"body", "mode"}, "Input should be 'retail' or 'billiards'"}},
      {R"({"size":1})", {"enum", {"body", "size"}, "Input should be 's', 'm' or 'l'"}},
      {R"({"tags":"a"})", {"list_type", {"body", "tags"}, "Input should be a valid list"}},
      {R"({"tags":["a","bcde"]})", {"string_too_long", {"body", "tags", 1}, "String should have at most 3 characters"}},
      {R"({"tags":["a","b","c"]})",
       {"too_long", {"body", "tags"}, "List should have at most 2 items after validation, not 3"}},
      {R"({"other":1})", {"extra_forbidden", {"body", "other"}, "Extra inputs are not permitted"}},
      {R"([1,2])",
       {"model_attributes_type", {"body"}, "Input should be a valid dictionary or object to extract fields from"}},
      {R"({"name":)", {"json_invalid", {"body", 8}, "JSON decode error"}},
      {R"({"name": "ñandú",})", {"json_invalid", {"body", 17}, "JSON decode error"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    // A vector of one, so a second, unexpected problem also fails the case.
    EXPECT_EQ(problems_of(kScalars, c.body), std::vector<Problem>{c.expected});
  }
}

TEST(Validation, LaxInputsAreNormalised) {
  struct Case {
    std::string body;
    std::string field;
    json value;
  };
  // Lax forms are converted rather than refused. Numeric text is trimmed, and 7.0 and true become
  // integers. Booleans read words in any case. In datetimes a space is read as T, missing seconds
  // are filled in, Z becomes +00:00 with six fractional digits, and a date alone becomes midnight.
  const Case cases[] = {
      {R"({"count":"7"})", "count", 7},
      {R"({"count":" 7 "})", "count", 7},
      {R"({"count":7.0})", "count", 7},
      {R"({"count":true})", "count", 1},
      {R"({"flag":"YES"})", "flag", true},
      {R"({"flag":0})", "flag", false},
      {R"({"flag":"off"})", "flag", false},
      {R"({"day":null})", "day", nullptr},
      {R"({"at":"2024-03-01 10:05"})", "at", "2024-03-01T10:05:00"},
      {R"({"at":"2024-03-01T10:05:07.25Z"})", "at", "2024-03-01T10:05:07.250000+00:00"},
      {R"({"at":"2024-03-01"})", "at", "2024-03-01T00:00:00"},
      {R"({"name":"ñandú"})", "name", "ñandú"},  // five code points, seven bytes
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    // value gives the stored JSON, so it is the normalised form that is compared, not the input.
    EXPECT_EQ(accepted(kScalars, c.body).value(c.field), c.value);
  }
  Record amount = accepted(kScalars, R"({"amount":"  12.50 "})");
  // Spaces are trimmed but the trailing zero is kept, so the text is 12.50 rather than 12.5.
  EXPECT_EQ(amount.decimal("amount").to_string(), "12.50");
}

TEST(Validation, MissingFieldsEchoTheWholeObjectAndComeBeforeExtras) {
  const RecordSchema schema{"Login",
                            {string_field("username"), string_field("password")},
                            RecordOptions{.forbid_extra = true}};
  std::vector<ValidationIssue> issues;
  // An empty content type still reads the body as JSON, so the refusal comes from the fields.
  EXPECT_FALSE(check_body(schema, R"({"zeta":1,"password":"p"})", "", true, issues));
  // Missing fields come first even though zeta leads the body. A missing field echoes the whole
  // object as its input, while an extra field echoes only its own value, and each entry's keys
  // appear sorted.
  EXPECT_EQ(core::dump_json(ValidationError(issues).to_json()),
            R"({"detail":[{"input":{"password":"p","zeta":1},"loc":["body","username"],"msg":"Field required",)"
            R"("type":"missing"},{"input":1,"loc":["body","zeta"],"msg":"Extra inputs are not permitted",)"
            R"("type":"extra_forbidden"}]})");
}

TEST(Validation, AbsentNullAndDefaultAreTold) {
  const RecordSchema patch{"ProductUpdate",
                           {
                               string_field("name").optional(),
                               decimal_field("price").optional().nullable(),
                               bool_field("active").optional(true),
                           }};
  // Only price is sent, and as null, so absent, null and defaulted each appear once.
  Record r = accepted(patch, R"({"price":null})");
  EXPECT_FALSE(r.has("name"));
  EXPECT_TRUE(r.has("price"));
  EXPECT_TRUE(r.is_null("price"));
  EXPECT_FALSE(r.optional_decimal("price").has_value());
  // A default does not count as present: has is false, while boolean still returns the default
  // true.
  EXPECT_FALSE(r.has("active"));
  EXPECT_TRUE(r.boolean("active"));
  // Reading an absent field with no default, or a field the schema lacks, throws logic_error
  // rather than giving an empty value.
  EXPECT_THROW(r.string("name"), std::logic_error);
  EXPECT_THROW(r.integer("nonexistent"), std::logic_error);
}

TEST(Validation, NestedRecordsCarryTheirLocationAndValues) {
  // The line schema is held by a shared pointer so that each item of the sale is checked as a
  // SaleLine record.
  auto line = std::make_shared<RecordSchema>(
      "SaleLine", std::vector<FieldRule>{int_field("product_id").gt("0"), decimal_field("quantity").gt("0")},
      RecordOptions{.forbid_extra = true});
  const RecordSchema sale{"SaleCreate",
                          {array_field("items", object_field("item").record(line)).min_length(1),
                           object_field("meta").optional()}};

  // Locations run down to the item index and the inner field. Item 1 reports both its rule and its
  // extra member, and the bare 3 is refused with the nested schema's name in the message. Quantity
  // 0.5 given as text passes, since it only has to be above 0.
  EXPECT_EQ(problems_of(sale, R"({"items":[{"product_id":1,"quantity":"0.5"},{"product_id":0,"quantity":1,"x":1},3]})"),
            (std::vector<Problem>{
                {"greater_than", {"body", "items", 1, "product_id"}, "Input should be greater than 0"},
                {"extra_forbidden", {"body", "items", 1, "x"}, "Extra inputs are not permitted"},
                {"model_type", {"body", "items", 2}, "Input should be a valid dictionary or instance of SaleLine"},
            }));
  // Both fields are checked even after the first fails: an empty items list is too short, and an
  // array is no dictionary for meta.
  EXPECT_EQ(problems_of(sale, R"({"items":[],"meta":[]})"),
            (std::vector<Problem>{
                {"too_short", {"body", "items"}, "List should have at least 1 item after validation, not 0"},
                {"dict_type", {"body", "meta"}, "Input should be a valid dictionary"},
            }));

  // Nested values come back as a list of Records, with quantity 0.1 kept as the decimal text 0.1.
  Record r = accepted(sale, R"({"items":[{"product_id":3,"quantity":0.1},{"product_id":4,"quantity":2}]})");
  ASSERT_EQ(r.records("items").size(), 2u);
  EXPECT_EQ(r.records("items")[0].decimal("quantity").to_string(), "0.1");
  EXPECT_EQ(r.records("items")[1].integer("product_id"), 4);
}

TEST(Validation, BodyFormsOtherThanAJsonObject) {
  struct Case {
    std::string body, content_type;
    Problem expected;
  };
  // An empty body and a JSON null both count as a missing body. A type that is not JSON makes even
  // an object unusable, while a +json type is read as JSON, so a string fails as not an object. A
  // byte that is not UTF-8 is a decode error at its character index, 6 after {"a":".
  const Case cases[] = {
      {"", "application/json", {"missing", {"body"}, "Field required"}},
      {"null", "application/json", {"missing", {"body"}, "Field required"}},
      {R"({"a":1})", "text/plain",
       {"model_attributes_type", {"body"}, "Input should be a valid dictionary or object to extract fields from"}},
      {"\"text\"", "application/vnd.api+json",
       {"model_attributes_type", {"body"}, "Input should be a valid dictionary or object to extract fields from"}},
      {"{\"a\":\"\xff\"}", "", {"json_invalid", {"body", 6}, "JSON decode error"}},
  };
  // One optional field of any kind, so only the body's form can cause a problem.
  const RecordSchema schema{"Anything", {any_field("a").optional()}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body + " as " + c.content_type);
    EXPECT_EQ(problems_of(schema, c.body, c.content_type), std::vector<Problem>{c.expected});
  }
  // Without a content type the body is read as JSON, as the framework does.
  EXPECT_TRUE(problems_of(schema, R"({"a":[1]})", "").empty());
}

TEST(Validation, QueryParametersAreCheckedFromText) {
  // from_date has no default, so a query that leaves it out must report it as missing.
  const RecordSchema query{"SalesQuery",
                           {int_field("limit").optional(50).ge("1"), bool_field("open").optional(),
                            date_field("from_date")}};
  std::vector<ValidationIssue> issues;
  // Parameters arrive as text and are converted as lax body values are, giving 5 and true.
  auto r = check_parameters(query, {{"limit", "5"}, {"open", "true"}, {"from_date", "2024-05-01"}}, "query", issues);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->integer("limit"), 5);
  EXPECT_EQ(r->optional_boolean("open"), true);

  issues.clear();
  // limit 0 is below ge 1, and from_date is absent.
  EXPECT_FALSE(check_parameters(query, {{"limit", "0"}}, "query", issues));
  // Problems come in the schema's field order, and each location starts with the section name
  // passed in, here query.
  ASSERT_EQ(issues.size(), 2u);
  EXPECT_EQ(issues[0].type, "greater_than_equal");
  EXPECT_EQ(issues[0].loc, json({"query", "limit"}));
  EXPECT_EQ(issues[1].type, "missing");
  EXPECT_EQ(issues[1].loc, json({"query", "from_date"}));
  // Unlike a missing body field, which echoes the whole object, a missing parameter has null as
  // its input.
  EXPECT_TRUE(issues[1].input.is_null());
}

TEST(Validation, LengthsCountCodePointsAndTrimmingUnicodeSpace) {
  // strip_whitespace trims the value before the length rules are applied.
  const RecordSchema schema{"Name", {string_field("name").min_length(1).max_length(3)},
                            RecordOptions{.strip_whitespace = true}};
  // The no-break space and the tab are trimmed, leaving año: 3 code points in 4 bytes, within
  // max_length 3.
  EXPECT_EQ(accepted(schema, "{\"name\":\"\xC2\xA0 año\\t\"}").string("name"), "año");
  // Three spaces trim to nothing, which fails min_length 1; note the singular word character in
  // the message.
  EXPECT_EQ(problems_of(schema, R"({"name":"   "})"),
            (std::vector<Problem>{{"string_too_short", {"body", "name"}, "String should have at least 1 character"}}));
}

}  // namespace
}  // namespace tikro::schemas
