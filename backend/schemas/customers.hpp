#pragma once
// Request and response records of the customers API.
#include <nlohmann/json.hpp>

#include "backend/schemas/validation.hpp"
#include "backend/services/customer_service.hpp"

namespace tikro::schemas {

extern const RecordSchema kCustomerCreate;
extern const RecordSchema kCustomerUpdate;
extern const RecordSchema kCustomerPaymentCreate;
// store_id and q, both optional.
extern const RecordSchema kCustomerListQuery;

services::CustomerCreate customer_create(const Record& record);
services::CustomerUpdate customer_update(const Record& record);

nlohmann::json customer_read(const services::Customer& customer);
nlohmann::json customer_history_read(const services::CustomerHistory& history);

}  // namespace tikro::schemas
