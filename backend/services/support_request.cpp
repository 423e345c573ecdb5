/*
 * Builds the form sent to the support desk and posts it. Both builders refuse without data consent
 * and gather a description followed by a block of technical lines. They then pass the contact
 * fields to support_form, which maps the chosen type through the category table and marks consent.
 * The public form takes contact data from the request; the staff form takes it from the user's
 * row, the user's store and the receipt settings, each falling back to the next. send_support_form
 * posts the form URL-encoded and turns transport errors, unexpected statuses and a mail failure
 * reported in the answer into refusals.
 */
#include "backend/services/support_request.hpp"

#include <array>

#include "backend/core/error.hpp"
#include "backend/core/url.hpp"
#include "backend/core/utf8.hpp"
#include "backend/security/user_store.hpp"
#include "backend/services/system_settings_service.hpp"

namespace tikro::services {
namespace {

using namespace std::chrono_literals;

// The connection gets 5 seconds and the whole exchange 15, and the answer may be at most 1 << 20
// bytes.
constexpr auto kSupportConnectTimeout = 5s;
constexpr auto kSupportTimeout = 15s;
constexpr std::size_t kSupportAnswerBytes = 1u << 20;

constexpr const char* kPublicTechnicalHeader = "Informacion tecnica del equipo enviada por TIKRO Brio:";
constexpr const char* kStaffTechnicalHeader = "Informacion tecnica enviada automaticamente por TIKRO Brio:";
constexpr const char* kDefaultSupportStoreName = "Tienda TIKRO";
constexpr const char* kNoRole = "Sin rol";
constexpr const char* kIpNotDetected = "No detectada";
// Looked for in the body of a 200 answer, to tell a form that was accepted but not mailed.
constexpr const char* kMailFailedMarker = "No se pudo enviar";

struct CategoryRoute {
  std::string_view offered;
  std::string_view sent;
};
// Maps each offered label to the category actually sent. Several labels share one category, and a
// label not listed falls to kDefaultSupportCategory.
constexpr std::array<CategoryRoute, 9> kSupportCategories{{
    {"Acceso al sistema", "Acceso al sistema"},
    {"Error del sistema", "Error del sistema"},
    {"Base de datos local", "Error del sistema"},
    {"Sincronizacion con Nimbral", "Error del sistema"},
    {"Impresora o dispositivos", "Soporte general"},
    {"Ventas, caja o inventario", "Soporte general"},
    {"Actualizacion de TIKRO", "Error del sistema"},
    {"Seguridad o usuarios", "Acceso al sistema"},
    {"Soporte general", "Soporte general"},
}};

std::string trimmed(std::string_view text) { return core::strip_whitespace(text); }

// Only an empty value falls back; callers trim first, so blank text counts as empty.
std::string or_fallback(const std::string& value, std::string_view fallback) {
  return value.empty() ? std::string(fallback) : value;
}

// The separator goes only between items: {"a","b"} with ", " gives "a, b", and no items give an
// empty string.
std::string joined(const std::vector<std::string>& lines, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += separator;
    out += lines[i];
  }
  return out;
}

void require_consent(bool data_consent) {
  if (!data_consent) core::refuse(kDataConsentRequired);
}

// tratamiento_datos is always "1" because each builder has already refused a missing consent.
SupportForm support_form(std::string nombre, std::string correo, std::string telefono, std::string tienda,
                         std::string nit, std::string ciudad, std::string_view support_type, std::string descripcion) {
  return {{"nombre", std::move(nombre)},        {"correo", std::move(correo)},
          {"telefono", std::move(telefono)},    {"tienda", std::move(tienda)},
          {"nit", std::move(nit)},              {"ciudad", std::move(ciudad)},
          {"tipo", support_category(support_type)}, {"descripcion", std::move(descripcion)},
          {"tratamiento_datos", "1"}};
}

}  // namespace

std::string support_category(std::string_view offered) {
  const std::string category = trimmed(offered);
  for (const auto& route : kSupportCategories) {
    if (route.offered == category) return std::string(route.sent);
  }
  return kDefaultSupportCategory;
}

SupportForm public_support_form(const PublicSupportRequest& request, const SupportTechnicalInfo& info) {
  require_consent(request.data_consent);
  // Only requires an '@' and a '.' somewhere in the address; the address itself is sent trimmed.
  if (request.contact_email.find('@') == std::string::npos || request.contact_email.find('.') == std::string::npos) {
    core::refuse(kInvalidContactEmail);
  }
  // The blank second line separates the user's description from the technical block.
  const std::vector<std::string> lines{
      trimmed(request.description),
      "",
      kPublicTechnicalHeader,
      "Version: " + info.version,
      "Estado local: " + or_fallback(trimmed(request.local_state.value_or("")), kNotInformed),
      "Equipo: " + info.device_name,
      "IP local: " + or_fallback(info.local_ip.value_or(""), kIpNotDetected),
      "Modo base de datos: " + info.database_mode,
  };
  return support_form(trimmed(request.contact_name), trimmed(request.contact_email), trimmed(request.phone),
                      trimmed(request.store_name), trimmed(request.nit), trimmed(request.city), request.support_type,
                      joined(lines, "\n"));
}

