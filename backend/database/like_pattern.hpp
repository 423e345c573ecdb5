#pragma once
// LIKE patterns built from text people type. The pattern characters of the
// text ('%', '_' and the escape '\' itself) are escaped, so the text matches
// only itself; statements that use such a pattern say ESCAPE '\' (the same
// on both engines).
#include <string>
#include <string_view>

namespace tikro::db {

// "%text%" with the text's own pattern characters escaped by '\'.
std::string like_contains_pattern(std::string_view text);

}  // namespace tikro::db
