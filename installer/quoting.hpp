#pragma once
// Paths written into files that other programs read as commands: a POSIX
// shell script and the Exec line of a desktop entry. Neither accepts a
// control character; the installer refuses such paths before writing.
#include <string>
#include <string_view>
#include <vector>

namespace tikro::installer {

// One shell word: the text in single quotes, each ' written as '\''.
std::string shell_quoted(std::string_view text);

// The value of a desktop entry's Exec key for these arguments: each argument
// with a reserved character in double quotes (", `, $ and \ escaped by a
// backslash), "%" doubled, and then every backslash doubled as the entry's
// string type asks.
std::string desktop_exec_value(const std::vector<std::string>& arguments);

// A value of another key of a desktop entry (Name, Icon, Path): backslashes
// doubled.
std::string desktop_string_value(std::string_view text);

}  // namespace tikro::installer
