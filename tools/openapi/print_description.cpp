// Prints the API's description (backend/api/openapi.hpp) as JSON, for the
// screens' generated types and the checks under tools/openapi.
#include <iostream>

#include "backend/api/openapi.hpp"

int main() {
  std::cout << tikro::api::openapi_description().dump(2) << '\n';
  return 0;
}
