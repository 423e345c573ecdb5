#pragma once
// The owner's two downloadable reports: the accounting CSV (every sale as
// income, newest first, then every paid expense as outgoing, latest date
// first) and the one-page PDF financial summary of today, this week or this
// month, written by core::pdf_document.
#include <cstdint>
#include <string>
#include <string_view>

#include "backend/database/session.hpp"

namespace tikro::services {

inline constexpr std::string_view kReportPeriods[] = {"daily", "weekly", "monthly"};
inline constexpr std::string_view kAccountingCsvFileName = "reporte-contable-tikro.csv";

// "fecha,tipo,concepto,valor" then the rows; CR LF after every row; a field
// is quoted only when it holds a comma, a quote or a line break.
std::string accounting_csv(db::Session& session, std::int64_t store_id);
// The PDF of the period ("daily", "weekly" or "monthly"; any other throws
// std::invalid_argument).
std::string financial_report_pdf(db::Session& session, std::int64_t store_id, std::string_view period);
// "reporte-{period}-tikro-brio.pdf".
std::string financial_report_file_name(std::string_view period);

}  // namespace tikro::services
