#pragma once
// Values written as text in tests: decimals ("12.50") and dates
// ("2026-05-28"), which must be valid.
#include "backend/core/clock.hpp"
#include "backend/core/decimal.hpp"

namespace tikro::testing {

inline core::Decimal d(const char* text) { return core::Decimal::from_string(text); }
inline core::Date date(const char* text) { return *core::parse_date(text); }

}  // namespace tikro::testing
