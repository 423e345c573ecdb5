#pragma once
// Request and response records of the cash register API.
#include <nlohmann/json.hpp>

#include "backend/schemas/validation.hpp"
#include "backend/services/cash_service.hpp"

namespace tikro::schemas {

// CashOpenRequest: store_id, user_id (integers), name (text, default
// "Caja principal", ignored), opening_amount (decimal >= 0, at most 2
// decimals, within the column), observations (text or null).
extern const RecordSchema kCashOpenRequest;
// CashMovementCreate: store_id, cash_register_id, user_id (integers),
// movement_type ("ingreso" or "salida"), reason (2 to 120 characters),
// amount (decimal > 0, at most 2 decimals), observation (text or null).
extern const RecordSchema kCashMovementCreate;
// CashCloseRequest: counted_total (decimal >= 0, at most 2 decimals),
// base_leave_amount (the same, default 0), counted_breakdown (list of
// CashDenominationCount: type, value >= 0 with at most 2 decimals,
// quantity >= 0, label; default empty).
extern const RecordSchema kCashCloseRequest;
// Query of the status and the closings list: store_id (required), user_id.
extern const RecordSchema kCashStoreQuery;

services::CashOpen cash_open(const Record& record);
services::CashMovementCreate cash_movement_create(const Record& record);
services::CashClose cash_close(const Record& record);

// Response records: decimals as text at scale 2, times as ISO text.
nlohmann::json cash_register_read(const services::CashRegister& cash_register);
nlohmann::json cash_movement_read(const services::CashMovement& movement);
nlohmann::json cash_status_read(const services::CashStatus& status);
nlohmann::json cash_closure_read(const services::CashClosure& closure);
// The closing summary, hand-built: amounts as JSON numbers.
nlohmann::json cash_summary_read(const services::CashSummary& summary);

}  // namespace tikro::schemas
