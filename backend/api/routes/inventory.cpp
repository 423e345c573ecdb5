// Routes under /api/inventory.
#include "backend/api/caller.hpp"
#include "backend/api/routes/routes.hpp"
#include "backend/services/store_access.hpp"
#include "backend/core/error.hpp"
#include "backend/schemas/field_values.hpp"
#include "backend/schemas/inventory.hpp"
#include "backend/schemas/inventory_csv.hpp"
#include "backend/services/inventory_csv_import.hpp"
#include "backend/services/inventory_service.hpp"
#include "backend/services/product_service.hpp"
#include "backend/services/stock_rules.hpp"
#include "backend/services/store_reference.hpp"

namespace tikro::api {

// Service error codes of this prefix and their HTTP statuses.
const ErrorStatusTable kInventoryErrors{
    {std::string(services::kProductNotFoundCode), 400},
    {std::string(services::kStoreNotFound), 400},
    {std::string(services::kExpirationRequired), 400},
    {std::string(services::kInvalidStockQuantity), 400},
    {std::string(services::kUnitQuantityMustBeInteger), 400},
    {std::string(services::kInsufficientStock), 400},
    {std::string(services::kInsufficientExpirationStock), 400},
    {std::string(services::kExpirationNotFound), 404},
    {std::string(services::kExpirationBatchAlreadyExists), 409},
    {std::string(services::kInventoryNotFound), 404},
    {std::string(services::kInsufficientUnassignedStock), 400},
    {std::string(services::kCsvWithoutRows), 400},
    {std::string(services::kProductCodeAlreadyExists), 409},
    {std::string(services::kStoreNotAuthorizedCode), 403},
};

namespace {

// A spreadsheet of about 150,000 rows.
constexpr std::size_t kMaxCsvImportBodyBytes = 32u * 1024u * 1024u;

// The sheet of an import: read straight from the body in its plain form,
// else through the record (after the login, like every body here).
services::InventoryCsvImport import_sheet(const HttpRequest& request) {
  // The plain form is tried first; when read_plain_inventory_csv_import yields nothing, the body
  // goes through the kInventoryCsvImport schema instead.
  if (auto sheet = read_plain_inventory_csv_import(request.body, request.header("Content-Type"))) return *std::move(sheet);
  std::vector<ValidationIssue> issues;
  auto body = check_body(kInventoryCsvImport, request.body, request.header("Content-Type"), true, issues);
  // All collected issues are thrown together as one ValidationError.
  if (!body) throw ValidationError(std::move(issues));
  return inventory_csv_import(*body);
}

// Passes each item through read, in order, into an array that is [] when the vector is empty.
template <class T, class F>
nlohmann::json list_of(const std::vector<T>& items, F&& read) {
  nlohmann::json list = nlohmann::json::array();
  for (const T& item : items) list.push_back(read(item));
  return list;
}

}  // namespace

void register_inventory_routes(Router& router) {
  // The group rule names only store_admin, while several handlers below also name operator in
  // their own role check.
  auto inventory = router.group("/api/inventory", kInventoryErrors, roles_rule({kStoreAdminRole}));

  inventory.get(
      "",
      [](RequestContext& ctx) {
        // Without a store: the caller's own (the guard refused any other).
        auto caller = require_roles(ctx, {kStoreAdminRole, kOperatorRole});
        // The store is the caller's own; a query schema is given, but no query value is read here.
        return HttpResponse::json(
            list_of(services::InventoryService(ctx.db()).list_inventory(own_store(caller)), inventory_read));
      },
      {.query = &kInventoryListQuery});
  // Adjustments, lot edits, allocations and imports check for store_admin alone.
  inventory.post(
      "/adjust",
      [](RequestContext& ctx) {
        // The adjusting user's id is passed to the service along with the adjustment record.
        auto caller = require_roles(ctx, {kStoreAdminRole});
        return HttpResponse::json(
            inventory_read(services::InventoryService(ctx.db()).adjust(inventory_adjustment(ctx.body()), caller.id)));
      },
      {.body = &kInventoryAdjustment, .idempotent = true});
  // The handler's own check for listing lots accepts both roles.
  inventory.get(
      "/expirations",
      [](RequestContext& ctx) {
        require_roles(ctx, {kStoreAdminRole, kOperatorRole});
        // store_id is required, and the optional product_id narrows the lots to one product.
        return HttpResponse::json(list_of(services::InventoryService(ctx.db()).list_lots(
                                              ctx.query().integer("store_id"), ctx.query().optional_integer("product_id")),
                                          expiration_stock_read));
      },
      {.query = &kExpirationListQuery});
  inventory.patch(
      "/expirations/{expiration_id:int}",
      [](RequestContext& ctx) {
        auto caller = require_roles(ctx, {kStoreAdminRole});
        // The lot id comes from the path and its store from the query, while the new expiration
        // date and the optional batch number come from the body; record_date converts the date
        // field.
        return HttpResponse::json(expiration_stock_read(services::InventoryService(ctx.db()).update_lot(
            ctx.path().integer("expiration_id"), ctx.query().integer("store_id"),
            record_date(ctx.body(), "expiration_date"), ctx.body().optional_string("batch_number"), caller.id)));
      },
      {.body = &kExpirationStockUpdate, .query = &kExpirationStoreQuery});
  inventory.post(
      "/expirations/allocate",
      [](RequestContext& ctx) {
        auto caller = require_roles(ctx, {kStoreAdminRole});
        const Record& body = ctx.body();
        // Every allocation input comes from the body, including the store, and a new allocation
        // answers 201.
        return HttpResponse::json(
            expiration_stock_read(services::InventoryService(ctx.db()).allocate_lot(
                body.integer("product_id"), body.integer("store_id"), record_date(body, "expiration_date"),
                body.optional_string("batch_number"), body.decimal("quantity"), caller.id)),
            201);
      },
      {.body = &kExpirationStockAllocate, .idempotent = true});
  inventory.post(
      "/export-csv",
      [](RequestContext& ctx) {
        require_roles(ctx, {kStoreAdminRole, kOperatorRole});
        // The export answers JSON through inventory_csv_export_read for the store in the query,
        // and its access option lists both roles.
        return HttpResponse::json(inventory_csv_export_read(
            services::InventoryCsvExportService(ctx.db()).export_csv(ctx.query().integer("store_id"))));
      },
      {.query = &kExpirationStoreQuery, .access = roles_rule({kStoreAdminRole, kOperatorRole})});
  // The body limit is raised to 32 MiB, that is 32 × 1024 × 1024 = 33,554,432 bytes, for large
  // sheets.
  inventory.post(
      "/import-csv-json",
      [](RequestContext& ctx) {
        const auto caller = require_roles(ctx, {kStoreAdminRole});
        // The sheet is read from the raw request, not from ctx.body().
        services::InventoryCsvImport sheet = import_sheet(ctx.request());
        // The sheet is read without a body record, which the caller's store
        // check would otherwise see: its store is checked here.
        if (sheet.store_id != own_store(caller)) core::refuse(services::kStoreNotAuthorizedCode);
        // The result is already text, so it is sent with an application/json type instead of being
        // built as a JSON value.
        return HttpResponse::text(
            inventory_csv_import_result_text(services::InventoryCsvImportService(ctx.db()).import_rows(std::move(sheet))),
            200, "application/json");
      },
      {.max_body_bytes = kMaxCsvImportBodyBytes, .idempotent = true});
  inventory.get(
      "/expiration-alerts",
      [](RequestContext& ctx) {
        require_roles(ctx, {kStoreAdminRole, kOperatorRole});
        // Both store_id and days are required integers here.
        return HttpResponse::json(list_of(services::InventoryService(ctx.db()).expiration_alerts(
                                              ctx.query().integer("store_id"), ctx.query().integer("days")),
                                          expiration_alert_read));
      },
      {.query = &kExpirationAlertsQuery});
}

}  // namespace tikro::api
