// The receipts of a sale under /api/sales: the PDF and the printable page.
//
// Sale ids are sequential and the POS server listens on every interface, so
// a receipt answers only this machine (a loopback peer), the paired phone
// (its phone session key, checked as the screen gateway checks it) or a
// caller with a valid access token; anyone else gets 403
// "receipt_access_denied" before the sale is looked up. A valid token reads
// only its own store's sales: another store's sale answers 404 as if it did
// not exist. Without a valid token, this machine and the paired phone keep
// their rule. Printing a receipt on the store's printer follows the same rule.
#include "backend/api/caller.hpp"
#include "backend/api/frontend_gateway.hpp"
#include "backend/api/print_answer.hpp"
#include "backend/api/routes/routes.hpp"
#include "backend/core/error.hpp"
#include "backend/schemas/receipts.hpp"
#include "backend/services/mobile_session.hpp"
#include "backend/services/printer_connection.hpp"
#include "backend/services/printer_service.hpp"
#include "backend/services/receipt_layout.hpp"
#include "backend/services/receipt_service.hpp"

namespace tikro::api {
namespace {

constexpr const char* kReceiptAccessDenied = "receipt_access_denied";

// The store whose sales the request may read: the valid token's store, or
// any (nullopt) for this machine or the paired phone without such a token.
std::optional<std::int64_t> receipt_store(RequestContext& ctx) {
  const HttpRequest& request = ctx.request();
  if (request.has_header("Authorization")) {
    try {
      if (auto store = get_current_user(ctx).store_id) return store;
    } catch (const HttpError& error) {
      if (error.status() != 401) throw;
    }
  }
  if (is_local_peer(request.remote_addr, LocalPeerRule::kLoopbackAddresses)) return std::nullopt;
  const std::string key = presented_phone_session_key(request);
  if (!key.empty() && is_active_phone_session_key(services::read_mobile_session_id(ctx.db()), key)) {
    return std::nullopt;
  }
  core::refuse(kReceiptAccessDenied);
}

services::Receipt read_receipt(RequestContext& ctx) {
  const auto store = receipt_store(ctx);
  return services::ReceiptService(ctx.db()).read_receipt(ctx.path().integer("sale_id"), store);
}

}  // namespace

const ErrorStatusTable kReceiptErrors{
    {std::string(services::kReceiptSaleNotFound), 404},
    {kReceiptAccessDenied, 403},
    {std::string(services::kPrinterUnavailable), 502},
};

void register_receipt_routes(Router& router) {
  auto receipts = router.group("/api/sales", kReceiptErrors);
  receipts.get("/{sale_id:int}/receipt.pdf", [](RequestContext& ctx) {
    const services::Receipt receipt = read_receipt(ctx);
    HttpResponse response = HttpResponse::text(services::receipt_pdf(receipt), 200, "application/pdf");
    response.set_header("Content-Disposition",
                        "attachment; filename=" + services::receipt_pdf_file_name(receipt.sale_id));
    return response;
  });
  receipts.get(
      "/{sale_id:int}/receipt",
      [](RequestContext& ctx) {
        const services::Receipt receipt = read_receipt(ctx);
        return HttpResponse::text(services::receipt_html(receipt, ctx.query().boolean("autoprint")), 200,
                                  "text/html; charset=utf-8");
      },
      {.query = &kReceiptPageQuery});
  receipts.post("/{sale_id:int}/print", [](RequestContext& ctx) {
    const auto store = receipt_store(ctx);
    return print_later(services::receipt_print_job(ctx.db(), ctx.path().integer("sale_id"), store), kReceiptErrors);
  });
}

}  // namespace tikro::api
