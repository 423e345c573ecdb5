/*
 * Turns a validated refund record into the service's request, and renders the refund result as
 * JSON with the amount as money text.
 */
#include "backend/schemas/refunds.hpp"

#include "backend/schemas/field_values.hpp"

namespace tikro::schemas {

const RecordSchema kSaleRefundCreate{"SaleRefundCreate",
                                     {
                                         string_field("reason").min_length(3).max_length(240),
                                         array_field("detail_ids", int_field("item")).nullable().optional(),
                                         string_field("admin_code").min_length(8).max_length(8),
                                     }};

services::SaleRefundCreate sale_refund_create(const Record& record) {
  services::SaleRefundCreate request;
  request.reason = record.string("reason");
  request.admin_code = record.string("admin_code");
  // A null or omitted detail_ids leaves the optional empty. An empty list still engages it with no
  // ids, so the service can tell the two cases apart.
  if (!record.is_null("detail_ids")) {
    request.detail_ids.emplace();
    for (const auto& id : record.value("detail_ids")) request.detail_ids->push_back(id.get<std::int64_t>());
  }
  return request;
}

nlohmann::json sale_refund_read(const services::SaleRefundResult& refund) {
  nlohmann::json out = nlohmann::json::object();
  out["id"] = refund.id;
  out["sale_id"] = refund.sale_id;
  out["amount"] = money_text(refund.amount);
  out["status"] = refund.status;
  return out;
}

}  // namespace tikro::schemas
