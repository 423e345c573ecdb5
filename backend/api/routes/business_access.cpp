#include "backend/api/routes/business_access.hpp"

#include <array>

namespace tikro::api {

namespace {

constexpr std::array<std::string_view, 9> kOwnerSegments{
    "export.csv", "report.pdf", "customers-analysis", "audit", "goals", "alerts", "expenses", "payables", "dashboard"};

}  // namespace

bool business_owner_segment(std::string_view path) {
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  const auto slash = path.rfind('/');
  const auto last = slash == std::string_view::npos ? path : path.substr(slash + 1);
  for (const auto segment : kOwnerSegments)
    if (segment == last) return true;
  return false;
}

CurrentUser business_caller(RequestContext& ctx, bool admin_only) {
  if (admin_only || business_owner_segment(ctx.request().path)) return require_roles(ctx, {kStoreAdminRole});
  return require_roles(ctx, {kStoreAdminRole, kOperatorRole});
}

AccessRule business_access() {
  return [](RequestContext& ctx) { business_caller(ctx); };
}

AccessRule business_admin_access() {
  return [](RequestContext& ctx) { business_caller(ctx, true); };
}

RouteGroup business_group(Router& router, const ErrorStatusTable& errors) {
  return router.group("/api/business", errors, business_access());
}

}  // namespace tikro::api
