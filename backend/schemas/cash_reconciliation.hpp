#pragma once
// Request and response records of the cashiers' counts under /api/cash.
#include <nlohmann/json.hpp>

#include "backend/schemas/validation.hpp"
#include "backend/services/cash_reconciliation.hpp"

namespace tikro::schemas {

// Query of the users to count: store_id (required).
extern const RecordSchema kCashReconciliationUsersQuery;
// Query of the preview: store_id and user_id (both required).
extern const RecordSchema kCashReconciliationPreviewQuery;
// CashReconciliationCreate: store_id, cash_register_id, user_id (integers),
// performed_by_id (integer, optional and ignored: the counter is always the
// caller), counted_cash (decimal >= 0, at most 2 decimals), notes (text or
// null).
extern const RecordSchema kCashReconciliationCreate;

services::CashReconciliationCreate cash_reconciliation_create(const Record& record);

// Response records: decimals as text at scale 2, times as ISO text.
nlohmann::json cash_reconciliation_user_read(const services::CashReconciliationUser& user);
nlohmann::json cash_reconciliation_preview_read(const services::CashReconciliationPreview& preview);
nlohmann::json cash_reconciliation_read(const services::CashReconciliation& reconciliation);

}  // namespace tikro::schemas
