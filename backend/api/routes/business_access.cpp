#include "backend/api/routes/business_access.hpp"

#include <array>
#include <charconv>
#include <string>

#include "backend/services/store_access.hpp"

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
  const HttpRequest& request = ctx.request();
  // Steps 1 to 3: the owner's segments need the administrator; the store the
  // records name must be the caller's.
  CurrentUser caller = business_owner_segment(request.path) ? require_roles(ctx, {kStoreAdminRole})
                                                            : require_roles(ctx, {kStoreAdminRole, kOperatorRole});
  // Before the body is read the query has no record yet: its store_id is
  // checked from the text (a malformed one is the records' 422 later).
  if (ctx.admission()) {
    if (auto named = request.query_value("store_id")) {
      std::int64_t store = 0;
      const char* end = named->data() + named->size();
      const auto [at, failure] = std::from_chars(named->data(), end, store);
      if (failure == std::errc() && at == end && (!caller.store_id || store != *caller.store_id)) {
        throw HttpError(403, std::string(services::kStoreNotAuthorizedCode));
      }
    }
  }
  // Step 4: the route's own rule.
  if (admin_only && !caller.has_role(kStoreAdminRole)) return require_roles(ctx, {kStoreAdminRole});
  return caller;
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
