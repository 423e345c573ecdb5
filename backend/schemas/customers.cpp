/*
 * Holds the customer request rules, converts checked records into services::CustomerCreate and
 * services::CustomerUpdate, and converts customers and their purchase history into JSON. Update
 * works as a partial patch: for most fields the reader records whether the request named the field
 * at all, so a field left out can be told apart from one sent as null. customer_history_read nests
 * customer_read, so both answers describe a customer the same way.
 */
#include "backend/schemas/customers.hpp"

#include "backend/schemas/field_values.hpp"
#include "backend/schemas/inventory.hpp"

namespace tikro::schemas {
namespace {


}  // namespace

// store_id is nullable and optional, so a customer can be created without a store. full_name must
// be 3 to 180 characters, and the other text fields carry only upper bounds.
const RecordSchema kCustomerCreate{"CustomerCreate",
                                   {
                                       int_field("store_id").nullable().optional(),
                                       string_field("full_name").min_length(3).max_length(180),
                                       string_field("document_number").max_length(40).nullable().optional(),
                                       string_field("phone").max_length(40).nullable().optional(),
                                       string_field("email").max_length(180).nullable().optional(),
                                       string_field("address").max_length(240).nullable().optional(),
                                       string_field("notes").nullable().optional(),
                                   }};

// Every field is optional, so a request may change any subset. email and address have no rule
// here, unlike in kCustomerCreate. discount_percentage runs from 0 to 100 with at most two
// decimals, and the discount dates take a date or null.
const RecordSchema kCustomerUpdate{"CustomerUpdate",
                                   {
                                       string_field("full_name").min_length(3).max_length(180).optional(),
                                       string_field("document_number").max_length(40).nullable().optional(),
                                       string_field("phone").max_length(40).nullable().optional(),
                                       string_field("notes").nullable().optional(),
                                       bool_field("has_discount").optional(),
                                       decimal_field("discount_percentage").ge("0").le("100").decimal_places(2).optional(),
                                       string_field("discount_reason").max_length(80).nullable().optional(),
                                       date_field("discount_starts_at").nullable().optional(),
                                       date_field("discount_ends_at").nullable().optional(),
                                       int_field("discount_min_monthly_sales").ge("0").optional(),
                                   }};

// The amount must be strictly positive. Its digit and decimal bounds are written out here rather
// than taken from money_field.
const RecordSchema kCustomerPaymentCreate{"CustomerPaymentCreate",
                                          {decimal_field("amount").gt("0").decimal_places(2).max_digits(14)}};

const RecordSchema kCustomerListQuery{"CustomerListQuery",
                                      {int_field("store_id").nullable().optional(),
                                       string_field("q").nullable().optional()}};

// Brace initialisation follows the member order of services::CustomerCreate. Reordering either
// side would silently swap fields of the same type, such as phone and email.
services::CustomerCreate customer_create(const Record& record) {
  return {record.optional_integer("store_id"),       record.string("full_name"),
          record.optional_string("document_number"), record.optional_string("phone"),
          record.optional_string("email"),           record.optional_string("address"),
          record.optional_string("notes")};
}

// full_name can only be set, never cleared: a null value is skipped just like an absent one. For
// the fields with a has_* flag, {"phone": null} gives has_phone true with no phone, while leaving
// phone out gives has_phone false, so the service input can tell the two apart.
services::CustomerUpdate customer_update(const Record& record) {
  services::CustomerUpdate update;
  if (record.has("full_name") && !record.is_null("full_name")) update.full_name = record.string("full_name");
  update.has_document_number = record.has("document_number");
  update.document_number = record.optional_string("document_number");
  update.has_phone = record.has("phone");
  update.phone = record.optional_string("phone");
  update.has_notes = record.has("notes");
  update.notes = record.optional_string("notes");
  // These three fields have no has_* flag. Their optional member stays empty when the field is
  // absent, so only a present field changes them.
  if (record.has("has_discount")) update.has_discount = record.optional_boolean("has_discount");
  if (record.has("discount_percentage")) update.discount_percentage = record.optional_decimal("discount_percentage");
  update.has_discount_reason = record.has("discount_reason");
  update.discount_reason = record.optional_string("discount_reason");
  update.has_discount_starts_at = record.has("discount_starts_at");
  // optional_record_date returns nothing for both a null and an absent date, so the flag on the
  // line above is what separates the two cases.
  update.discount_starts_at = optional_record_date(record, "discount_starts_at");
  update.has_discount_ends_at = record.has("discount_ends_at");
  update.discount_ends_at = optional_record_date(record, "discount_ends_at");
  if (record.has("discount_min_monthly_sales")) {
    update.discount_min_monthly_sales = record.optional_integer("discount_min_monthly_sales");
  }
  return update;
}

// Optional columns become null through or_null and optional_date. discount_percentage and
// credit_balance both go through money_text, so they come out as text at the money scale.
nlohmann::json customer_read(const services::Customer& c) {
  return {{"id", c.id},
          {"store_id", or_null(c.store_id)},
          {"document_number", or_null(c.document_number)},
          {"full_name", c.full_name},
          {"phone", or_null(c.phone)},
          {"email", or_null(c.email)},
          {"address", or_null(c.address)},
          {"notes", or_null(c.notes)},
          {"status", c.status},
          {"credit_balance", money_text(c.credit_balance)},
          {"credit_due_date", optional_date(c.credit_due_date)},
          {"has_discount", c.has_discount},
          {"discount_percentage", money_text(c.discount_percentage)},
          {"discount_reason", or_null(c.discount_reason)},
          {"discount_starts_at", optional_date(c.discount_starts_at)},
          {"discount_ends_at", optional_date(c.discount_ends_at)},
          {"discount_min_monthly_sales", c.discount_min_monthly_sales},
          {"monthly_sales_count", c.monthly_sales_count},
          {"created_at", core::format_iso(c.created_at)},
          {"updated_at", core::format_iso(c.updated_at)}};
}

// Each sale is reduced to five fields. last_visit is null when the history holds none, and sales
// is an empty array, not null, for a customer with no sales.
nlohmann::json customer_history_read(const services::CustomerHistory& history) {
  nlohmann::json sales = nlohmann::json::array();
  for (const auto& sale : history.sales) {
    sales.push_back({{"id", sale.id},
                     {"created_at", core::format_iso(sale.created_at)},
                     {"total", money_text(sale.total)},
                     {"payment_method", sale.payment_method},
                     {"sync_status", sale.sync_status}});
  }
  return {{"customer", customer_read(history.customer)},
          {"total_spent", money_text(history.total_spent)},
          {"pending_balance", money_text(history.pending_balance)},
          {"last_visit", optional_time(history.last_visit)},
          {"sales", sales}};
}

}  // namespace tikro::schemas
