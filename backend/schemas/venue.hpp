#pragma once
// Request and response records of the venue API. Every request record is
// strict: an unknown field is refused and every text is trimmed, both as the
// standard 422 answer.
//
// Answers carry decimals as JSON numbers and times as ISO text without zone
// (UTC); the account record keeps its members in a fixed order. The lists
// are written as text directly (an overview holds every open account with
// its lines).
#include <string>
#include <vector>

#include "backend/schemas/validation.hpp"
#include "backend/services/venue_service.hpp"

namespace tikro::schemas {

// TableInput: name (1 to 80), kind (default "pool"), is_active (default
// true), billing ("time", "game" or "consumption", default "time"), rate
// (0 to 100000000, two decimals, default 0).
extern const RecordSchema kVenueTableInput;
// TableBatchInput: kind (required; no "billiards"), billing, rate, count (1 to 50).
extern const RecordSchema kVenueTableBatchInput;
// OpenAccount: label (at most 100, default "").
extern const RecordSchema kVenueOpenAccount;
// AccountChange: revision (>= 1), action, destination_id, games (0 to 10000),
// product_id, line_id, quantity (1 to 100000, default 1).
extern const RecordSchema kVenueAccountChange;
// Product search query: q (at most 100, default "").
extern const RecordSchema kVenueProductQuery;

// The records as the service takes them. A billed table ("time", "game")
// without a rate is refused with a 422 (ValidationError); "consumption"
// takes rate 0 whatever was sent.
services::TableInput venue_table_input(const Record& record);
services::TableBatchInput venue_table_batch_input(const Record& record);
services::AccountChange venue_account_change(const Record& record);

// The answers as JSON text.
std::string account_record_text(const services::AccountRecord& record);
std::string account_records_text(const std::vector<services::AccountRecord>& records);
std::string venue_overview_text(const services::VenueOverview& overview);
std::string venue_products_text(const std::vector<services::VenueProduct>& products);

}  // namespace tikro::schemas
