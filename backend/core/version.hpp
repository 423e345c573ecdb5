#pragma once
// The program version, compared by the updater with the versions it finds.

namespace tikro::core {

inline constexpr const char* kProgramVersion = "0.1.1011";

}  // namespace tikro::core
