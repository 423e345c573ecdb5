#pragma once
// Query records of the owner's figures and reports under /api/business.
#include "backend/schemas/validation.hpp"
#include "backend/services/business_figures.hpp"

namespace tikro::schemas {

// store_id (required); period one of the eight (default "monthly");
// ranking_limit 1 to 50 (default 5); cash_register_id, operator_id.
extern const RecordSchema kDashboardQuery;
// store_id (required).
extern const RecordSchema kFiguresStoreQuery;
// store_id (required); period "daily", "weekly" or "monthly" (default "daily").
extern const RecordSchema kReportQuery;

services::DashboardQuery dashboard_query(const Record& record);

}  // namespace tikro::schemas
