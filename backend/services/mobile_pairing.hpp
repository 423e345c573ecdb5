#pragma once
// The pairing of one phone as the mobile register "Tikro Sendo". The store
// administrator asks the counter PC for a QR code; the phone app reads it and
// proves the pairing key and an administrator's current two-factor code; it
// gets an access token (claims `session_source` "mobile", `cash_register`
// "Tikro Sendo", `mobile_session_id`) and the screen address with its key.
//
// State, in two settings: "mobile_pairing_hash" (hex SHA-256 of the offered
// key; empty once consumed) and "mobile_session_id" (the one valid phone
// session; the token check and the screen gateway compare against it on
// every request). Creating a pairing replaces both, so the earlier phone is
// refused from the moment the new identifier is stored. A verification
// consumes the key with a conditional write, so of two verifications with the
// same key exactly one succeeds.
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "backend/database/session.hpp"
#include "backend/services/auth_service.hpp"
#include "backend/services/local_address.hpp"

namespace tikro::services {

inline constexpr std::string_view kMobilePairingOnlyFromCaja1 = "mobile_pairing_only_from_caja_1";
inline constexpr std::string_view kMobilePairingInvalid = "mobile_pairing_invalid";

inline constexpr std::size_t kPairingKeyLength = 50;
inline constexpr const char* kPairingType = "tikro-brio-mobile-pairing";
inline constexpr const char* kPairingClientApp = "tikro-pulso";
inline constexpr const char* kPairingLoginMode = "admin_totp_mobile";
inline constexpr const char* kPairingAppLinkPrefix = "tikro-pulso://pair?data=";
inline constexpr int kPairingApiPort = 8011;
inline constexpr int kPairingScreenPort = 5173;
inline constexpr const char* kPairingCreatedMessage =
    "QR de vinculacion generado para TIKRO Pulso. La clave anterior dejo de ser valida.";

// 50 characters of a-z, A-Z, 0-9, each drawn uniformly from a cryptographic source.
std::string new_pairing_key();
// 32 random bytes, URL-safe base64 without padding (43 characters).
std::string new_mobile_session_id();
// Whether a caller's token is a phone's: `session_source` "mobile", or a
// `cash_register` claim naming the phone's register.
bool is_phone_caller(std::string_view session_source, std::string_view cash_register);

// The pairing payload, members in their fixed order.
nlohmann::ordered_json pairing_payload(const std::string& local_ip, const std::string& pairing_key,
                                       const std::string& mobile_session_id);
// "tikro-pulso://pair?data=" + URL-safe base64 (unpadded) of the compact payload.
std::string pairing_app_link(const nlohmann::ordered_json& payload);

struct MobilePairingOffer {
  std::string qr_code;  // PNG data URI of the app link
  std::string app_url;
  std::string pairing_url;
  nlohmann::ordered_json payload;
  std::string message = kPairingCreatedMessage;
};

struct MobilePairingGrant {
  TokenResponse login;
  std::string pos_url;  // the screen address with the new session key
};

class MobilePairingService {
 public:
  MobilePairingService(db::Session& session, LocalAddressProbe probe)
      : session_(session), probe_(std::move(probe)) {}

  // Whether a phone session identifier is stored.
  bool linked();
  // A new key and session identifier, stored (committed) before the answer
  // is built; `from_phone` refuses kMobilePairingOnlyFromCaja1 and writes nothing.
  MobilePairingOffer create(bool from_phone);
  // Whether `key` is the offered, unconsumed key (constant-time). Reads only.
  bool key_authorized(std::string_view key);
  // Checks the key (kMobilePairingInvalid), then the code
  // (store_admin_accepting_code), consumes the key and stores a new session
  // identifier in one commit, then signs the administrator in for the phone.
  // A refusal changes nothing.
  MobilePairingGrant verify(std::string_view key, std::string_view admin_code);

 private:
  std::string local_ip();

  db::Session& session_;
  LocalAddressProbe probe_;
};

}  // namespace tikro::services
