#pragma once
// Dates and date-times in request bodies, read as the standard 422 answer
// words their problems.
#include <optional>
#include <string>
#include <string_view>

namespace tikro::schemas {

// Why the start of `text` is not a date "YYYY-MM-DD" of the clock's
// calendar; nothing when it is one.
std::optional<std::string> date_text_problem(std::string_view text);

struct DateTimeText {
  std::string text;    // normalised ISO text
  std::string reason;  // why it is not a date-time, when text is empty
};

// "YYYY-MM-DD", or that followed by 'T'/'t'/' ' and "HH:MM[:SS[.f{1,6}]]" and
// an optional zone "Z", "+HH:MM" or "+HHMM", as normalised ISO text
// ("YYYY-MM-DDTHH:MM:SS[.ffffff][+HH:MM]").
DateTimeText read_datetime_text(std::string_view text);

}  // namespace tikro::schemas
