/*
 * Defines the business API's request records, readers that copy a Record's fields into the
 * service's input structs, and writers that turn service rows into JSON answers. Most readers take
 * values as the schema typed them. The profile and discount-rule records accept any JSON per
 * member, so their readers convert the values themselves with the helpers in the anonymous
 * namespace, and throw ValidationError on a value they cannot use. On output, money is rounded
 * half up to kMoneyScale and quantities to kQuantityScale.
 */
#include "backend/schemas/business.hpp"

#include "backend/core/decimal_json.hpp"
#include "backend/core/money.hpp"
#include "backend/schemas/field_values.hpp"

namespace tikro::schemas {
namespace {

// store_field is required. optional_store_field may be absent or null, which kBusinessStoreQuery
// documents as the caller's own store.
FieldRule store_field() { return int_field("store_id"); }
FieldRule optional_store_field() { return int_field("store_id").nullable().optional(); }
// gt("0") is a strict bound, so an amount of 0.00 is refused and 0.01 passes.
FieldRule positive_money(std::string name) { return money_field(std::move(name)).gt("0"); }
FieldRule notes_field() { return string_field("notes").nullable().optional(); }

nlohmann::json number(const core::Decimal& value, int scale) {
  return core::json_number(value.round_to_scale(scale, core::Rounding::HalfUp));
}

// Gives the same text as core::format_iso. It is used for visit_at, paid_at and due_at, not for
// created_at or updated_at.
nlohmann::json wall_clock(const core::UtcTime& time) { return core::format_iso(time); }

// Raises one value_error issue located at body then name, carrying the rejected input and the
// message. A bad member of an any-object body therefore surfaces as the same ValidationError a
// schema failure would.
[[noreturn]] void invalid_rule_field(const char* name, const nlohmann::json& input, const std::string& msg) {
  throw ValidationError({ValidationIssue{"value_error", nlohmann::json::array({"body", name}), msg, input, nullptr}});
}

// A field of an any-object body as the rule reads it.
const nlohmann::json* sent_value(const Record& record, const char* name) {
  // Absent, null and empty text all count as not sent. That is why the callers give one result for
  // all three: 0 for an amount, no date, and no type.
  if (!record.has(name) || record.is_null(name)) return nullptr;
  const nlohmann::json& value = record.value(name);
  if (value.is_string() && value.get<std::string>().empty()) return nullptr;
  return &value;
}

// Accepts decimal text or a JSON number. Booleans skip both parsers, and text or values that do
// not parse fall through to the throw. For example, "12.50" and 12.5 both give 12.5, while true
// and "abc" both fail with "Input should be a valid decimal". A member that is not sent gives a
// default Decimal, which the header documents as 0.
core::Decimal rule_decimal(const Record& record, const char* name) {
  const nlohmann::json* value = sent_value(record, name);
  if (!value) return core::Decimal();
  if (value->is_string()) {
    if (auto parsed = core::Decimal::parse(value->get<std::string>())) return *parsed;
  } else if (!value->is_boolean()) {
    if (auto parsed = core::decimal_from_json(*value)) return *parsed;
  }
  invalid_rule_field(name, *value, "Input should be a valid decimal");
}

// Only text that core::parse_date accepts becomes a date. A JSON number or malformed text throws,
// and a member that is not sent gives no date.
std::optional<core::Date> rule_date(const Record& record, const char* name) {
  const nlohmann::json* value = sent_value(record, name);
  if (!value) return std::nullopt;
  if (value->is_string()) {
    if (auto date = core::parse_date(value->get<std::string>())) return date;
  }
  invalid_rule_field(name, *value, "Input should be a valid date");
}

// Unlike sent_value, empty text stays empty text and is not treated as unsent. Non-text values
// become their core::dump_json text, so the number 5 arrives as the text 5, and absent or null
// gives empty text.
std::string field_text(const Record& record, const char* name) {
  if (!record.has(name) || record.is_null(name)) return {};
  const nlohmann::json& value = record.value(name);
  if (value.is_string()) return value.get<std::string>();
  return core::dump_json(value);
}

}  // namespace

// Every member of both queries is optional. user_id in the expense query may also be null.
const RecordSchema kBusinessStoreQuery{"BusinessStoreQuery", {optional_store_field()}};
const RecordSchema kExpenseCompleteQuery{"ExpenseCompleteQuery",
                                         {optional_store_field(), int_field("user_id").nullable().optional()}};

// Only name is trimmed and required. The contact members are length-capped but not trimmed or
// format-checked, so any text up to 180 characters passes as an email.
const RecordSchema kSupplierCreate{"SupplierCreate",
                                   {
                                       store_field(),
                                       string_field("name").trim().min_length(1).max_length(180),
                                       string_field("contact_name").max_length(180).nullable().optional(),
                                       string_field("phone").max_length(40).nullable().optional(),
                                       string_field("email").max_length(180).nullable().optional(),
                                       notes_field(),
                                   }};

// visit_at is a datetime field, yet supplier_visit_create reads it back with record.string.
const RecordSchema kSupplierVisitCreate{"SupplierVisitCreate",
                                        {
                                            store_field(),
                                            int_field("supplier_id"),
                                            datetime_field("visit_at"),
                                            notes_field(),
                                        }};

// status may only be pending or paid, and defaults to paid when absent, so an expense sent without
// a status is created as paid. repeat_monthly defaults to false. user_id and supplier_id may be
// null or absent.
const RecordSchema kExpenseCreate{
    "ExpenseCreate",
    {
        store_field(),
        int_field("user_id").nullable().optional(),
        int_field("supplier_id").nullable().optional(),
        string_field("category").trim().min_length(1).max_length(80),
        string_field("concept").trim().min_length(1).max_length(240),
        positive_money("amount"),
        date_field("expense_date"),
        string_field("attachment").nullable().optional(),
        enum_field("status", {std::string(services::kExpensePending), std::string(services::kExpensePaid)})
            .optional(std::string(services::kExpensePaid)),
        bool_field("repeat_monthly").optional(false),
    }};

// A null for a field that cannot be null is refused like any wrong value.
const RecordSchema kExpenseUpdate{
    "ExpenseUpdate",
    {
        string_field("category").trim().min_length(1).max_length(80).optional(),
        string_field("concept").trim().min_length(1).max_length(240).optional(),
        positive_money("amount").optional(),
        date_field("expense_date").optional(),
        enum_field("status", {std::string(services::kExpensePending), std::string(services::kExpensePaid)}).optional(),
        bool_field("repeat_monthly").optional(),
    }};

// due_date may be null or absent, while original_amount must exceed zero.
const RecordSchema kPayableCreate{"PayableCreate",
                                  {
                                      store_field(),
                                      int_field("supplier_id"),
                                      string_field("concept").trim().min_length(1).max_length(240),
                                      positive_money("original_amount"),
                                      date_field("due_date").nullable().optional(),
                                  }};

// No store or payable id is carried here. amount must exceed zero and payment_date is a plain
// date.
const RecordSchema kPaymentCreate{"PaymentCreate",
                                  {positive_money("amount"), date_field("payment_date"), notes_field()}};

// Each member is any_field, so any JSON value passes the schema, and business_profile_update turns
// each one into text.
const RecordSchema kBusinessProfileUpdate{"BusinessProfileUpdate",
                                          {
                                              optional_store_field(),
                                              any_field("address").optional(),
                                              any_field("hours").optional(),
                                              any_field("category").optional(),
                                          }};

// Every member is any_field, so values are only checked when sale_discount_rule_input reads them.
// A bad minimum_total is therefore reported from there, not by the schema.
const RecordSchema kSaleDiscountRuleUpdate{"SaleDiscountRuleUpdate",
                                           {
                                               optional_store_field(),
                                               any_field("minimum_total").optional(),
                                               any_field("discount_type").optional(),
                                               any_field("discount_value").optional(),
                                               any_field("reason").optional(),
                                               any_field("starts_at").optional(),
                                               any_field("ends_at").optional(),
                                               any_field("allow_multiple_discounts").optional(),
                                           }};

// period_month must be four digits, a dash, and a month from 01 to 12. A one-digit month or month
// 13 fails, and the year digits are not otherwise limited.
const RecordSchema kGoalCreate{"GoalCreate",
                               {
                                   store_field(),
                                   string_field("period_month").pattern("[0-9]{4}-(0[1-9]|1[0-2])"),
                                   positive_money("target_amount"),
                               }};

// reason must be one of services::kLossReasons. quantity defaults to 0, may not be negative, and
// allows at most 14 digits with kQuantityScale decimal places. amount must still exceed zero even
// when quantity is 0.
const RecordSchema kLossCreate{
    "LossCreate",
    {
        store_field(),
        int_field("user_id").nullable().optional(),
        int_field("product_id").nullable().optional(),
        enum_field("reason", std::vector<std::string>(std::begin(services::kLossReasons),
                                                      std::end(services::kLossReasons))),
        decimal_field("quantity").ge("0").max_digits(14).decimal_places(core::kQuantityScale).optional(0),
        positive_money("amount"),
        date_field("loss_date"),
        notes_field(),
    }};

// reminder_type is free text, trimmed and 1 to 50 characters, not an enum. due_at is a datetime
// field that reminder_create reads back as text.
const RecordSchema kReminderCreate{"ReminderCreate",
                                   {
                                       store_field(),
                                       string_field("title").trim().min_length(1).max_length(180),
                                       string_field("reminder_type").trim().min_length(1).max_length(50),
                                       datetime_field("due_at"),
                                       notes_field(),
                                       bool_field("repeat_monthly").optional(false),
                                   }};

// The brace-initialized list follows the member order of services::SupplierCreate. Swapping two
// optional strings here would still compile and would store values in the wrong columns. The same
// holds for the other aggregate readers below.
services::SupplierCreate supplier_create(const Record& record) {
  return {record.string("name"), record.optional_string("contact_name"), record.optional_string("phone"),
          record.optional_string("email"), record.optional_string("notes")};
}

services::SupplierVisitCreate supplier_visit_create(const Record& record) {
  return {record.integer("supplier_id"), record.string("visit_at"), record.optional_string("notes")};
}

// status and repeat_monthly are read as plain values even though a body may omit them. The schema
// gives them the defaults paid and false.
services::ExpenseCreate expense_create(const Record& record) {
  return {record.optional_integer("user_id"),
          record.optional_integer("supplier_id"),
          record.string("category"),
          record.string("concept"),
          record.decimal("amount"),
          record_date(record, "expense_date"),
          record.optional_string("attachment"),
          record.string("status"),
          record.boolean("repeat_monthly")};
}

// Only members present in the body are set, and the rest keep the struct's defaults. Because the
// schema refuses null for these members, has() alone separates "not sent" from a value.
services::ExpenseUpdate expense_update(const Record& record) {
  services::ExpenseUpdate update;
  if (record.has("category")) update.category = record.string("category");
  if (record.has("concept")) update.concept_text = record.string("concept");
  if (record.has("amount")) update.amount = record.decimal("amount");
  if (record.has("expense_date")) update.expense_date = record_date(record, "expense_date");
  if (record.has("status")) update.status = record.string("status");
  if (record.has("repeat_monthly")) update.repeat_monthly = record.boolean("repeat_monthly");
  return update;
}

// due_date is read with optional_record_date because it may be null or absent. The required dates
// elsewhere use record_date.
services::PayableCreate payable_create(const Record& record) {
  return {record.integer("supplier_id"), record.string("concept"), record.decimal("original_amount"),
          optional_record_date(record, "due_date")};
}

services::PaymentCreate payment_create(const Record& record) {
  return {record.decimal("amount"), record_date(record, "payment_date"), record.optional_string("notes")};
}

// Empty text and an absent member both reach the service as empty text, so a cleared field cannot
// be told from one that was left out.
services::BusinessProfileUpdate business_profile_update(const Record& record) {
  return {field_text(record, "address"), field_text(record, "hours"), field_text(record, "category")};
}

// The helpers throw on the first bad member, so errors are reported one at a time in this order:
// minimum_total, discount_value, starts_at, ends_at, allow_multiple_discounts.
services::SaleDiscountRuleInput sale_discount_rule_input(const Record& record) {
  services::SaleDiscountRuleInput input;
  input.minimum_total = rule_decimal(record, "minimum_total");
  input.discount_value = rule_decimal(record, "discount_value");
  if (const nlohmann::json* type = sent_value(record, "discount_type")) {
    // A discount type that is not text is kept as its JSON text rather than refused, so the number
    // 5 becomes "5". This reader never rejects a discount type.
    input.discount_type = type->is_string() ? type->get<std::string>() : core::dump_json(*type);
  }
  // A reason that is not text is dropped without error, and input.reason keeps its default.
  if (const nlohmann::json* reason = sent_value(record, "reason"); reason && reason->is_string()) {
    input.reason = reason->get<std::string>();
  }
  input.starts_at = rule_date(record, "starts_at");
  input.ends_at = rule_date(record, "ends_at");
  // Unlike the other members, empty text is not treated as unsent here. It is not a boolean, so it
  // throws "Input should be a valid boolean".
  if (record.has("allow_multiple_discounts") && !record.is_null("allow_multiple_discounts")) {
    const nlohmann::json& allow = record.value("allow_multiple_discounts");
    if (!allow.is_boolean()) invalid_rule_field("allow_multiple_discounts", allow, "Input should be a valid boolean");
    input.allow_multiple_discounts = allow.get<bool>();
  }
  return input;
}

// quantity is always present because the schema defaults it to 0. The argument order must match
// services::LossCreate.
services::LossCreate loss_create(const Record& record) {
  return {record.optional_integer("user_id"), record.optional_integer("product_id"), record.string("reason"),
          record.decimal("quantity"),         record.decimal("amount"),              record_date(record, "loss_date"),
          record.optional_string("notes")};
}

// due_at reaches the service as text. repeat_monthly is read directly because the schema defaults
// it to false.
services::ReminderCreate reminder_create(const Record& record) {
  return {record.string("title"), record.string("reminder_type"), record.string("due_at"),
          record.optional_string("notes"), record.boolean("repeat_monthly")};
}

nlohmann::json supplier_read(const services::Supplier& s) {
  return {{"id", s.id},
          {"store_id", s.store_id},
          {"name", s.name},
          {"contact_name", or_null(s.contact_name)},
          {"phone", or_null(s.phone)},
          {"email", or_null(s.email)},
          {"notes", or_null(s.notes)},
          {"is_active", s.is_active},
          {"created_at", core::format_iso(s.created_at)},
          {"updated_at", core::format_iso(s.updated_at)}};
}

// supplier_name is added only when asked for, so one writer serves both a plain visit read and a
// listing that carries the supplier's name.
nlohmann::json supplier_visit_read(const services::SupplierVisit& v, bool with_supplier_name) {
  nlohmann::json out{{"id", v.id},
                     {"store_id", v.store_id},
                     {"supplier_id", v.supplier_id},
                     {"visit_at", wall_clock(v.visit_at)},
                     {"notes", or_null(v.notes)},
                     {"status", v.status},
                     {"created_at", core::format_iso(v.created_at)},
                     {"updated_at", core::format_iso(v.updated_at)}};
  if (with_supplier_name) out["supplier_name"] = v.supplier_name;
  return out;
}

// amount is rounded half up to kMoneyScale. paid_at is written as null when the row has no paid
// time.
nlohmann::json expense_read(const services::Expense& e) {
  return {{"id", e.id},
          {"store_id", e.store_id},
          {"user_id", or_null(e.user_id)},
          {"supplier_id", or_null(e.supplier_id)},
          {"category", e.category},
          {"concept", e.concept_text},
          {"amount", number(e.amount, core::kMoneyScale)},
          {"expense_date", core::format_date(e.expense_date)},
          {"attachment", or_null(e.attachment)},
          {"status", e.status},
          {"repeat_monthly", e.repeat_monthly},
          {"paid_at", e.paid_at ? wall_clock(*e.paid_at) : nlohmann::json(nullptr)},
          {"created_at", core::format_iso(e.created_at)},
          {"updated_at", core::format_iso(e.updated_at)}};
}

// The listing form adds supplier_name and pending_amount. pending_amount comes from
// Payable::pending_amount() and is rounded like the stored amounts.
nlohmann::json payable_read(const services::Payable& p, bool with_listing_fields) {
  nlohmann::json out{{"id", p.id},
                     {"store_id", p.store_id},
                     {"supplier_id", p.supplier_id},
                     {"concept", p.concept_text},
                     {"original_amount", number(p.original_amount, core::kMoneyScale)},
                     {"paid_amount", number(p.paid_amount, core::kMoneyScale)},
                     {"due_date", optional_date(p.due_date)},
                     {"status", p.status},
                     {"created_at", core::format_iso(p.created_at)},
                     {"updated_at", core::format_iso(p.updated_at)}};
  if (with_listing_fields) {
    out["supplier_name"] = p.supplier_name;
    out["pending_amount"] = number(p.pending_amount(), core::kMoneyScale);
  }
  return out;
}

// Only the id, the status and the remaining balance are returned, not the full payable row.
nlohmann::json payment_result_read(const services::PaymentResult& r) {
  return {{"id", r.id}, {"status", r.status}, {"pending_amount", number(r.pending_amount, core::kMoneyScale)}};
}

nlohmann::json business_profile_read(const services::BusinessProfile& p) {
  return {{"store_name", p.store_name},
          {"store_code", p.store_code},
          {"address", p.address},
          {"hours", p.hours},
          {"category", p.category}};
}

nlohmann::json goal_read(const services::BusinessGoal& g) {
  return {{"id", g.id},
          {"store_id", g.store_id},
          {"period_month", g.period_month},
          {"target_amount", number(g.target_amount, core::kMoneyScale)},
          {"created_at", core::format_iso(g.created_at)},
          {"updated_at", core::format_iso(g.updated_at)}};
}

// quantity is rounded to kQuantityScale, the same number of decimal places LossCreate accepts on
// input.
nlohmann::json loss_read(const services::BusinessLoss& l) {
  return {{"id", l.id},
          {"store_id", l.store_id},
          {"user_id", or_null(l.user_id)},
          {"product_id", or_null(l.product_id)},
          {"reason", l.reason},
          {"quantity", number(l.quantity, core::kQuantityScale)},
          {"amount", number(l.amount, core::kMoneyScale)},
          {"loss_date", core::format_date(l.loss_date)},
          {"notes", or_null(l.notes)},
          {"created_at", core::format_iso(l.created_at)},
          {"updated_at", core::format_iso(l.updated_at)}};
}

// due_at goes out through wall_clock, the same path as visit_at and paid_at.
nlohmann::json reminder_read(const services::Reminder& r) {
  return {{"id", r.id},
          {"store_id", r.store_id},
          {"title", r.title},
          {"reminder_type", r.reminder_type},
          {"due_at", wall_clock(r.due_at)},
          {"notes", or_null(r.notes)},
          {"repeat_monthly", r.repeat_monthly},
          {"status", r.status},
          {"created_at", core::format_iso(r.created_at)},
          {"updated_at", core::format_iso(r.updated_at)}};
}

}  // namespace tikro::schemas
