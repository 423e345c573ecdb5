/*
 * Creates and redeems the one-time pairing of a phone register. create draws a fresh key and
 * session id, stores the key's hex SHA-256 and the session id as settings, and then builds the
 * payload, the app link, the pairing URL and the QR data URI around this machine's address. verify
 * checks the key against the stored hash, has an administrator's code accepted, consumes the hash
 * with a conditional UPDATE, stores a new session id and issues a phone login token. Only the
 * key's digest is stored, never the key itself.
 */
#include "backend/services/mobile_pairing.hpp"

#include "backend/core/clock.hpp"
#include "backend/core/digest.hpp"
#include "backend/core/encoding.hpp"
#include "backend/security/qr_code.hpp"
#include "backend/services/login_throttle.hpp"
#include "backend/services/system_settings_service.hpp"

namespace tikro::services {
namespace {

// There are 62 characters, and 256 % 62 is 8, so the limit is 248: bytes 248 to 255 are thrown
// away and each character comes from exactly four byte values.
constexpr std::string_view kPairingAlphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
// The largest multiple of the alphabet's size that fits a byte: bytes from
// here up are drawn again, so every character is equally likely.
constexpr unsigned kUnbiasedByteLimit = 256 - 256 % kPairingAlphabet.size();

constexpr std::string_view kPairingHashDescription = "Hash de vinculacion para Tikro Sendo movil.";
constexpr std::string_view kPairingConsumedDescription = "QR de vinculacion movil consumido.";
constexpr std::string_view kMobileSessionDescription = "Sesion activa de Tikro Sendo movil.";

// The stored form of a key, and the form that key_authorized and the conditional UPDATE compare.
std::string key_hash(std::string_view key) { return core::hex_encode(core::sha256(key)); }

// Plain http on fixed ports, with the ip inserted as given, so the loopback fallback yields
// loopback URLs.
std::string api_url(const std::string& ip) { return "http://" + ip + ":" + std::to_string(kPairingApiPort); }
std::string screen_url(const std::string& ip) { return "http://" + ip + ":" + std::to_string(kPairingScreenPort); }

}  // namespace

std::string new_pairing_key() {
  std::string key;
  key.reserve(kPairingKeyLength);
  // Draws batches of kPairingKeyLength random bytes until the key is full. About 8 bytes in 256
  // are rejected, so one batch is usually enough and the outer loop covers any shortfall; the
  // inner break stops partway through a batch once 50 characters are in.
  while (key.size() < kPairingKeyLength) {
    for (unsigned char byte : core::random_bytes(kPairingKeyLength)) {
      if (byte >= kUnbiasedByteLimit) continue;
      key.push_back(kPairingAlphabet[byte % kPairingAlphabet.size()]);
      if (key.size() == kPairingKeyLength) break;
    }
  }
  return key;
}

std::string new_mobile_session_id() { return core::base64url_encode(core::random_bytes(32), /*pad=*/false); }

bool is_phone_caller(std::string_view session_source, std::string_view cash_register) {
  return session_source == "mobile" || is_mobile_cash_register(cash_register);
}

nlohmann::ordered_json pairing_payload(const std::string& local_ip, const std::string& pairing_key,
                                       const std::string& mobile_session_id) {
  // ordered_json keeps insertion order, so the members come out in this order in the dump and
  // therefore in the app link.
  nlohmann::ordered_json payload;
  payload["type"] = kPairingType;
  payload["version"] = 1;
  payload["api_url"] = api_url(local_ip);
  payload["pos_url"] = screen_url(local_ip);
  payload["cash_register"] = MOBILE_CASH_REGISTER_NAME;
  payload["pairing_key"] = pairing_key;
  payload["client_app"] = kPairingClientApp;
  payload["login_mode"] = kPairingLoginMode;
  payload["mobile_session_id"] = mobile_session_id;
  return payload;
}

std::string pairing_app_link(const nlohmann::ordered_json& payload) {
  // The compact dump (no indentation) is what is encoded, so any change in member order or value
  // changes the link.
  return kPairingAppLinkPrefix + core::base64url_encode(payload.dump(), /*pad=*/false);
}

// When the probe finds no address, the loopback address is used and the offer is still built, with
// URLs pointing at 127.0.0.1.
std::string MobilePairingService::local_ip() { return local_ipv4(probe_).value_or(kLoopbackAddress); }

// A consumed key does not clear the session id, so the phone stays linked after verify.
bool MobilePairingService::linked() { return !SystemSettingsService(session_).mobile_session_id().empty(); }

MobilePairingOffer MobilePairingService::create(bool from_phone) {
  // The refusal comes before any key is drawn or any setting is written.
  if (from_phone) core::refuse(kMobilePairingOnlyFromCaja1);
  const std::string key = new_pairing_key();
  const std::string session_id = new_mobile_session_id();
  SystemSettingsService settings(session_);
  // The key first: between the two commits the earlier key is already
  // refused, and the earlier phone is cut off by the second.
  settings.set(MOBILE_PAIRING_HASH_KEY, key_hash(key), kPairingHashDescription);
  settings.set(MOBILE_SESSION_ID_KEY, session_id, kMobileSessionDescription);

  const std::string ip = local_ip();
  MobilePairingOffer offer;
  offer.payload = pairing_payload(ip, key, session_id);
  offer.app_url = pairing_app_link(offer.payload);
  // The raw key travels in this URL's query and in the payload; only its digest is kept on this
  // side.
  offer.pairing_url = api_url(ip) + "/api/system/mobile-pairing/open?key=" + key;
  offer.qr_code = security::text_qr_data_uri(offer.app_url);
  return offer;
}

bool MobilePairingService::key_authorized(std::string_view key) {
  const std::string stored = SystemSettingsService(session_).get(MOBILE_PAIRING_HASH_KEY).value_or("");
  // An empty stored hash (consumed, or never offered) refuses every key, an empty one included,
  // before any comparison is made.
  return !stored.empty() && core::constant_time_equals(stored, key_hash(key));
}

MobilePairingGrant MobilePairingService::verify(std::string_view key, std::string_view admin_code) {
  if (!key_authorized(key)) core::refuse(kMobilePairingInvalid);
  const std::string hash = key_hash(key);
  // The throttle key puts the key's hash in the name slot and a fixed tag in the address slot, so
  // attempts are keyed by the offered key, not by the caller.
  const std::int64_t admin_id =
      store_admin_accepting_code(session_, admin_code, LoginThrottle::key(hash, "mobile_pairing"));

  // Only the verification whose write finds the key still offered goes on;
  // the key's consumption and the new phone session commit together.
  const core::UtcTime now = core::utc_now();
  // The value = ? condition makes this a compare-and-swap. When two verifications race on one key,
  // only one UPDATE changes a row; the other sees 0 and is refused. The hash is set to empty
  // rather than deleted, so later key_authorized calls read it as consumed.
  const std::int64_t consumed = session_.execute(
      "UPDATE app_settings SET value = ?, description = ?, updated_at = ? WHERE key = ? AND value = ?",
      {std::string(), kPairingConsumedDescription, now, MOBILE_PAIRING_HASH_KEY, hash});
  if (consumed != 1) {
    // Rolls back before refusing, so nothing written in this unit of work is kept.
    session_.rollback();
    core::refuse(kMobilePairingInvalid);
  }
  // A fresh id replaces the one that create put in the QR payload, so the identifier in the
  // payload is no longer the valid one once verification succeeds.
  const std::string session_id = new_mobile_session_id();
  SystemSettingsService(session_).set(MOBILE_SESSION_ID_KEY, session_id, kMobileSessionDescription);

  LoginOptions options;
  options.session_source = "mobile";
  options.current_cash_register = std::string(MOBILE_CASH_REGISTER_NAME);
  options.extra_claims = {{"session_source", "mobile"},
                          {"cash_register", MOBILE_CASH_REGISTER_NAME},
                          {"mobile_session_id", session_id}};
  // The token carries the new session id as a claim; the stored setting is the value that later
  // checks compare against.
  MobilePairingGrant grant{AuthService(session_).issue_login(admin_id, options), {}};
  // The screen URL carries the same new session id as its query key.
  grant.pos_url = screen_url(local_ip()) + "/?tikro_sendo_key=" + session_id;
  return grant;
}

}  // namespace tikro::services
