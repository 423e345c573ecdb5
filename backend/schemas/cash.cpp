/*
 * Defines the validation rules for cash register requests, turns checked request records into
 * service inputs, and turns service results back into response JSON. The cash_open,
 * cash_movement_create and cash_close readers pull typed values from a Record by field name, so
 * every name they read must match a rule in the matching schema. The *_read functions go the other
 * way: amounts go through money_text or core::json_number, times through core::format_iso, and
 * empty optionals become JSON null. cash_status_read is built on cash_register_read and
 * cash_movement_read, so any change to those shapes also shows up inside the status answer.
 */
#include "backend/schemas/cash.hpp"

#include "backend/core/decimal_json.hpp"
#include "backend/schemas/field_values.hpp"

namespace tikro::schemas {
namespace {


// Held by shared_ptr so that kCashCloseRequest can nest it through record(). It must stay defined
// above kCashCloseRequest, because namespace-scope objects in one file are initialised in
// definition order and the close schema reads this pointer while it is being built.
const auto kCashDenominationCount = std::make_shared<const RecordSchema>(
    "CashDenominationCount", std::vector<FieldRule>{
                                 string_field("type"),
                                 money_field("value").ge("0"),
                                 int_field("quantity").ge("0"),
                                 string_field("label"),
                             });


}  // namespace

// opening_amount may be zero but not negative. observations may be left out or sent as null.
const RecordSchema kCashOpenRequest{"CashOpenRequest",
                                    {
                                        int_field("store_id"),
                                        int_field("user_id"),
                                        string_field("name").optional(std::string(services::kCashRegisterName)),
                                        money_field("opening_amount").ge("0"),
                                        string_field("observations").nullable().optional(),
                                    }};

// movement_type accepts only the two service constants kCashIn and kCashOut. amount must be
// strictly positive, so the direction comes from movement_type alone. user_id is validated here,
// but cash_movement_create does not pass it on.
const RecordSchema kCashMovementCreate{
    "CashMovementCreate",
    {
        int_field("store_id"),
        int_field("cash_register_id"),
        int_field("user_id"),
        enum_field("movement_type", {std::string(services::kCashIn), std::string(services::kCashOut)}),
        string_field("reason").min_length(2).max_length(120),
        money_field("amount").gt("0"),
        string_field("observation").nullable().optional(),
    }};

// Both totals may be zero. base_leave_amount defaults to 0 and counted_breakdown to an empty JSON
// array, which cash_close then skips. Each breakdown item is checked as a full
// CashDenominationCount record.
const RecordSchema kCashCloseRequest{
    "CashCloseRequest",
    {
        money_field("counted_total").ge("0"),
        money_field("base_leave_amount").ge("0").optional(0),
        array_field("counted_breakdown", object_field("item").record(kCashDenominationCount))
            .optional(nlohmann::json::array()),
    }};

// store_id is required, while user_id is optional with no default.
const RecordSchema kCashStoreQuery{"CashStoreQuery", {int_field("store_id"), int_field("user_id").optional()}};

// Reads four of the five schema fields. name is never read, so its value does not reach
// services::CashOpen.
services::CashOpen cash_open(const Record& record) {
  return services::CashOpen{record.integer("store_id"), record.integer("user_id"), record.decimal("opening_amount"),
                            record.optional_string("observations")};
}

// Brace order follows the members of services::CashMovementCreate, and user_id is not among them.
services::CashMovementCreate cash_movement_create(const Record& record) {
  return services::CashMovementCreate{record.integer("store_id"),      record.integer("cash_register_id"),
                                      record.string("movement_type"),  record.string("reason"),
                                      record.decimal("amount"),        record.optional_string("observation")};
}

// Starts with an empty breakdown and fills it only when the list has entries, so a close without
// denomination entries still carries both totals.
services::CashClose cash_close(const Record& record) {
  services::CashClose close{record.decimal("counted_total"), record.decimal("base_leave_amount"), {}};
  // A list left out takes its default, which holds no records to read.
  if (record.value("counted_breakdown").empty()) return close;
  // Each nested record was checked against kCashDenominationCount, so value and quantity are
  // non-negative. Entries keep the order of the request.
  for (const auto& entry : record.records("counted_breakdown")) {
    close.counted_breakdown.push_back(services::CashDenominationCount{
        entry.string("type"), entry.decimal("value"), entry.integer("quantity"), entry.string("label")});
  }
  return close;
}

// closing_amount and both times are optional in the register and come out as JSON null when empty.
nlohmann::json cash_register_read(const services::CashRegister& r) {
  return nlohmann::json{{"id", r.id},
                        {"store_id", r.store_id},
                        {"user_id", r.user_id},
                        {"name", r.name},
                        {"opening_amount", money_text(r.opening_amount)},
                        {"closing_amount", optional_money_text(r.closing_amount)},
                        {"opened_at", optional_time(r.opened_at)},
                        {"closed_at", optional_time(r.closed_at)},
                        {"observations", or_null(r.observations)},
                        {"status", r.status},
                        {"created_at", core::format_iso(r.created_at)},
                        {"updated_at", core::format_iso(r.updated_at)}};
}

nlohmann::json cash_movement_read(const services::CashMovement& m) {
  return nlohmann::json{{"id", m.id},
                        {"store_id", m.store_id},
                        {"cash_register_id", m.cash_register_id},
                        {"user_id", m.user_id},
                        {"movement_type", m.movement_type},
                        {"reason", m.reason},
                        {"amount", money_text(m.amount)},
                        {"observation", or_null(m.observation)},
                        {"sync_status", m.sync_status},
                        {"created_at", core::format_iso(m.created_at)},
                        {"updated_at", core::format_iso(m.updated_at)}};
}

// register is JSON null when the status holds no cash register, and the totals are still written.
// Movements reuse cash_movement_read, so each entry matches the single-movement answer.
nlohmann::json cash_status_read(const services::CashStatus& status) {
  nlohmann::json movements = nlohmann::json::array();
  for (const auto& movement : status.movements) movements.push_back(cash_movement_read(movement));
  const auto& t = status.totals;
  return nlohmann::json{
      {"register", status.cash_register ? cash_register_read(*status.cash_register) : nlohmann::json()},
      {"sales_cash", money_text(t.sales_cash)},
      {"sales_card", money_text(t.sales_card)},
      {"sales_transfer", money_text(t.sales_transfer)},
      {"manual_in", money_text(t.manual_in)},
      {"manual_out", money_text(t.manual_out)},
      {"expected_total", money_text(t.expected_total)},
      {"difference", money_text(t.difference)},
      {"movements", std::move(movements)}};
}

// counted_breakdown goes through or_null, so it is null rather than an empty list when the closure
// holds none.
nlohmann::json cash_closure_read(const services::CashClosure& c) {
  return nlohmann::json{{"id", c.id},
                        {"store_id", c.store_id},
                        {"cash_register_id", c.cash_register_id},
                        {"user_id", c.user_id},
                        {"expected_total", money_text(c.expected_total)},
                        {"counted_total", money_text(c.counted_total)},
                        {"difference", money_text(c.difference)},
                        {"base_leave_amount", money_text(c.base_leave_amount)},
                        {"withdrawal_amount", money_text(c.withdrawal_amount)},
                        {"counted_breakdown", or_null(c.counted_breakdown)},
                        {"status", c.status},
                        {"sync_status", c.sync_status},
                        {"created_at", core::format_iso(c.created_at)},
                        {"updated_at", core::format_iso(c.updated_at)}};
}

// statistics is passed through unchanged, so its shape is whatever the service built.
nlohmann::json cash_summary_read(const services::CashSummary& s) {
  return nlohmann::json{{"register_id", s.register_id},
                        {"opened_at", optional_time(s.opened_at)},
                        {"closed_at", optional_time(s.closed_at)},
                        {"user_name", s.user_name},
                        {"expected", core::json_number(s.expected)},
                        {"counted", core::json_number(s.counted)},
                        {"difference", core::json_number(s.difference)},
                        {"base", core::json_number(s.base)},
                        {"withdrawal", core::json_number(s.withdrawal)},
                        {"statistics", s.statistics}};
}

}  // namespace tikro::schemas
