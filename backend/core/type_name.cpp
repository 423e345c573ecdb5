/*
 * Turns an exception's mangled dynamic type name into a readable one with the ABI demangler,
 * keeping the mangled name when demangling fails.
 */
#include "backend/core/type_name.hpp"

#include <cxxabi.h>

#include <cstdlib>
#include <typeinfo>

namespace tikro::core {

std::string exception_type_name(const std::exception& error) {
  int status = 0;
  char* demangled = abi::__cxa_demangle(typeid(error).name(), nullptr, nullptr, &status);
  std::string name = status == 0 && demangled ? demangled : typeid(error).name();
  std::free(demangled);
  return name;
}

}  // namespace tikro::core
