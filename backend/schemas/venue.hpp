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
#include "backend/services/account_split_service.hpp"
#include "backend/services/entertainment_service.hpp"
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
// BundleInput: name (1 to 100), description (at most 500), image_product_id,
// components (1 to 50 {product_id, quantity 1 to 10000}), pricing ("sum",
// "fixed", "percentage"), price (0 to 100000000), discount (0 to below 100),
// available, starts_on, ends_on.
extern const RecordSchema kVenueBundleInput;
// RoundInput: revision, request_id (a UUID), source_id, items (1 to 50
// {kind, source_id, quantity 1 to 10000}).
extern const RecordSchema kVenueRoundInput;
// RoundCancel: revision, reason (3 to 300, default "Anulada desde la cuenta").
extern const RecordSchema kVenueRoundCancel;
// SplitPreviewInput: revision, split {mode, people (2 to 20)}.
extern const RecordSchema kVenueSplitPreviewInput;
// AccountPayment: revision, cash_register_id, payment_method, cash_received,
// transfer_received, cash_tendered, expected_total, split.
extern const RecordSchema kVenueAccountPayment;

// The records as the service takes them. A billed table ("time", "game")
// without a rate is refused with a 422 (ValidationError); "consumption"
// takes rate 0 whatever was sent.
services::TableInput venue_table_input(const Record& record);
services::TableBatchInput venue_table_batch_input(const Record& record);
services::AccountChange venue_account_change(const Record& record);
// The rules across fields are 422s: a component twice, a fixed price of 0,
// a validity that ends before it starts.
services::BundleInput venue_bundle_input(const Record& record);
// Items of the same kind and source are merged (at the first one's place);
// a merged quantity above 10000 is a 422. The request id is given in its
// canonical lowercase form.
services::RoundInput venue_round_input(const Record& record);
services::RoundCancel venue_round_cancel(const Record& record);
// A person's quantities with a key longer than 80 or a value outside 0 to
// 100000 are a 422 ("Cantidades no permitidas.").
services::SplitInput venue_split_input(const Record& record);
services::AccountPayment venue_account_payment(const Record& record);

// The answers as JSON text.
std::string account_record_text(const services::AccountRecord& record);
std::string account_records_text(const std::vector<services::AccountRecord>& records);
std::string venue_overview_text(const services::VenueOverview& overview);
std::string venue_products_text(const std::vector<services::VenueProduct>& products);

}  // namespace tikro::schemas
