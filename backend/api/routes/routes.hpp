#pragma once
// The routers of the API application, one file per path prefix. Each
// register function adds its prefix's routes to the router with the file's
// own table of service error codes and statuses.
#include "backend/api/router.hpp"

namespace tikro::api {

// Both roles.
void register_auth_routes(Router& router);      // /api/auth
void register_system_routes(Router& router);    // /api/system
void register_setup_routes(Router& router);     // /api/setup
void register_openapi_routes(Router& router);   // /api/openapi.json

// POS role only.
void register_bold_routes(Router& router);       // /api/bold
void register_ai_routes(Router& router);         // /api/ai
void register_products_routes(Router& router);   // /api/products
void register_inventory_routes(Router& router);  // /api/inventory
void register_sales_routes(Router& router);      // /api/sales, with the receipts and the refund below
void register_receipt_routes(Router& router);    // /api/sales/{sale_id}/receipt(.pdf)
void register_refund_routes(Router& router);     // /api/sales/{sale_id}/refund
void register_venue_routes(Router& router);      // /api/venue
void register_cash_routes(Router& router);       // /api/cash
void register_customers_routes(Router& router);  // /api/customers
void register_sync_routes(Router& router);       // /api/sync
void register_personnel_routes(Router& router);  // /api/personnel
void register_business_routes(Router& router);   // /api/business
void register_business_figures_routes(Router& router);  // /api/business: the owner's figures and reports

}  // namespace tikro::api
