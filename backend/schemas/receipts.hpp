#pragma once
// Request records of the receipt pages.
#include "backend/schemas/validation.hpp"

namespace tikro::schemas {

// Query of the printable page: `autoprint` (boolean, default false).
extern const RecordSchema kReceiptPageQuery;

}  // namespace tikro::schemas
