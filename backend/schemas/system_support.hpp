#pragma once
// Request and response records of the phone pairing, the diagnostics and the
// support requests under /api/system.
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "backend/schemas/validation.hpp"
#include "backend/services/mobile_pairing.hpp"
#include "backend/services/support_request.hpp"

namespace tikro::schemas {

// MobilePairingVerify: pairing_key (exactly 50 characters), client_app
// (exactly "tikro-pulso"), admin_code (exactly 8 characters).
extern const RecordSchema kMobilePairingVerify;
// The open page's query: key (default "").
extern const RecordSchema kMobilePairingOpenQuery;
// SupportRequestCreate: support_type 3-80, description 12-3000, data_consent
// (default false), diagnostic (object or null).
extern const RecordSchema kSupportRequestCreate;
// PublicSupportRequestCreate: store_name 2-160, nit <= 50, contact_name
// 2-160, contact_email 5-180, phone 5-60, city <= 120, support_type 3-80,
// description 12-3000, data_consent (default false), local_state (text or null).
extern const RecordSchema kPublicSupportRequestCreate;

services::PublicSupportRequest public_support_request(const Record& record);
// `raw_body` is read again for `diagnostic`, whose entries keep the order
// they were sent in; values that are not text are written as JSON.
services::StaffSupportRequest staff_support_request(const Record& record, std::string_view raw_body);

// SystemActionRead: ok, message, path (text or null).
nlohmann::json system_action_read(bool ok, const std::string& message,
                                  const std::optional<std::string>& path = std::nullopt);

// MobilePairingVerifyRead.
nlohmann::json mobile_pairing_verify_read(const services::MobilePairingGrant& grant);
// MobilePairingCreate as compact JSON text, the payload's members in their order.
std::string mobile_pairing_create_text(const services::MobilePairingOffer& offer);

}  // namespace tikro::schemas
