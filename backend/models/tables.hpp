#pragma once
// Every table of the system, declared once. all_tables() lists them in
// creation order: a table comes after every table its foreign keys name.
#include <string_view>
#include <vector>

#include "backend/database/table.hpp"

namespace tikro::models {

using Table = db::schema::Table;

// One function per subject, each in the file of that name.
std::vector<Table> store_tables();          // zones, stores, users, roles, permissions, links
std::vector<Table> audit_tables();          // audit_logs
std::vector<Table> settings_tables();       // app_settings
std::vector<Table> sync_tables();           // sync_queue
std::vector<Table> catalog_tables();        // categories, brands, products, product_prices
std::vector<Table> customer_tables();       // customers, customer_payment_records
std::vector<Table> cash_tables();           // cash registers, movements, closures, reconciliations
std::vector<Table> sales_tables();          // sales, sale_details
std::vector<Table> sales_summary_tables();  // the daily sums of the sales
std::vector<Table> inventory_tables();      // inventory, lots, movements
std::vector<Table> refund_tables();         // sale_refunds, sale_refund_details
std::vector<Table> venue_tables();          // game tables and their accounts
std::vector<Table> entertainment_tables();  // bundles, rounds, round links, reversals
std::vector<Table> account_split_tables();  // account_split_payments
std::vector<Table> business_tables();       // suppliers, visits, expenses, payables
std::vector<Table> goal_tables();           // goals, losses, reminders
std::vector<Table> personnel_tables();      // employee_schedules
std::vector<Table> bold_tables();           // card payment configuration, orders, relay, events
std::vector<Table> idempotency_tables();    // idempotency_keys

const std::vector<Table>& all_tables();

// The table of that name; throws std::out_of_range for an unknown name.
const Table& table_named(std::string_view name);

}  // namespace tikro::models
