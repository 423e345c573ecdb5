/*
 * Builds the query records for the owner's dashboard, per-store figures and reports. The allowed
 * period names are taken from the service's own period lists, so the records follow those lists. A
 * dashboard query Record is then turned into services::DashboardQuery.
 */
#include "backend/schemas/business_figures.hpp"

#include "backend/services/business_report.hpp"

namespace tikro::schemas {

namespace {

// Copies any range of string-like items into std::string, so a service's period list can feed
// enum_field, which takes a vector of strings.
std::vector<std::string> texts_of(auto&& values) {
  std::vector<std::string> out;
  for (const auto value : values) out.emplace_back(value);
  return out;
}

}  // namespace

const RecordSchema kDashboardQuery{"DashboardQuery",
                                   {int_field("store_id"),
                                    enum_field("period", texts_of(services::kDashboardPeriods)).optional("monthly"),
                                    int_field("ranking_limit").ge("1").le("50").optional(5),
                                    int_field("cash_register_id").nullable().optional(),
                                    int_field("operator_id").nullable().optional()}};

const RecordSchema kFiguresStoreQuery{"FiguresStoreQuery", {int_field("store_id")}};

const RecordSchema kReportQuery{"ReportQuery",
                                {int_field("store_id"),
                                 enum_field("period", texts_of(services::kReportPeriods)).optional("daily")}};

// store_id is not copied into the query. The narrowing of ranking_limit to int keeps the value,
// because the schema bounds it to 1 to 50.
services::DashboardQuery dashboard_query(const Record& record) {
  services::DashboardQuery query;
  query.period = record.string("period");
  query.ranking_limit = static_cast<int>(record.integer("ranking_limit"));
  query.cash_register_id = record.optional_integer("cash_register_id");
  query.operator_id = record.optional_integer("operator_id");
  return query;
}

}  // namespace tikro::schemas
