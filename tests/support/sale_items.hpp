#pragma once
// A line of a sale request as the counter sends it.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "backend/services/sales_service.hpp"
#include "tests/support/literals.hpp"

namespace tikro::testing {

inline services::SaleItemCreate sale_item(std::optional<std::int64_t> product, const char* quantity, const char* price,
                                          std::optional<std::string> unit = std::nullopt,
                                          const char* discount = "0") {
  return {product, std::nullopt, d(quantity), std::move(unit), d(price), d(discount)};
}

}  // namespace tikro::testing
