#pragma once
// Positional `?` placeholders turned into PostgreSQL's numbered `$1`, `$2`,
// ... A `?` inside quoted text ('...', E'...', "...", $tag$...$tag$) or a
// comment (-- to the end of the line, /* ... */, nested) is left as it is.
// A placeholder followed by IS [NOT] NULL is written CAST($n AS TEXT): the
// server could not tell its type otherwise, and the test does not depend on
// it. (PostgreSQL's `?` operators of jsonb are therefore not available;
// jsonb_exists() does the same.)
#include <cstddef>
#include <string>
#include <string_view>

namespace tikro::db {

struct NumberedSql {
  std::string sql;
  std::size_t parameters = 0;
};

NumberedSql number_placeholders(std::string_view sql);

}  // namespace tikro::db
