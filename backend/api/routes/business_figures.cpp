// The owner's figures and reports under /api/business: dashboard, alerts,
// customer analysis, audit view, the accounting CSV and the PDF report.
// All are read-only and, by their path segments, for the store's
// administrator of the store named in the query (business_access.hpp).
#include "backend/api/routes/business_access.hpp"
#include "backend/api/routes/routes.hpp"
#include "backend/schemas/business_figures.hpp"
#include "backend/services/business_figures.hpp"
#include "backend/services/business_report.hpp"

namespace tikro::api {

// Service error codes of these routes and their HTTP statuses: none yet
// (every refusal comes from the access rule).
const ErrorStatusTable kBusinessFiguresErrors{};

namespace {

services::BusinessFigures figures_of(RequestContext& ctx) {
  const CurrentUser caller = business_caller(ctx, true);
  return services::BusinessFigures(ctx.db(), own_store(caller));
}

}  // namespace

void register_business_figures_routes(Router& router) {
  auto business = business_group(router, kBusinessFiguresErrors);
  business.get(
      "/dashboard",
      [](RequestContext& ctx) {
        return HttpResponse::json(figures_of(ctx).dashboard(dashboard_query(ctx.query())));
      },
      {.query = &kDashboardQuery});
  business.get(
      "/alerts", [](RequestContext& ctx) { return HttpResponse::json(figures_of(ctx).alerts()); },
      {.query = &kFiguresStoreQuery});
  business.get(
      "/customers-analysis",
      [](RequestContext& ctx) { return HttpResponse::json(figures_of(ctx).customers_analysis()); },
      {.query = &kFiguresStoreQuery});
  business.get(
      "/audit", [](RequestContext& ctx) { return HttpResponse::json(figures_of(ctx).audit()); },
      {.query = &kFiguresStoreQuery});
  business.get(
      "/export.csv",
      [](RequestContext& ctx) {
        const CurrentUser caller = business_caller(ctx, true);
        HttpResponse response = HttpResponse::text(services::accounting_csv(ctx.db(), own_store(caller)), 200, "text/csv");
        response.set_header("Content-Disposition",
                            "attachment; filename=" + std::string(services::kAccountingCsvFileName));
        return response;
      },
      {.query = &kFiguresStoreQuery});
  business.get(
      "/report.pdf",
      [](RequestContext& ctx) {
        const CurrentUser caller = business_caller(ctx, true);
        const std::string period = ctx.query().string("period");
        HttpResponse response = HttpResponse::text(
            services::financial_report_pdf(ctx.db(), own_store(caller), period), 200, "application/pdf");
        response.set_header("Content-Disposition", "attachment; filename=" + services::financial_report_file_name(period));
        return response;
      },
      {.query = &kReportQuery});
}

}  // namespace tikro::api
