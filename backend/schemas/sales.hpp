#pragma once
// Request and response records of the sales API. Declared responses send
// decimals as text at their column's scale; the history sends JSON numbers.
#include <nlohmann/json.hpp>

#include "backend/schemas/validation.hpp"
#include "backend/services/sales_service.hpp"

namespace tikro::schemas {

// SaleCreate with its SaleItemCreate and CashReceivedDenomination records.
extern const RecordSchema kSaleCreate;
// Queries: store_id optional (list); store_id required, user_id optional (history).
extern const RecordSchema kSaleListQuery;
extern const RecordSchema kSaleHistoryQuery;

services::SaleCreate sale_create(const Record& record);

// SaleRead with its SaleDetailRead lines.
nlohmann::json sale_read(const services::Sale& sale);
// The history object (amounts as JSON numbers).
nlohmann::json sale_history_read(const services::Sale& sale);

}  // namespace tikro::schemas
