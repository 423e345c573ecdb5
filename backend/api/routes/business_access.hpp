#pragma once
// Who may use the business routes (everything under /api/business: the
// suppliers, expenses and payables, the goals, losses and reminders, the
// owner's figures and the reports). Checked in this order:
//
//   1. a signed-in `store_admin` or `operator`      -> else 401 / 403 "Insufficient role"
//   2. a request whose path ends in one of the owner's segments
//      ("export.csv", "report.pdf", "customers-analysis", "audit", "goals",
//      "alerts", "expenses", "payables", "dashboard") needs `store_admin`
//                                                   -> else 403 "Insufficient role"
//   3. a `store_id` in the query or the body is the caller's own store
//                                                   -> else 403 "store_not_authorized"
//   4. then the route's own role rule (an `admins` route needs `store_admin`).
//
// Steps 1 to 4 run before the body is read (step 3 on the query's text); the
// handler identifies its caller again with business_caller inside its
// transaction, which repeats every step with the query's and body's records.
#include <string_view>

#include "backend/api/caller.hpp"
#include "backend/api/router.hpp"

namespace tikro::api {

// Whether a path's last segment is one that only the store's administrator
// may reach.
bool business_owner_segment(std::string_view path);

// Steps 1 to 3 as an access rule: the group rule of every business route.
AccessRule business_access();
// Steps 1 to 4 as an access rule for a route that only `store_admin` may use.
AccessRule business_admin_access();

// The caller of a business route, steps 1 to 3 (and 4 with `admin_only`),
// inside the handler's own session.
CurrentUser business_caller(RequestContext& ctx, bool admin_only = false);

// The group "/api/business" with `errors` and the business access rule; each
// file of business routes opens its own group with its own table.
RouteGroup business_group(Router& router, const ErrorStatusTable& errors);

}  // namespace tikro::api
