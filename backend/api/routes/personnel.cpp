// Routes under /api/personnel: the store's staff and their shifts, for the
// store administrator; operators may read their own shifts.
#include "backend/api/caller.hpp"
#include "backend/api/routes/routes.hpp"
#include "backend/schemas/personnel.hpp"
#include "backend/services/auth_service.hpp"
#include "backend/services/personnel_service.hpp"
#include "backend/services/shift_plan_service.hpp"

namespace tikro::api {

// Service error codes of this prefix and their HTTP statuses.
const ErrorStatusTable kPersonnelErrors{
    {std::string(services::kUserNotFound), 404},
    {std::string(services::kCannotCreateAdmin), 403},
    {std::string(services::kUsernameAlreadyExists), 400},
    {std::string(services::kRoleNotFound), 400},
    {std::string(services::kUserOrEmailTaken), 409},
    {std::string(services::kUserIntegrityFailed), 409},
    {std::string(services::kLastStoreAdmin), 409},
    {std::string(services::kOwnAccountLockout), 409},
    {std::string(services::kShiftStartEqualsEnd), 400},
    {std::string(services::kInvalidShiftStatus), 400},
    {std::string(services::kInvalidRepeatType), 400},
    {std::string(services::kEmployeeNotFound), 404},
    {std::string(services::kCannotScheduleAdmin), 400},
    {std::string(services::kEmployeeShiftOverlap), 400},
    {std::string(services::kScheduleNotFound), 404},
    {std::string(services::kInvalidMonth), 400},
};

namespace {

// Builds the service's view of the caller from its id, its store and whether it holds the store
// administrator role. An operator therefore reaches the service with the flag false.
services::PersonnelCaller personnel_caller(const CurrentUser& caller) {
  return {caller.id, caller.store_id, caller.has_role(kStoreAdminRole)};
}

// Checks the store administrator role again on each call before the service is built on the
// request's database. Handlers that use this helper refuse operators on their own, whatever the
// group rule lets through.
services::PersonnelService administrator_service(RequestContext& ctx) {
  return services::PersonnelService(ctx.db(), personnel_caller(require_roles(ctx, {kStoreAdminRole})));
}

// Makes the same administrator check as administrator_service, for the shift plan. The schedules
// GET below does not use it, because that route also admits operators.
services::ShiftPlanService administrator_shift_plan(RequestContext& ctx) {
  return services::ShiftPlanService(ctx.db(), personnel_caller(require_roles(ctx, {kStoreAdminRole})));
}

// Wraps a confirmation text as {"message": text}, the body that both session routes answer with.
HttpResponse message(std::string_view text) { return HttpResponse::json({{"message", text}}); }

}  // namespace

void register_personnel_routes(Router& router) {
  // Every route in this group uses kPersonnelErrors, so a service code raised in any handler is
  // answered with that table's status. For example, kEmployeeShiftOverlap becomes 400 and
  // kLastStoreAdmin becomes 409.
  auto routes = router.group("/api/personnel", kPersonnelErrors, roles_rule({kStoreAdminRole}));

  routes.get("", [](RequestContext& ctx) {
    // The empty path makes this handler answer GET /api/personnel itself.
    return HttpResponse::json(personnel_payload(administrator_service(ctx).overview()));
  });

  routes.post(
      "/users",
      [](RequestContext& ctx) {
        // The .body option checks the body against kPersonnelUserCreate before this runs;
        // personnel_user_create then converts the checked record. A created user answers 201.
        auto user = administrator_service(ctx).create_user(personnel_user_create(ctx.body()));
        return HttpResponse::json(personnel_user_read(user), 201);
      },
      {.body = &kPersonnelUserCreate});

  routes.patch(
      "/users/{user_id:int}",
      [](RequestContext& ctx) {
        auto service = administrator_service(ctx);
        // The id comes from the {user_id:int} path segment. A user the service cannot find raises
        // kUserNotFound, which the table answers as 404.
        auto user = service.update_user(ctx.path().integer("user_id"), personnel_user_update(ctx.body()));
        return HttpResponse::json(personnel_user_read(user));
      },
      {.body = &kPersonnelUserUpdate});

  routes.post("/users/{user_id:int}/block", [](RequestContext& ctx) {
    // Block and unblock both answer with the user as the service returns it after the change.
    return HttpResponse::json(personnel_user_read(administrator_service(ctx).block_user(ctx.path().integer("user_id"))));
  });

  routes.post("/users/{user_id:int}/unblock", [](RequestContext& ctx) {
    return HttpResponse::json(
        personnel_user_read(administrator_service(ctx).unblock_user(ctx.path().integer("user_id"))));
  });

  routes.post("/sessions/{user_id:int}/close", [](RequestContext& ctx) {
    // The path id names the user whose session is closed. The answer is a fixed message, not the
    // user.
    administrator_service(ctx).close_session(ctx.path().integer("user_id"));
    return message(services::kSessionClosedMessage);
  });

  routes.post("/sessions/{user_id:int}/expel", [](RequestContext& ctx) {
    // Expelling answers with its own fixed message, in the same way as closing a session.
    administrator_service(ctx).expel_user(ctx.path().integer("user_id"));
    return message(services::kUserExpelledMessage);
  });

  routes.get(
      "/schedules",
      [](RequestContext& ctx) {
        // Operators may read schedules as well. The service receives is_admin false for them,
        // which is the only way it can tell an operator from an administrator here.
        auto caller = require_roles(ctx, {kStoreAdminRole, kOperatorRole});
        // The month comes from the query checked by kScheduleMonthQuery. A month the service
        // rejects raises kInvalidMonth, answered as 400.
        return HttpResponse::json(
            schedule_month_payload(services::ShiftPlanService(ctx.db(), personnel_caller(caller)).schedule_month(ctx.query().string("month"))));
      },
      {.query = &kScheduleMonthQuery});

  routes.post(
      "/schedules",
      [](RequestContext& ctx) {
        // A created shift answers 201 with the shift as stored.
        auto shift = administrator_shift_plan(ctx).create_schedule(employee_schedule_create(ctx.body()));
        return HttpResponse::json(employee_schedule_read(shift), 201);
      },
      {.body = &kEmployeeScheduleCreate});

  routes.patch(
      "/schedules/{schedule_id:int}",
      [](RequestContext& ctx) {
        auto plan = administrator_shift_plan(ctx);
        // The schedule id comes from the path. An unknown id raises kScheduleNotFound, answered as
        // 404.
        auto shift = plan.update_schedule(ctx.path().integer("schedule_id"), employee_schedule_update(ctx.body()));
        return HttpResponse::json(employee_schedule_read(shift));
      },
      {.body = &kEmployeeScheduleUpdate});

  routes.del("/schedules/{schedule_id:int}", [](RequestContext& ctx) {
    // The delete returns nothing, so this route answers 204 with an empty body.
    administrator_shift_plan(ctx).delete_schedule(ctx.path().integer("schedule_id"));
    HttpResponse answer;
    answer.status = 204;
    // Clearing the content type keeps the empty 204 answer from claiming a JSON body.
    answer.content_type.clear();
    return answer;
  });
}

}  // namespace tikro::api
