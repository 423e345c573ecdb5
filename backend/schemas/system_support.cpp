/*
 * Declares the request schemas for phone pairing, the pairing page query and the staff and public
 * support forms. It also turns Records that were already checked against these schemas into the
 * services' request structs, and turns service results into JSON replies. The staff request is the
 * one place that reads the raw body a second time, to keep the diagnostic's members in the order
 * they were sent. The reply builders either return a json value or, for the pairing offer,
 * finished compact text.
 */
#include "backend/schemas/system_support.hpp"

#include <nlohmann/json.hpp>

#include "backend/schemas/auth.hpp"
#include "backend/services/system_settings_service.hpp"

namespace tikro::schemas {

// The pairing key's minimum and maximum length are both services::kPairingKeyLength, so only a key
// of exactly that length passes. client_app is an enum with a single allowed value.
const RecordSchema kMobilePairingVerify{
    "MobilePairingVerify",
    {
        string_field("pairing_key").min_length(services::kPairingKeyLength).max_length(services::kPairingKeyLength),
        enum_field("client_app", {services::kPairingClientApp}),
        string_field("admin_code").min_length(8).max_length(8),
    }};

// The default of "" means a request without the key parameter still produces a record, and reading
// key then gives an empty text instead of a missing issue.
const RecordSchema kMobilePairingOpenQuery{"MobilePairingOpenQuery", {string_field("key").optional("")}};

const RecordSchema kSupportRequestCreate{
    "SupportRequestCreate",
    {
        string_field("support_type").min_length(3).max_length(80),
        string_field("description").min_length(12).max_length(3000),
        bool_field("data_consent").optional(false),
        object_field("diagnostic").optional().nullable(),
    }};

// nit and city default to "" so that public_support_request can read them with string(), which
// throws on null. local_state is nullable, so an explicit null is accepted.
const RecordSchema kPublicSupportRequestCreate{
    "PublicSupportRequestCreate",
    {
        string_field("store_name").min_length(2).max_length(160),
        string_field("nit").optional("").max_length(50),
        string_field("contact_name").min_length(2).max_length(160),
        string_field("contact_email").min_length(5).max_length(180),
        string_field("phone").min_length(5).max_length(60),
        string_field("city").optional("").max_length(120),
        string_field("support_type").min_length(3).max_length(80),
        string_field("description").min_length(12).max_length(3000),
        bool_field("data_consent").optional(false),
        string_field("local_state").optional().nullable(),
    }};

services::PublicSupportRequest public_support_request(const Record& record) {
  services::PublicSupportRequest request;
  request.store_name = record.string("store_name");
  request.nit = record.string("nit");
  request.contact_name = record.string("contact_name");
  request.contact_email = record.string("contact_email");
  request.phone = record.string("phone");
  request.city = record.string("city");
  request.support_type = record.string("support_type");
  request.description = record.string("description");
  request.data_consent = record.boolean("data_consent");
  // optional_string turns a null local_state into no value, where string() would throw.
  request.local_state = record.optional_string("local_state");
  return request;
}

services::StaffSupportRequest staff_support_request(const Record& record, std::string_view raw_body) {
  services::StaffSupportRequest request;
  request.support_type = record.string("support_type");
  request.description = record.string("description");
  request.data_consent = record.boolean("data_consent");
  // The record keeps members sorted by name; the screen's order is the body's.
  const auto body = nlohmann::ordered_json::parse(raw_body, nullptr, false);
  // parse was called with exceptions off, so a body that is not valid JSON comes back as a
  // discarded value. is_object rejects that value, and the diagnostic list then stays empty.
  if (body.is_object() && body.contains("diagnostic") && body["diagnostic"].is_object()) {
    for (const auto& [key, value] : body["diagnostic"].items()) {
      // Text values are copied as they are. Other values are dumped as compact JSON with invalid
      // UTF-8 replaced, so the number 3 becomes "3" and {"a":1} becomes {"a":1}.
      request.diagnostic.emplace_back(key, value.is_string() ? value.get<std::string>()
                                                             : value.dump(-1, ' ', false,
                                                                          nlohmann::json::error_handler_t::replace));
    }
  }
  return request;
}

nlohmann::json system_action_read(bool ok, const std::string& message, const std::optional<std::string>& path) {
  // A missing path is written as JSON null, not left out.
  return {{"ok", ok}, {"message", message}, {"path", path ? nlohmann::json(*path) : nlohmann::json(nullptr)}};
}

nlohmann::json mobile_pairing_verify_read(const services::MobilePairingGrant& grant) {
  // The login JSON comes first, so any member of it named authorized, cash_register or pos_url is
  // overwritten by the lines below.
  nlohmann::json answer = to_json(grant.login);
  answer["authorized"] = true;
  answer["cash_register"] = services::MOBILE_CASH_REGISTER_NAME;
  answer["pos_url"] = grant.pos_url;
  return answer;
}

std::string mobile_pairing_create_text(const services::MobilePairingOffer& offer) {
  // ordered_json keeps insertion order, so the text always lists qr_code, app_url, pairing_url,
  // payload and message in that order.
  nlohmann::ordered_json answer;
  answer["qr_code"] = offer.qr_code;
  answer["app_url"] = offer.app_url;
  answer["pairing_url"] = offer.pairing_url;
  answer["payload"] = offer.payload;
  answer["message"] = offer.message;
  return answer.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace tikro::schemas
