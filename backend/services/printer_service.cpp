/*
 * Builds the byte jobs a store prints (a sale's receipt, a test page, the drawer pulse) from the
 * store's printer setting, and sends them on the outbound pool. Preparation runs on the caller's
 * thread and session: the reads, and for the drawer the audit row and its commit. Sending and the
 * status check run in lambdas given to core::run_outbound. These capture only the settings and
 * bytes, never the session. A send that throws becomes a reason string for the callback, and
 * print_in_background only logs that reason.
 */
#include "backend/services/printer_service.hpp"

#include "backend/core/error.hpp"
#include "backend/core/log.hpp"
#include "backend/core/outbound_calls.hpp"
#include "backend/services/audit.hpp"
#include "backend/services/cash_service.hpp"
#include "backend/services/printer_connection.hpp"
#include "backend/services/receipt_escpos.hpp"
#include "backend/services/receipt_service.hpp"
#include "backend/services/sales_service.hpp"

namespace tikro::services {

PrintJob receipt_print_job(db::Session& session, std::int64_t sale_id, std::optional<std::int64_t> store_id) {
  // The receipt is read first, with store_id, so a sale of another store is refused there. The
  // second query then gives the sale's own store, so the printer chosen is that store's even when
  // store_id is empty.
  const Receipt receipt = ReceiptService(session).read_receipt(sale_id, store_id);
  const auto sale = session.query_one("SELECT store_id FROM sales WHERE id = ?", {sale_id});
  // Reached only if the sale row is absent although its receipt could be read.
  if (!sale) core::refuse(kReceiptSaleNotFound);
  PrintJob job{read_printer_settings(session, sale->get_int("store_id")), {}};
  job.bytes = receipt_escpos(receipt, job.printer.escpos());
  return job;
}

PrintJob test_page_job(db::Session& session, std::int64_t store_id) {
  const auto store = session.query_one("SELECT name FROM stores WHERE id = ?", {store_id});
  PrintJob job{read_printer_settings(session, store_id), {}};
  job.bytes = escpos_test_page(store ? store->get_text("name") : std::string(kReceiptDefaultStoreName),
                               job.printer.escpos());
  return job;
}

PrintJob drawer_job(db::Session& session, std::int64_t user_id, std::int64_t store_id, bool store_admin) {
  // An administrator may open it without a register; the audit row then names the store's open one, if any.
  const auto open_register =
      store_admin ? session.query_one(
                        "SELECT id FROM cash_registers WHERE store_id = ? AND status = 'open' ORDER BY id DESC LIMIT 1",
                        {store_id})
                  : session.query_one(
                        "SELECT id FROM cash_registers WHERE store_id = ? AND user_id = ? AND status = 'open' "
                        "ORDER BY id DESC LIMIT 1",
                        {store_id, user_id});
  // An administrator with no open register goes on, and the audit row then carries a null register
  // id.
  if (!open_register && !store_admin) core::refuse(kCashRegisterNotOpen);
  const std::optional<std::int64_t> register_id =
      open_register ? std::optional(open_register->get_int("id")) : std::nullopt;
  add_audit(session, "cash.drawer_open", "cash_register", register_id, user_id, store_id);
  // The audit row is committed before the job is returned, so the opening stays recorded even if
  // the printer later fails to receive the pulse.
  session.commit();
  return {read_printer_settings(session, store_id), escpos_drawer_pulse()};
}

bool sale_takes_cash(const Sale& sale) { return sale.cash_received.sign() > 0; }

std::optional<PrintJob> after_sale_print_job(db::Session& session, const Sale& sale) noexcept {
  try {
    const PrinterSettings printer = read_printer_settings(session, sale.store_id);
    const bool drawer = printer.open_drawer_on_cash && sale_takes_cash(sale);
    // With kind "none" nothing is prepared, whatever the flags. Example: print_after_sale false,
    // open_drawer_on_cash true and a cash sale gives drawer true, so a job with only the pulse
    // follows.
    if (printer.kind == kPrinterNone || (!printer.print_after_sale && !drawer)) return std::nullopt;
    PrintJob job{printer, {}};
    // When printing, the pulse goes inside the receipt's own bytes via escpos(drawer) rather than
    // as a separate job.
    job.bytes = printer.print_after_sale
                    ? receipt_escpos(ReceiptService(session).read_receipt(sale.id), printer.escpos(drawer))
                    : escpos_drawer_pulse();
    return job;
  } catch (const std::exception& error) {
    core::log_error("receipt of sale " + std::to_string(sale.id) + " not prepared for printing: " + error.what());
  } catch (...) {
    core::log_error("receipt of sale " + std::to_string(sale.id) + " not prepared for printing");
  }
  return std::nullopt;
}

void print_in_background(PrintJob job, std::string what) {
  // Successful sends are silent; only a failure reason is logged, prefixed with `what`.
  send_print_job(std::move(job), [what = std::move(what)](const std::optional<std::string>& failure) {
    if (failure) core::log_error(what + " not printed: " + *failure);
  });
}

void printer_status(db::Session& session, std::int64_t store_id, std::function<void(nlohmann::json)> done) {
  // The settings are read here on the caller's thread and captured by value, so the pooled lambda
  // never uses the session.
  core::run_outbound([printer = read_printer_settings(session, store_id), done = std::move(done)] {
    std::optional<std::string> failure;
    try {
      // check_printer yields nothing when the printer answered, else its reason; a throw is turned
      // into a generic reason so `done` is still called.
      failure = check_printer(printer);
    } catch (const std::exception&) {
      failure = "No se pudo consultar la impresora.";
    }
    // "reason" is JSON null exactly when "answered" is true.
    done({{"kind", printer.kind},
          {"printer", printer_description(printer)},
          {"answered", !failure},
          {"reason", failure ? nlohmann::json(*failure) : nlohmann::json()}});
  });
}

void send_print_job(PrintJob job, std::function<void(std::optional<std::string>)> done) {
  core::run_outbound([job = std::move(job), done = std::move(done)] {
    std::optional<std::string> failure;
    try {
      // Runs on the pool thread. A PrinterUnavailable keeps its own reason; any other
      // std::exception gets the generic message. After either, `done` is called once with the
      // result.
      send_to_printer(job.printer, job.bytes);
    } catch (const PrinterUnavailable& error) {
      failure = error.reason();
    } catch (const std::exception&) {
      failure = "La impresora no pudo recibir el comprobante.";
    }
    done(failure);
  });
}

}  // namespace tikro::services
