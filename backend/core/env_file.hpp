#pragma once
// Reading of ".env" files (development runs): one KEY=VALUE per line, UTF-8.
// Blank lines and lines starting with '#' are skipped; an "export " prefix is
// allowed. A value in double quotes may use \n, \t, \" and \\; a value in
// single quotes is taken literally; an unquoted value ends at " #" (a comment)
// and loses surrounding blanks. Values span one line only.
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tikro::core {

using EnvEntries = std::vector<std::pair<std::string, std::string>>;

// Entries in file order; names as written. A missing or unreadable file gives
// no entries.
EnvEntries parse_env_text(std::string_view text);
EnvEntries read_env_file(const std::filesystem::path& file);

}  // namespace tikro::core
