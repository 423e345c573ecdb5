#pragma once
// What a store prints: a sale's receipt, a test page, the drawer pulse. Each
// is prepared from the store on the caller's session (reads, and the drawer's
// audit row) as a PrintJob; sending it (printer_connection.hpp) needs no
// session and runs on the outbound pool.
//
// A counter sale prints by itself when the store prints after each sale,
// with the drawer pulse when the sale took cash and the store opens the
// drawer for cash: after_sale_print_job() prepares it inside the sale's unit
// of work, and the caller hands it to print_in_background() once the sale is
// durable. A printer that fails is logged and changes nothing of the sale.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "backend/database/session.hpp"
#include "backend/services/printer_settings.hpp"

namespace tikro::services {

struct Sale;

struct PrintJob {
  PrinterSettings printer;
  std::string bytes;
};

// The sale's receipt for its store's printer. With `store_id`, a sale of
// another store is not found (kReceiptSaleNotFound). Reads only.
PrintJob receipt_print_job(db::Session& session, std::int64_t sale_id, std::optional<std::int64_t> store_id);
// A test page for the store's printer. Reads only.
PrintJob test_page_job(db::Session& session, std::int64_t store_id);
// The drawer pulse for the store's printer. An operator needs an open
// register of their own in the store (kCashRegisterNotOpen); the opening is
// audited ("cash.drawer_open") and committed before anything is sent.
PrintJob drawer_job(db::Session& session, std::int64_t user_id, std::int64_t store_id, bool store_admin);

// Whether the sale took any cash.
bool sale_takes_cash(const Sale& sale);
// The receipt (and pulse) of a sale just made, when the store's setting asks
// for them. Never throws: a receipt that cannot be prepared is logged and
// the sale stands.
std::optional<PrintJob> after_sale_print_job(db::Session& session, const Sale& sale) noexcept;
// Sends the job on the outbound pool; a failure is logged with `what`.
void print_in_background(PrintJob job, std::string what);

// The store's printer as the local status shows it: {"kind", "printer"
// (printer_description), "answered", "reason" (null when it answered)}, given
// to `done` on the outbound pool once the printer was asked.
void printer_status(db::Session& session, std::int64_t store_id, std::function<void(nlohmann::json)> done);

// Sends the job on the outbound pool and gives `done` nothing when printed,
// else the reason (on the pool's thread).
void send_print_job(PrintJob job, std::function<void(std::optional<std::string>)> done);

}  // namespace tikro::services
