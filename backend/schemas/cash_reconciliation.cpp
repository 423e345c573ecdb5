/*
 * Defines the request rules for cashier cash counts, maps a checked create request to the service
 * input, and renders users, previews and stored counts as JSON. The users and preview queries only
 * require their ids. The create schema also bounds counted_cash through money_field. The preview
 * reuses cash_register_read, and every amount uses money_text, so registers and amounts look the
 * same as in the cash register answers.
 */
#include "backend/schemas/cash_reconciliation.hpp"

#include "backend/schemas/cash.hpp"
#include "backend/schemas/field_values.hpp"

namespace tikro::schemas {

const RecordSchema kCashReconciliationUsersQuery{"CashReconciliationUsersQuery", {int_field("store_id")}};

const RecordSchema kCashReconciliationPreviewQuery{"CashReconciliationPreviewQuery",
                                                   {int_field("store_id"), int_field("user_id")}};

// counted_cash may be zero but not negative. performed_by_id passes validation when sent, but
// cash_reconciliation_create leaves it out.
const RecordSchema kCashReconciliationCreate{"CashReconciliationCreate",
                                             {
                                                 int_field("store_id"),
                                                 int_field("cash_register_id"),
                                                 int_field("user_id"),
                                                 int_field("performed_by_id").nullable().optional(),
                                                 money_field("counted_cash").ge("0"),
                                                 string_field("notes").nullable().optional(),
                                             }};

// Only these five fields reach the service input. Expected cash, difference and the sales totals
// cannot come from the request, because the schema has no fields for them.
services::CashReconciliationCreate cash_reconciliation_create(const Record& record) {
  return services::CashReconciliationCreate{record.integer("store_id"), record.integer("cash_register_id"),
                                            record.integer("user_id"), record.decimal("counted_cash"),
                                            record.optional_string("notes")};
}

// Exposes only id, full_name and username for each user that can be counted.
nlohmann::json cash_reconciliation_user_read(const services::CashReconciliationUser& user) {
  return nlohmann::json{{"id", user.id}, {"full_name", user.full_name}, {"username", user.username}};
}

// register is null when the preview holds no register, and user_name and note become null when
// empty. tickets_count is written as a plain number, while every amount is money text.
nlohmann::json cash_reconciliation_preview_read(const services::CashReconciliationPreview& p) {
  return nlohmann::json{{"register", p.cash_register ? cash_register_read(*p.cash_register) : nlohmann::json()},
                        {"user_id", p.user_id},
                        {"user_name", or_null(p.user_name)},
                        {"sales_cash", money_text(p.sales_cash)},
                        {"sales_transfer", money_text(p.sales_transfer)},
                        {"sales_credit", money_text(p.sales_credit)},
                        {"sales_mixed", money_text(p.sales_mixed)},
                        {"refunds_cash", money_text(p.refunds_cash)},
                        {"expected_cash", money_text(p.expected_cash)},
                        {"tickets_count", p.tickets_count},
                        {"note", or_null(p.note)}};
}

// performed_by_id is written directly, not through or_null. user_name, performed_by_name and notes
// use or_null and may come out null.
nlohmann::json cash_reconciliation_read(const services::CashReconciliation& r) {
  return nlohmann::json{{"id", r.id},
                        {"store_id", r.store_id},
                        {"cash_register_id", r.cash_register_id},
                        {"user_id", r.user_id},
                        {"performed_by_id", r.performed_by_id},
                        {"expected_cash", money_text(r.expected_cash)},
                        {"counted_cash", money_text(r.counted_cash)},
                        {"difference", money_text(r.difference)},
                        {"sales_cash", money_text(r.sales_cash)},
                        {"sales_transfer", money_text(r.sales_transfer)},
                        {"sales_credit", money_text(r.sales_credit)},
                        {"sales_mixed", money_text(r.sales_mixed)},
                        {"refunds_cash", money_text(r.refunds_cash)},
                        {"tickets_count", r.tickets_count},
                        {"notes", or_null(r.notes)},
                        {"status", r.status},
                        {"sync_status", r.sync_status},
                        {"created_at", core::format_iso(r.created_at)},
                        {"updated_at", core::format_iso(r.updated_at)},
                        {"user_name", or_null(r.user_name)},
                        {"performed_by_name", or_null(r.performed_by_name)}};
}

}  // namespace tikro::schemas
