#include "backend/database/placeholders.hpp"

#include "backend/core/ascii.hpp"

namespace tikro::db {
namespace {

bool identifier_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         static_cast<unsigned char>(c) >= 0x80;
}

// The end of the quoted text that starts at `i` with `quote`; a doubled quote
// stands for itself, and in E'...' text a backslash escapes the next byte.
std::size_t skip_quoted(std::string_view sql, std::size_t i, char quote, bool backslash_escapes) {
  for (++i; i < sql.size(); ++i) {
    if (backslash_escapes && sql[i] == '\\') {
      ++i;
    } else if (sql[i] == quote) {
      if (i + 1 < sql.size() && sql[i + 1] == quote) {
        ++i;
      } else {
        return i + 1;
      }
    }
  }
  return sql.size();
}

std::size_t skip_block_comment(std::string_view sql, std::size_t i) {
  int depth = 0;
  while (i < sql.size()) {
    if (sql.compare(i, 2, "/*") == 0) {
      ++depth;
      i += 2;
    } else if (sql.compare(i, 2, "*/") == 0) {
      i += 2;
      if (--depth == 0) return i;
    } else {
      ++i;
    }
  }
  return sql.size();
}

// `$tag$` at `i` (tag empty or an identifier not starting with a digit): the
// position after the closing tag, or npos when this is no dollar quote.
std::size_t skip_dollar_quoted(std::string_view sql, std::size_t i) {
  std::size_t j = i + 1;
  if (j < sql.size() && sql[j] >= '0' && sql[j] <= '9') return std::string_view::npos;
  while (j < sql.size() && identifier_char(sql[j]) && sql[j] != '$') ++j;
  if (j >= sql.size() || sql[j] != '$') return std::string_view::npos;
  const std::string_view tag = sql.substr(i, j - i + 1);
  const std::size_t close = sql.find(tag, j + 1);
  return close == std::string_view::npos ? sql.size() : close + tag.size();
}

std::size_t skip_spaces(std::string_view sql, std::size_t i) {
  while (i < sql.size() && (sql[i] == ' ' || sql[i] == '\t' || sql[i] == '\n' || sql[i] == '\r')) ++i;
  return i;
}

// Whether the keyword stands at `i` as a whole word; the position after it.
std::size_t keyword_at(std::string_view sql, std::size_t i, std::string_view word) {
  if (i + word.size() > sql.size()) return std::string_view::npos;
  if (core::ascii_upper(sql.substr(i, word.size())) != word) return std::string_view::npos;
  if (i + word.size() < sql.size() && identifier_char(sql[i + word.size()])) return std::string_view::npos;
  return i + word.size();
}

bool followed_by_null_test(std::string_view sql, std::size_t i) {
  std::size_t j = keyword_at(sql, skip_spaces(sql, i), "IS");
  if (j == std::string_view::npos) return false;
  j = skip_spaces(sql, j);
  if (std::size_t k = keyword_at(sql, j, "NOT"); k != std::string_view::npos) j = skip_spaces(sql, k);
  return keyword_at(sql, j, "NULL") != std::string_view::npos;
}

}  // namespace

NumberedSql number_placeholders(std::string_view sql) {
  NumberedSql out;
  out.sql.reserve(sql.size() + 16);
  std::size_t i = 0;
  while (i < sql.size()) {
    const char c = sql[i];
    std::size_t end = i + 1;
    if (c == '\'') {
      const bool escapes = i > 0 && (sql[i - 1] == 'E' || sql[i - 1] == 'e') && (i < 2 || !identifier_char(sql[i - 2]));
      end = skip_quoted(sql, i, '\'', escapes);
    } else if (c == '"') {
      end = skip_quoted(sql, i, '"', false);
    } else if (c == '-' && sql.compare(i, 2, "--") == 0) {
      end = sql.find('\n', i);
      end = end == std::string_view::npos ? sql.size() : end;
    } else if (c == '/' && sql.compare(i, 2, "/*") == 0) {
      end = skip_block_comment(sql, i);
    } else if (c == '$' && (i == 0 || !identifier_char(sql[i - 1]))) {
      if (std::size_t q = skip_dollar_quoted(sql, i); q != std::string_view::npos) end = q;
    } else if (c == '?') {
      const std::string number = "$" + std::to_string(++out.parameters);
      out.sql += followed_by_null_test(sql, i + 1) ? "CAST(" + number + " AS TEXT)" : number;
      i = end;
      continue;
    }
    out.sql.append(sql.substr(i, end - i));
    i = end;
  }
  return out;
}

}  // namespace tikro::db
