#pragma once
// Request and response records of the business API: suppliers, visits,
// expenses, payables, the business profile and the discount rule, goals,
// losses and reminders. Answers carry every column of the row under its
// name, decimals as JSON numbers (write them with core::dump_json), dates as
// "YYYY-MM-DD" and date-times as ISO text without zone.
#include <nlohmann/json.hpp>

#include "backend/schemas/validation.hpp"
#include "backend/services/business_settings.hpp"
#include "backend/services/expense_service.hpp"
#include "backend/services/goals_service.hpp"
#include "backend/services/reminder_service.hpp"
#include "backend/services/supplier_service.hpp"

namespace tikro::schemas {

// store_id, optional: the caller's own store when absent.
extern const RecordSchema kBusinessStoreQuery;
// store_id and user_id (the person who paid), both optional.
extern const RecordSchema kExpenseCompleteQuery;

extern const RecordSchema kSupplierCreate;
extern const RecordSchema kSupplierVisitCreate;
extern const RecordSchema kExpenseCreate;
extern const RecordSchema kExpenseUpdate;
extern const RecordSchema kPayableCreate;
extern const RecordSchema kPaymentCreate;
// Any JSON object; the fields below are read from it.
extern const RecordSchema kBusinessProfileUpdate;
extern const RecordSchema kSaleDiscountRuleUpdate;
extern const RecordSchema kGoalCreate;
extern const RecordSchema kLossCreate;
extern const RecordSchema kReminderCreate;

services::SupplierCreate supplier_create(const Record& record);
services::SupplierVisitCreate supplier_visit_create(const Record& record);
services::ExpenseCreate expense_create(const Record& record);
services::ExpenseUpdate expense_update(const Record& record);
services::PayableCreate payable_create(const Record& record);
services::PaymentCreate payment_create(const Record& record);
// Each field's text: a text as it is, null or absent as empty text, any
// other value as its JSON text.
services::BusinessProfileUpdate business_profile_update(const Record& record);
// Amounts from numbers or decimal text (missing, null or empty: 0), dates
// from "YYYY-MM-DD" text or null; anything else is a ValidationError (422).
services::SaleDiscountRuleInput sale_discount_rule_input(const Record& record);
services::LossCreate loss_create(const Record& record);
services::ReminderCreate reminder_create(const Record& record);

nlohmann::json supplier_read(const services::Supplier& supplier);
nlohmann::json supplier_visit_read(const services::SupplierVisit& visit, bool with_supplier_name);
nlohmann::json expense_read(const services::Expense& expense);
nlohmann::json payable_read(const services::Payable& payable, bool with_listing_fields);
nlohmann::json payment_result_read(const services::PaymentResult& result);
nlohmann::json business_profile_read(const services::BusinessProfile& profile);
nlohmann::json goal_read(const services::BusinessGoal& goal);
nlohmann::json loss_read(const services::BusinessLoss& loss);
nlohmann::json reminder_read(const services::Reminder& reminder);

}  // namespace tikro::schemas
