#pragma once
// The names of the two roles the seed keeps. Code that checks a role names it
// through these.
#include <string_view>

namespace tikro::models {

inline constexpr std::string_view kStoreAdminRole = "store_admin";
inline constexpr std::string_view kOperatorRole = "operator";

}  // namespace tikro::models
