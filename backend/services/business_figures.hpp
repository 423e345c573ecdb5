#pragma once
// The owner's figures, read-only: the dashboard of a period, the current
// alerts, the customers' debt ageing and the audit view with readable labels.
//
// Time base: stored timestamps are UTC; expense, loss and due dates are local
// calendar dates; supplier visits are local wall-clock times. Period bounds
// are local midnights turned into UTC before they meet a stored timestamp,
// and every label or day count taken from a timestamp is computed on its
// local time. Money is summed exactly (integer cents in SQL, Decimal in C++).
//
// The answers are hand-built JSON: decimals as JSON numbers (marked with
// core::json_number, written by core::dump_json), dates as ISO text.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "backend/core/clock.hpp"
#include "backend/database/session.hpp"

namespace tikro::services {

inline constexpr std::string_view kDashboardPeriods[] = {"daily",  "yesterday", "weekly",         "7days",
                                                         "30days", "monthly",   "previous_month", "annual"};

// A period as local dates [start, end).
struct PeriodWindow {
  core::Date start;
  core::Date end;
};
// The window of a dashboard period around the local date `today`; throws
// std::invalid_argument for a period not in kDashboardPeriods.
PeriodWindow period_window(std::string_view period, core::Date today);
// The label of a sales-report row for a local date: "2025-S07" for
// "weekly" (weeks from Monday; days before the year's first Monday are week
// 00), "2025-02" for "monthly", "2025" for "annual", else "2025-02-14".
std::string sales_report_label(std::string_view period, core::Date local_date);

struct DashboardQuery {
  std::string period = "monthly";
  int ranking_limit = 5;
  std::optional<std::int64_t> cash_register_id;  // 0 counts as none
  std::optional<std::int64_t> operator_id;       // 0 counts as none
};

class BusinessFigures {
 public:
  BusinessFigures(db::Session& session, std::int64_t store_id) : session_(session), store_id_(store_id) {}

  nlohmann::json dashboard(const DashboardQuery& query);
  // {type, title, message} in the fixed order of their types.
  nlohmann::json alerts();
  // The store's customers by total spent, with their debt's age.
  nlohmann::json customers_analysis();
  // The store's 200 latest audit records with user_name and entity_label.
  nlohmann::json audit();

 private:
  db::Session& session_;
  std::int64_t store_id_;
};

}  // namespace tikro::services
