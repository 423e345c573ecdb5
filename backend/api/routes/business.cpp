// Routes under /api/business: suppliers and their visits, expenses and
// their missions, payables and their payments, the business profile and the
// automatic discount rule, goals, losses and reminders with their missions.
// Every route passes the business access rule (business_access.hpp); the
// administrator-only ones also carry business_admin_access.
#include "backend/api/routes/business_access.hpp"
#include "backend/api/routes/routes.hpp"
#include "backend/schemas/business.hpp"
#include "backend/services/business_settings.hpp"
#include "backend/services/expense_service.hpp"
#include "backend/services/goals_service.hpp"
#include "backend/services/inventory_service.hpp"
#include "backend/services/reminder_service.hpp"
#include "backend/services/stock_rules.hpp"
#include "backend/services/supplier_service.hpp"

namespace tikro::api {

// Service error codes of this prefix and their HTTP statuses.
const ErrorStatusTable kBusinessErrors{
    {std::string(services::kSupplierNotFound), 404},
    {std::string(services::kVisitNotInFuture), 400},
    {std::string(services::kPayableNotFound), 404},
    {std::string(services::kPaymentOverPending), 400},
    {std::string(services::kStoreUserNotFound), 400},
    {std::string(services::kExpenseNotFound), 404},
    {std::string(services::kPaidExpenseFrozen), 400},
    {std::string(services::kInvalidDiscountType), 400},
    {std::string(services::kDiscountPercentageOver100), 400},
    {std::string(services::kDiscountOverMinimumTotal), 400},
    {std::string(services::kLossOverStock), 400},
    // A product named in the body, as everywhere in the API.
    {std::string(services::kProductNotFoundCode), 400},
    {std::string(services::kInvalidStockQuantity), 400},
    {std::string(services::kUnitQuantityMustBeInteger), 400},
    {std::string(services::kReminderNotFound), 404},
};

namespace {

// Maps each row through read into a JSON array, keeping the rows' order; handlers pass either a
// read function or a lambda that fixes the read function's second argument.
template <class Read, class Rows>
nlohmann::json rows_read(const Rows& rows, Read read) {
  // Started as an explicit array so that a service returning no rows answers [] rather than null.
  nlohmann::json list = nlohmann::json::array();
  for (const auto& row : rows) list.push_back(read(row));
  return list;
}

// The caller's store, after the access rule (with the body) and the route's
// own role rule.
struct BusinessCall {
  // The user that business_caller returned after every access step passed.
  CurrentUser caller;
  // The store that own_store derives from that caller, not one named in the query or the body.
  std::int64_t store_id;
};

// Runs business_caller inside the handler, so the access steps the route's rules already checked
// run again, with step 4 added when admin_only is set; any refusal throws before a service is
// built.
BusinessCall business_call(RequestContext& ctx, bool admin_only) {
  CurrentUser caller = business_caller(ctx, admin_only);
  const std::int64_t store = own_store(caller);
  // The store is taken on the line above, before the caller is moved into the result.
  return {std::move(caller), store};
}

// Only the store id reaches SupplierService; the caller serves the checks and is then dropped.
services::SupplierService suppliers_of(RequestContext& ctx, bool admin_only) {
  return services::SupplierService(ctx.db(), business_call(ctx, admin_only).store_id);
}

// Unlike the supplier service, the expense service also receives the caller's id.
services::ExpenseService expenses_of(RequestContext& ctx, bool admin_only) {
  auto call = business_call(ctx, admin_only);
  return services::ExpenseService(ctx.db(), call.store_id, call.caller.id);
}

// Always admin_only, since every goals and losses route below carries the admins rule.
services::GoalsService goals_of(RequestContext& ctx) {
  auto call = business_call(ctx, true);
  return services::GoalsService(ctx.db(), call.store_id, call.caller.id);
}

// Store-scoped like suppliers_of; the reminder service gets no caller id.
services::ReminderService reminders_of(RequestContext& ctx, bool admin_only) {
  return services::ReminderService(ctx.db(), business_call(ctx, admin_only).store_id);
}

// Store-scoped; both the profile routes and the discount rule routes use it.
services::BusinessSettingsService settings_of(RequestContext& ctx, bool admin_only) {
  return services::BusinessSettingsService(ctx.db(), business_call(ctx, admin_only).store_id);
}

// Names for the admin_only argument: kStaff lets an operator through unless the path's last
// segment is an owner segment, and kAdmin always needs store_admin.
constexpr bool kStaff = false;
constexpr bool kAdmin = true;

}  // namespace

// Every route shares the group's business access rule; the admin routes add the admins rule, and
// their handlers pass kAdmin so the handler's own check matches it.
void register_business_routes(Router& router) {
  auto routes = business_group(router, kBusinessErrors);
  const AccessRule admins = business_admin_access();
  // One query schema, shared by every route here except expense completion, which has its own.
  const RecordSchema* store_query = &kBusinessStoreQuery;

  // ---- Suppliers and their visits ------------------------------------------------
  routes.get(
      "/suppliers",
      [](RequestContext& ctx) {
        // Staff may list suppliers, because the last segment, suppliers, is not an owner segment.
        return HttpResponse::json(rows_read(suppliers_of(ctx, kStaff).list_suppliers(), supplier_read));
      },
      {.query = store_query});
  routes.post(
      "/suppliers",
      [](RequestContext& ctx) {
        // The admin check in suppliers_of and the body conversion both happen before
        // create_supplier runs; the new row is returned through supplier_read.
        return HttpResponse::json(supplier_read(suppliers_of(ctx, kAdmin).create_supplier(supplier_create(ctx.body()))));
      },
      {.body = &kSupplierCreate, .query = store_query, .access = admins});
  routes.get(
      "/supplier-visits",
      [](RequestContext& ctx) {
        // The visit list passes true to supplier_visit_read, while a newly scheduled visit passes
        // false; what the flag changes lies in supplier_visit_read.
        return HttpResponse::json(rows_read(suppliers_of(ctx, kStaff).list_visits(), [](const auto& visit) {
          return supplier_visit_read(visit, true);
        }));
      },
      {.query = store_query});
  routes.post(
      "/supplier-visits",
      [](RequestContext& ctx) {
        return HttpResponse::json(supplier_visit_read(
            suppliers_of(ctx, kAdmin).schedule_visit(supplier_visit_create(ctx.body())), false));
      },
      {.body = &kSupplierVisitCreate, .query = store_query, .access = admins});

  // ---- Expenses ------------------------------------------------------------------
  routes.get(
      "/expenses",
      [](RequestContext& ctx) { return HttpResponse::json(rows_read(expenses_of(ctx, kAdmin).list(), expense_read)); },
      {.query = store_query, .access = admins});
  // Listing and creating expenses are admin-only twice over: the path ends in expenses, an owner
  // segment, and the route carries the admins rule.
  routes.post(
      "/expenses",
      [](RequestContext& ctx) {
        return HttpResponse::json(expense_read(expenses_of(ctx, kAdmin).create(expense_create(ctx.body()))));
      },
      {.body = &kExpenseCreate, .query = store_query, .access = admins});
  // The expense id is taken as an integer from the {expense_id:int} path segment, and the changed
  // fields come from the expense_update record.
  routes.patch(
      "/expenses/{expense_id:int}",
      [](RequestContext& ctx) {
        return HttpResponse::json(expense_read(
            expenses_of(ctx, kAdmin).update(ctx.path().integer("expense_id"), expense_update(ctx.body()))));
      },
      {.body = &kExpenseUpdate, .query = store_query, .access = admins});
  // Open to operators because the last segment is missions, not an owner segment, even though the
  // /expenses list itself is owner-only.
  routes.get(
      "/expenses/missions",
      [](RequestContext& ctx) {
        return HttpResponse::json(rows_read(expenses_of(ctx, kStaff).missions(), expense_read));
      },
      {.query = store_query});
  // Staff may complete an expense, since the last segment is complete; the route uses its own
  // query schema, passes an optional user_id to the service and is marked idempotent.
  routes.post(
      "/expenses/{expense_id:int}/complete",
      [](RequestContext& ctx) {
        return HttpResponse::json(expense_read(expenses_of(ctx, kStaff).complete(
            ctx.path().integer("expense_id"), ctx.query().optional_integer("user_id"))));
      },
      {.query = &kExpenseCompleteQuery, .idempotent = true});
  // The last segment here is the numeric id, not an owner segment, so only the admins rule and
  // kAdmin require the administrator; the removed expense is returned.
  routes.del(
      "/expenses/{expense_id:int}",
      [](RequestContext& ctx) {
        return HttpResponse::json(expense_read(expenses_of(ctx, kAdmin).remove(ctx.path().integer("expense_id"))));
      },
      {.query = store_query, .access = admins});

  // ---- Payables ------------------------------------------------------------------
  routes.get(
      "/payables",
      [](RequestContext& ctx) {
        // Payable lists pass true to payable_read, and a newly created payable passes false, the
        // same split as for supplier visits.
        return HttpResponse::json(rows_read(suppliers_of(ctx, kAdmin).list_payables(), [](const auto& payable) {
          return payable_read(payable, true);
        }));
      },
      {.query = store_query, .access = admins});
  routes.post(
      "/payables",
      [](RequestContext& ctx) {
        return HttpResponse::json(
            payable_read(suppliers_of(ctx, kAdmin).create_payable(payable_create(ctx.body())), false));
      },
      {.body = &kPayableCreate, .query = store_query, .access = admins});
  // The last segment, payments, is not an owner segment, so kAdmin and the admins rule are what
  // keep this route to administrators; it answers with payment_result_read rather than with a
  // payable.
  routes.post(
      "/payables/{payable_id:int}/payments",
      [](RequestContext& ctx) {
        return HttpResponse::json(payment_result_read(
            suppliers_of(ctx, kAdmin).pay(ctx.path().integer("payable_id"), payment_create(ctx.body()))));
      },
      {.body = &kPaymentCreate, .query = store_query, .access = admins, .idempotent = true});

  // ---- The business profile and the discount rule ----------------------------------
  routes.get(
      "/business-profile",
      [](RequestContext& ctx) { return HttpResponse::json(business_profile_read(settings_of(ctx, kStaff).profile())); },
      {.query = store_query});
  // Saving the profile is admin-only, while reading it with the GET above is open to staff.
  routes.put(
      "/business-profile",
      [](RequestContext& ctx) {
        return HttpResponse::json(
            business_profile_read(settings_of(ctx, kAdmin).save_profile(business_profile_update(ctx.body()))));
      },
      {.body = &kBusinessProfileUpdate, .query = store_query, .access = admins});
  // The service's discount rule is sent as it is, without a read function.
  routes.get(
      "/sale-discount-rule",
      [](RequestContext& ctx) { return HttpResponse::json(settings_of(ctx, kStaff).discount_rule()); },
      {.query = store_query});
  routes.put(
      "/sale-discount-rule",
      [](RequestContext& ctx) {
        // The caller first: a refused caller learns nothing of the body's problems.
        auto settings = settings_of(ctx, kAdmin);
        return HttpResponse::json(settings.save_discount_rule(sale_discount_rule_input(ctx.body())));
      },
      {.body = &kSaleDiscountRuleUpdate, .query = store_query, .access = admins});

  // ---- Goals and losses ------------------------------------------------------------
  routes.put(
      "/goals",
      [](RequestContext& ctx) {
        // The goal's two fields are read straight from the body record, period_month as text and
        // target_amount as a decimal, with no conversion function in between.
        return HttpResponse::json(goal_read(
            goals_of(ctx).save_goal(ctx.body().string("period_month"), ctx.body().decimal("target_amount"))));
      },
      {.body = &kGoalCreate, .query = store_query, .access = admins});
  // The last segment, losses, is not an owner segment, so the admins rule and the admin check in
  // goals_of are what keep operators out.
  routes.get(
      "/losses",
      [](RequestContext& ctx) { return HttpResponse::json(rows_read(goals_of(ctx).list_losses(), loss_read)); },
      {.query = store_query, .access = admins});
  // Recording a loss is marked idempotent, unlike the goal save above.
  routes.post(
      "/losses",
      [](RequestContext& ctx) {
        return HttpResponse::json(loss_read(goals_of(ctx).record_loss(loss_create(ctx.body()))));
      },
      {.body = &kLossCreate, .query = store_query, .access = admins, .idempotent = true});

  // ---- Reminders -------------------------------------------------------------------
  routes.get(
      "/reminders",
      [](RequestContext& ctx) {
        // Staff may see pending reminders and reminder missions; creating and deleting reminders
        // need the administrator.
        return HttpResponse::json(rows_read(reminders_of(ctx, kStaff).list_pending(), reminder_read));
      },
      {.query = store_query});
  routes.get(
      "/reminders/missions",
      [](RequestContext& ctx) {
        return HttpResponse::json(rows_read(reminders_of(ctx, kStaff).missions(), reminder_read));
      },
      {.query = store_query});
  routes.post(
      "/reminders",
      [](RequestContext& ctx) {
        return HttpResponse::json(reminder_read(reminders_of(ctx, kAdmin).create(reminder_create(ctx.body()))));
      },
      {.body = &kReminderCreate, .query = store_query, .access = admins});
  routes.post(
      "/reminders/{reminder_id:int}/complete",
      [](RequestContext& ctx) {
        // Completion is open to staff and, unlike expense completion, carries no idempotent flag
        // and uses the shared store query.
        return HttpResponse::json(reminder_read(reminders_of(ctx, kStaff).complete(ctx.path().integer("reminder_id"))));
      },
      {.query = store_query});
  routes.del(
      "/reminders/{reminder_id:int}",
      [](RequestContext& ctx) {
        // Deletion answers with the removed reminder.
        return HttpResponse::json(reminder_read(reminders_of(ctx, kAdmin).remove(ctx.path().integer("reminder_id"))));
      },
      {.query = store_query, .access = admins});
}

}  // namespace tikro::api
