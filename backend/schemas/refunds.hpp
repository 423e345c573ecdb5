#pragma once
// Request and response records of a sale's refund.
#include <nlohmann/json.hpp>

#include "backend/schemas/validation.hpp"
#include "backend/services/refunds.hpp"

namespace tikro::schemas {

// SaleRefundCreate: reason (3 to 240 characters), detail_ids (list of
// integers or null; default null), admin_code (exactly 8 characters).
extern const RecordSchema kSaleRefundCreate;

services::SaleRefundCreate sale_refund_create(const Record& record);

// {"id", "sale_id", "amount" (decimal text), "status" (the sale's new state)}.
nlohmann::json sale_refund_read(const services::SaleRefundResult& refund);

}  // namespace tikro::schemas
