/*
 * Serves the prebuilt screen files, but only to loopback peers and to phones presenting the active
 * session key. Both routes run through authorise(), which asks the injected reader for the session
 * id only when the peer is not loopback. serve() resolves the path inside the screen folder and
 * falls back to index.html. When the request was authorised by a phone key, serve() renews that
 * key's cookie on the response.
 */
#include "backend/api/frontend_gateway.hpp"

#include "backend/api/static_files.hpp"
#include "backend/core/encoding.hpp"
#include "backend/database/session.hpp"
#include "backend/services/mobile_session.hpp"

namespace tikro::api {
namespace {

constexpr const char* kNotPublicText =
    "Esta pantalla no es publica. Usa TIKRO Brio en el PC principal o vincula TIKRO Sendo.";

}  // namespace


std::string read_mobile_session_id() {
  // Each call opens its own read session, so the current value is read on every request.
  auto session = db::SessionLocal(db::Intent::kRead);
  return services::read_mobile_session_id(*session);
}

std::string presented_phone_session_key(const HttpRequest& request) {
  // A non-empty query key takes precedence over the cookie, which lets a phone switch to a new key
  // by opening a link.
  std::string supplied = request.query_value(kScreenSessionQuery).value_or("");
  if (supplied.empty()) supplied = request.cookie(kScreenSessionCookie).value_or("");
  return supplied;
}

bool is_active_phone_session_key(std::string_view session_id, std::string_view presented) {
  // The empty check comes first, so an unpaired setup does not match a request that presents no
  // key.
  return !session_id.empty() && core::constant_time_equals(session_id, presented);
}

FrontendGateway::FrontendGateway(std::filesystem::path screen_folder, MobileSessionReader read_session_id)
    : screen_folder_(std::move(screen_folder)), read_session_id_(std::move(read_session_id)) {
  auto routes = router_.group("");
  routes.get("/health", [this](RequestContext& ctx) {
    // The health route authorises but never sets the cookie; only served files renew it.
    if (!authorise(ctx.request()).authorised) return HttpResponse::detail(403, "tikro_sendo_pairing_required");
    return HttpResponse::json({{"status", "ok"}, {"screen", "protected"}});
  });
  routes.get("/{path:path}",
             [this](RequestContext& ctx) { return serve(ctx.request(), ctx.path().string("path")); });
}

FrontendGateway::Authorisation FrontendGateway::authorise(const HttpRequest& request) const {
  // The loopback check runs first, so the reader, and with it the database, is not touched for the
  // desktop window.
  if (is_local_peer(request.remote_addr, LocalPeerRule::kLoopbackAddresses)) return {true, {}};
  std::string supplied = presented_phone_session_key(request);
  if (!is_active_phone_session_key(read_session_id_(), supplied)) return {false, {}};
  return {true, supplied};
}

HttpResponse FrontendGateway::serve(const HttpRequest& request, const std::string& path) const {
  Authorisation authorisation = authorise(request);
  if (!authorisation.authorised) return HttpResponse::text(kNotPublicText, 403, "text/plain; charset=utf-8");

  // An empty path means the entry page. A path that resolve_inside rejects answers 404 instead of
  // falling back.
  auto resolved = resolve_inside(screen_folder_, path.empty() ? "index.html" : path);
  if (!resolved) return HttpResponse::detail(404, "not_found");
  std::error_code error;
  std::filesystem::path target = *resolved;
  // Any path that is not a regular file, such as "/sales/today", gets index.html. If index.html
  // itself is missing, the answer is 503.
  if (!std::filesystem::is_regular_file(target, error)) {
    target = screen_folder_ / "index.html";
    if (!std::filesystem::is_regular_file(target, error)) {
      return HttpResponse::text("Frontend no compilado.", 503, "text/plain; charset=utf-8");
    }
  }
  HttpResponse response = file_response(target);
  // Only phone-authorised requests get the cookie, refreshed for its full Max-Age on each served
  // file.
  if (!authorisation.key.empty()) {
    response.set_header("Set-Cookie", std::string(kScreenSessionCookie) + "=" + authorisation.key +
                                          "; HttpOnly; Max-Age=" + std::to_string(kScreenSessionCookieMaxAge) +
                                          "; Path=/; SameSite=Strict");
  }
  return response;
}

}  // namespace tikro::api
