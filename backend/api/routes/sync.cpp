// Routes under /api/sync: the administrative face of the sync outbox.
#include "backend/api/caller.hpp"
#include "backend/api/routes/routes.hpp"
#include "backend/schemas/sync.hpp"
#include "backend/services/store_access.hpp"
#include "backend/services/sync_service.hpp"

namespace tikro::api {

// Service error codes of this prefix and their HTTP statuses.
const ErrorStatusTable kSyncErrors{
    {std::string(services::kStoreNotAuthorizedCode), 403},  // an item naming another store
};

namespace {

constexpr const char* kPullNotConfigured = "Nimbra connector pending configuration";

// The outbox as the caller's store sees it: items naming another store are
// not there.
services::SyncService outbox_of(RequestContext& ctx, const CurrentUser& caller) {
  return services::SyncService(ctx.db(), own_store(caller));
}

}  // namespace

void register_sync_routes(Router& router) {
  auto routes = router.group("/api/sync", kSyncErrors, roles_rule({kStoreAdminRole}));

  routes.get(
      "/pending",
      [](RequestContext& ctx) {
        auto caller = require_roles(ctx, {kStoreAdminRole});
        nlohmann::json items = nlohmann::json::array();
        for (const auto& item : outbox_of(ctx, caller).pending(ctx.query().integer("limit"))) {
          items.push_back(sync_queue_read(item));
        }
        return HttpResponse::json(items);
      },
      {.query = &kSyncPendingQuery});

  routes.post(
      "/queue",
      [](RequestContext& ctx) {
        auto caller = require_roles(ctx, {kStoreAdminRole, kOperatorRole});
        auto item = outbox_of(ctx, caller).enqueue(sync_queue_create(ctx.body()));
        return HttpResponse::json(sync_queue_read(item));
      },
      {.body = kSyncQueueCreate.get(), .access = roles_rule({kStoreAdminRole, kOperatorRole})});

  // Each item is queued and committed on its own, in the order given; the
  // request's store is only echoed.
  routes.post(
      "/push",
      [](RequestContext& ctx) {
        auto caller = require_roles(ctx, {kStoreAdminRole});
        services::SyncService sync = outbox_of(ctx, caller);
        std::int64_t queued = 0;
        for (const auto& item : ctx.body().records("items")) {
          sync.enqueue(sync_queue_create(item));
          ++queued;
        }
        return HttpResponse::json(
            {{"store_id", ctx.body().integer("store_id")}, {"queued", queued}, {"status", "accepted"}});
      },
      {.body = &kSyncPushRequest});

  // Nothing is pulled yet: the fixed answer, without reading the outbox.
  routes.post(
      "/pull",
      [](RequestContext& ctx) {
        require_roles(ctx, {kStoreAdminRole});
        return HttpResponse::json({{"store_id", ctx.body().integer("store_id")},
                                   {"sync_token", ctx.body().value("last_sync_token")},
                                   {"products", nlohmann::json::array()},
                                   {"prices", nlohmann::json::array()},
                                   {"inventory", nlohmann::json::array()},
                                   {"message", kPullNotConfigured}});
      },
      {.body = &kSyncPullRequest});

  routes.post("/queue/{item_id:int}/mark-synced", [](RequestContext& ctx) {
    auto caller = require_roles(ctx, {kStoreAdminRole});
    auto item = outbox_of(ctx, caller).mark_synced(ctx.path().integer("item_id"));
    return HttpResponse::json(item ? sync_queue_read(*item) : nlohmann::json());
  });
}

}  // namespace tikro::api
