#pragma once
// TIKRO AI: the assistant's sign-in and chat. A store user proves a Google
// identity in the system browser (desktop_oauth.hpp); the maker's AI gateway
// (ai_gateway.hpp) turns it into a short-lived assistant session bound to the
// store, the user and the user's role; questions then go to the gateway,
// which may ask for a closed set of store figures (assistant_store_context.hpp).
//
// All state lives in this process's memory, in two maps (pending sign-ins
// and sessions) keyed by the SHA-256 of the caller's whole Authorization
// header, so each login token has its own assistant state. One re-entrant
// lock guards both maps and their records; network calls run outside it
// (except starting the browser), and a record is looked up again after each
// call: only the very record object that was current may change state, so a
// sign-in that was replaced or closed meanwhile installs nothing, and a token
// that arrives for it is revoked.
//
// Refusals are Spanish sentences (core::refuse); internal reason codes never
// reach an answer. Pending sign-ins live at most 300 s, sessions at most an
// hour, neither beyond the login token.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "backend/core/clock.hpp"
#include "backend/core/http_client.hpp"
#include "backend/database/engine.hpp"
#include "backend/database/session.hpp"
#include "backend/services/assistant_log.hpp"
#include "backend/services/assistant_store_context.hpp"
#include "backend/services/google_identity.hpp"

namespace tikro::services {

// Answers of the assistant's endpoints (each with one status in the route table).
inline constexpr std::string_view kAiDesktopOnly = "Inicia sesion en TIKRO de escritorio.";
inline constexpr std::string_view kAiStoreRequired = "Una tienda autorizada es necesaria.";
inline constexpr std::string_view kAiNotAuthorized = "Nimbral no pudo autorizar TIKRO AI. No se habilito el acceso.";
inline constexpr std::string_view kAiSessionEnded = "La sesion del asistente termino.";
inline constexpr std::string_view kAiLocalOnly = "Inicia el acceso desde TIKRO en este equipo.";
inline constexpr std::string_view kAiConsentRequired = "Debes autorizar el uso del asistente.";
inline constexpr std::string_view kAiEmailRequired =
    "Tu usuario debe tener un correo Google registrado y autorizado en Nimbral.";
inline constexpr std::string_view kAiStoreNotAuthorized = "Tienda no autorizada.";
inline constexpr std::string_view kAiStartTooSoon = "Espera antes de iniciar otro acceso.";
inline constexpr std::string_view kAiTooManyPending = "Intenta nuevamente mas tarde.";
inline constexpr std::string_view kAiBrowserUnavailable =
    "No se pudo abrir el navegador predeterminado para Google. Revisa la configuracion de aplicaciones predeterminadas de Windows.";
inline constexpr std::string_view kAiListenerUnavailable =
    "No se pudo preparar el retorno seguro de Google en este equipo. Reinicia TIKRO y vuelve a intentar.";
inline constexpr std::string_view kAiRateLimited =
    "Se alcanzo el limite de intentos. Espera para volver a continuar con Google.";
inline constexpr std::string_view kAiNoPendingLink = "No hay una vinculacion pendiente.";
inline constexpr std::string_view kAiCodeRefused = "No se pudo verificar el codigo. Comprueba el codigo y su vigencia.";
inline constexpr std::string_view kAiSignInRequired = "Continua con Google para usar TIKRO AI.";
inline constexpr std::string_view kAiBusy = "Espera la respuesta anterior.";
inline constexpr std::string_view kAiAdminOnly = "Esta consulta requiere una cuenta administradora.";
inline constexpr std::string_view kAiSessionExpired = "La sesion de TIKRO AI vencio. Vuelve a continuar con Google.";
inline constexpr std::string_view kAiModelUnavailable =
    "El modelo de Gemini no esta disponible. Nimbral debe actualizar su configuracion.";
inline constexpr std::string_view kAiProviderRateLimit =
    "Google alcanzo su limite tecnico de solicitudes. Intenta mas tarde; no es el cupo de tu membresia TIKRO.";
inline constexpr std::string_view kAiQuotaExhausted =
    "Agotaste el cupo mensual de TIKRO AI. Las demas funciones de TIKRO siguen disponibles.";
inline constexpr std::string_view kAiSensitiveInput = "La consulta contiene datos sensibles. Retiralos antes de enviarla.";
inline constexpr std::string_view kAiAnswerUnavailable =
    "No se pudo obtener la respuesta de TIKRO AI. Intenta nuevamente mas tarde.";

inline constexpr int kAiMostPendingSignIns = 20;
inline constexpr int kAiSecondsBetweenStarts = 10;
inline constexpr std::size_t kAiHistorySent = 4;
inline constexpr std::size_t kAiHistoryKept = 12;

// Where the assistant reaches out, and how it reads the store. The program
// uses program_assistant_config(); tests point it at stand-ins.
struct AssistantConfig {
  bool enabled = false;
  std::string gateway_url;
  std::string gateway_host;
  std::string google_client_id;      // the settings' pair, used when the file is absent
  std::string google_client_secret;
  std::filesystem::path desktop_client_file;
  GoogleEndpoints google;
  std::shared_ptr<core::HttpClient> http;
  std::function<bool(const std::string& url)> open_browser;
  std::filesystem::path log_file;
  // The local reader of the chat (read_store_context by default).
  std::function<nlohmann::json(db::Session&, std::int64_t store_id, const AssistantIntent&, std::string_view role,
                               core::UtcTime now)>
      read_context;
};

// From the settings and the deployment: gateway host, Google's endpoints,
// the program's HTTP client, xdg-open and the data root's log.
AssistantConfig program_assistant_config();

// Opens the system browser with `xdg-open`, started without a shell and the
// URL as its one argument; false when it cannot be started.
bool open_system_browser(const std::string& url);

// The identified caller as the assistant needs it.
struct AssistantCaller {
  std::string key;  // hex SHA-256 of the whole Authorization header
  std::int64_t user_id = 0;
  std::int64_t store_id = 0;
  std::optional<std::string> role;  // store_admin, else operator, else none
  std::string email;                // trimmed and case-folded; empty when none
  std::string full_name;
  std::string username;
  core::UtcTime login_expires{};
  bool loopback = false;
};

// The assistant role of the roles a user holds.
std::optional<std::string> assistant_role(const std::vector<std::string>& roles);
// The key of an Authorization header value.
std::string assistant_key(std::string_view authorization);

class Assistant : public std::enable_shared_from_this<Assistant> {
 public:
  explicit Assistant(AssistantConfig config);
  ~Assistant();