SupportForm staff_support_form(db::Session& session, std::int64_t user_id, const StaffSupportRequest& request,
                               const SupportTechnicalInfo& info, std::string_view desk_email) {
  require_consent(request.data_consent);
  const auto user = session.query_one("SELECT store_id, full_name, username, email, phone FROM users WHERE id = ?",
                                      {user_id});
  // A missing user throws a runtime error, not a refusal code.
  if (!user) throw std::runtime_error("the identified user is gone");
  std::optional<db::Row> store;
  // A user with no store_id gets no store row, and every store_text read is then empty.
  if (auto store_id = user->optional_int("store_id")) {
    store = session.query_one("SELECT name, code, address FROM stores WHERE id = ?", {*store_id});
  }
  const ReceiptParameters receipt = SystemSettingsService(session).receipt_parameters();
  auto store_text = [&](const char* column) {
    return store ? trimmed(store->optional_text(column).value_or("")) : std::string();
  };

  const std::string store_name =
      or_fallback(or_fallback(store_text("name"), trimmed(receipt.commercial_name)), kDefaultSupportStoreName);
  const std::string nit = store_text("code");
  const std::string username = user->optional_text("username").value_or("");
  const std::string contact_name = or_fallback(trimmed(user->optional_text("full_name").value_or("")), username);
  // Without an email of their own, the user is given desk_email as contact.
  const std::string contact_email = or_fallback(trimmed(user->optional_text("email").value_or("")), desk_email);
  const std::string phone = or_fallback(trimmed(user->optional_text("phone").value_or("")), trimmed(receipt.phone));
  const std::string address = or_fallback(store_text("address"), trimmed(receipt.address));
  const std::vector<std::string> roles = security::load_user_roles(session, user_id);

  // Starts with an empty line, so the description is followed by a blank line before the header.
  std::vector<std::string> lines{
      "",
      kStaffTechnicalHeader,
      "Version: " + info.version,
      "Tienda: " + store_name,
      "NIT: " + or_fallback(nit, kNotInformed),
      "Usuario: " + username + " (" + contact_name + ")",
      "Rol local: " + or_fallback(joined(roles, ", "), kNoRole),
      "Equipo: " + info.device_name,
      "IP local: " + or_fallback(info.local_ip.value_or(""), kIpNotDetected),
      "Modo base de datos: " + info.database_mode,
      "Direccion local/comprobante: " + or_fallback(address, kNotInformed),
  };
  // Each diagnostic entry becomes a line such as "- key: value".
  if (!request.diagnostic.empty()) {
    lines.emplace_back("Diagnostico visible:");
    for (const auto& [key, value] : request.diagnostic) lines.push_back("- " + key + ": " + value);
  }
  // City is never known here and is sent as kNotInformed; the NIT goes as the store code, possibly
  // empty.
  return support_form(contact_name, contact_email, or_fallback(phone, kNotInformed), store_name, nit, kNotInformed,
                      request.support_type, trimmed(request.description) + "\n" + joined(lines, "\n"));
}

std::string support_form_url(std::string_view cloud_base_url) {
  std::string base = core::strip_trailing_slashes(cloud_base_url);
  // A base ending in "/api/" loses the slash, then "/api" and any slashes before it, so the form
  // path hangs off the site root.
  if (base.ends_with("/api")) base = core::strip_trailing_slashes(base.substr(0, base.size() - 4));
  return base + kSupportFormPath;
}

void send_support_form(core::HttpClient& http, std::string_view cloud_base_url, const SupportForm& form) {
  core::HttpRequest request;
  request.method = "POST";
  request.url = support_form_url(cloud_base_url);
  request.body = core::UrlEncodedForm{form};
  request.connect_timeout = kSupportConnectTimeout;
  request.timeout = kSupportTimeout;
  // Redirects are not followed; a 302 or 303 is itself taken as success.
  request.follow_redirects = false;
  request.max_response_bytes = kSupportAnswerBytes;
  core::HttpResponse response;
  try {
    response = http.send(request);
  } catch (const core::HttpTransportError&) {
    core::refuse(kNimbraSupportUnreachable);
  }
  if (response.status != 200 && response.status != 302 && response.status != 303) {
    core::refuse(kNimbraSupportRejected);
  }
  // A 200 answer whose body carries the marker means the form arrived but no mail went out.
  if (response.status == 200 && response.body.find(kMailFailedMarker) != std::string::npos) {
    core::refuse(kNimbraSupportMailFailed);
  }
}

}  // namespace tikro::services
