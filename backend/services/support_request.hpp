#pragma once
// Support requests to the maker's support desk: a URL-encoded form (Spanish
// field names) posted to "{cloud base}/soporte-tiendas.php", without the
// installation's credential, within 15 seconds, redirects not followed. Two
// kinds: the open one from the counter before anyone signs in (the sender
// gives the store and contact), and the signed-in one, whose store, contact
// and technical lines are gathered from the store.
//
// The desk answers an accepted form with a redirect; a 200 page that says
// "No se pudo enviar" took the form but failed to forward it.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "backend/core/http_client.hpp"
#include "backend/database/session.hpp"

namespace tikro::services {

inline constexpr std::string_view kDataConsentRequired = "data_consent_required";
inline constexpr std::string_view kInvalidContactEmail = "invalid_contact_email";
inline constexpr std::string_view kNimbraSupportUnreachable = "nimbra_support_unreachable";
inline constexpr std::string_view kNimbraSupportRejected = "nimbra_support_rejected";
inline constexpr std::string_view kNimbraSupportMailFailed = "nimbra_support_mail_failed";

inline constexpr const char* kSupportFormPath = "/soporte-tiendas.php";
inline constexpr const char* kSupportSentMessage = "Solicitud enviada a Nimbral.";
inline constexpr const char* kNotInformed = "No informado";
inline constexpr const char* kDefaultSupportCategory = "Soporte general";

// The `tipo` the desk receives for a category the screens offer (trimmed
// first); anything else is "Soporte general".
std::string support_category(std::string_view offered);

// What the technical lines say of this computer.
struct SupportTechnicalInfo {
  std::string version;
  std::string device_name;
  std::optional<std::string> local_ip;
  std::string database_mode;
};

struct PublicSupportRequest {
  std::string store_name;
  std::string nit;
  std::string contact_name;
  std::string contact_email;
  std::string phone;
  std::string city;
  std::string support_type;
  std::string description;
  bool data_consent = false;
  std::optional<std::string> local_state;
};

struct StaffSupportRequest {
  std::string support_type;
  std::string description;
  bool data_consent = false;
  // What the screen showed, in the order it was given; values as text.
  std::vector<std::pair<std::string, std::string>> diagnostic;
};

using SupportForm = core::HttpFields;

// The open request's form. Refuses kDataConsentRequired, then
// kInvalidContactEmail (no "@" or no ".").
SupportForm public_support_form(const PublicSupportRequest& request, const SupportTechnicalInfo& info);

// The signed-in request's form for the user, gathered from the store (reads
// only). Refuses kDataConsentRequired. `desk_email` is the reply address
// when the user has no e-mail.
SupportForm staff_support_form(db::Session& session, std::int64_t user_id, const StaffSupportRequest& request,
                               const SupportTechnicalInfo& info, std::string_view desk_email);

// The desk's address under a cloud base URL ("…/api" is left out).
std::string support_form_url(std::string_view cloud_base_url);

// Posts the form; refuses kNimbraSupportUnreachable, kNimbraSupportRejected
// or kNimbraSupportMailFailed. Blocks up to 15 s: never on a request thread.
void send_support_form(core::HttpClient& http, std::string_view cloud_base_url, const SupportForm& form);

}  // namespace tikro::services