  // The caller from a read of the store (e-mail, names) and the request.
  static AssistantCaller caller(db::Session& session, std::int64_t user_id, std::int64_t store_id,
                                const std::vector<std::string>& roles, std::string_view authorization,
                                core::UtcTime login_expires, bool loopback);

  bool configured() const;

  nlohmann::json status(const AssistantCaller& caller);
  nlohmann::json usage(const AssistantCaller& caller);
  nlohmann::json start(const std::shared_ptr<db::Engine>& engine, const AssistantCaller& caller, bool consent);
  nlohmann::json verify(const AssistantCaller& caller, const std::string& code);
  nlohmann::json close(const AssistantCaller& caller);
  nlohmann::json ask(const std::shared_ptr<db::Engine>& engine, const AssistantCaller& caller,
                     const std::string& message);

  // For tests: how many sign-ins are pending and sessions open.
  std::size_t pending_count();
  std::size_t session_count();

  struct Pending;
  struct Session;

 private:
  void purge();
  void log(std::string_view line);
  std::optional<DesktopClient> desktop_client_or_none() const;
  void drop_pending(const std::string& key, const std::shared_ptr<Pending>& record);
  void complete(const std::shared_ptr<db::Engine>& engine, const std::string& key,
                const std::shared_ptr<Pending>& record, const std::string& id_token, const GoogleIdentity& identity);
  void accept(const std::string& key, const std::shared_ptr<Pending>& record, const nlohmann::json& result);
  void fail(const std::string& key, const std::shared_ptr<Pending>& record, const std::string& reason);
  nlohmann::json chat(const std::shared_ptr<db::Engine>& engine, const AssistantCaller& caller,
                      const std::shared_ptr<Session>& session, const std::string& message);

  AssistantConfig config_;
  AssistantLog log_;
  std::recursive_mutex mutex_;
  std::map<std::string, std::shared_ptr<Pending>, std::less<>> pending_;
  std::map<std::string, std::shared_ptr<Session>, std::less<>> sessions_;
};

// The process's assistant, made from program_assistant_config() on first use.
std::shared_ptr<Assistant> process_assistant();
// Replaces it (tests: stand-ins); nullptr goes back to the program's.
void set_process_assistant_for_tests(std::shared_ptr<Assistant> assistant);

}  // namespace tikro::services
