#pragma once
// The readable name of an exception's dynamic type, for messages that say
// what kind of failure happened without its text.
#include <exception>
#include <string>

namespace tikro::core {

// The demangled type name, e.g. "std::filesystem::__cxx11::filesystem_error".
std::string exception_type_name(const std::exception& error);

}  // namespace tikro::core
