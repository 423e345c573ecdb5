/*
 * Parses KEY=VALUE text into name/value pairs in line order. parse_env_text splits the lines and
 * drops a leading UTF-8 byte order mark, blank and '#' lines, an "export " prefix, and lines with
 * no '=' or no name. parse_value then handles each value's quoting and trailing comment. Repeated
 * names stay as separate entries.
 */
#include "backend/core/env_file.hpp"

#include "backend/core/ascii.hpp"
#include "backend/core/read_file.hpp"

namespace tikro::core {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Spaces and tabs, and the CR of a line ended CRLF.

std::string unquote_double(std::string_view body) {
  std::string out;
  for (std::size_t i = 0; i < body.size(); ++i) {
    char c = body[i];
    if (c == '"') break;  // closing quote; anything after it is ignored
    if (c == '\\' && i + 1 < body.size()) {
      char next = body[++i];
      switch (next) {
        case 'n': out.push_back('\n'); break;
        case 't': out.push_back('\t'); break;
        case 'r': out.push_back('\r'); break;
        default: out.push_back(next); break;
      }
      continue;
    }
    out.push_back(c);
  }
  return out;
}

std::string parse_value(std::string_view raw) {
  raw = trim_ascii(raw);
  if (raw.starts_with('"')) return unquote_double(raw.substr(1));
  if (raw.starts_with('\'')) {
    raw.remove_prefix(1);
    return std::string(raw.substr(0, raw.find('\'')));
  }
  // The scan starts at index 1 and needs a blank before '#'. So "a#b" stays whole, a value
  // starting with '#' is kept, and "a #b" becomes "a".
  for (std::size_t i = 1; i < raw.size(); ++i) {
    if (raw[i] == '#' && is_blank(raw[i - 1])) {
      raw = raw.substr(0, i);
      break;
    }
  }
  return std::string(trim_ascii(raw));
}

}  // namespace

EnvEntries parse_env_text(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);  // byte order mark
  EnvEntries entries;
  while (!text.empty()) {
    auto end = text.find('\n');
    std::string_view line = trim_ascii(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.empty() || line.front() == '#') continue;
    if (line.starts_with("export ")) line = trim_ascii(line.substr(7));
    auto eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view name = trim_ascii(line.substr(0, eq));
    if (name.empty()) continue;
    // The line is split at the first '=', so a value may itself contain '='.
    entries.emplace_back(std::string(name), parse_value(line.substr(eq + 1)));
  }
  return entries;
}

EnvEntries read_env_file(const std::filesystem::path& file) {
  auto text = read_file(file);
  return text ? parse_env_text(*text) : EnvEntries{};
}

}  // namespace tikro::core
