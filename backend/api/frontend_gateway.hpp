#pragma once
// The screen gateway ("TIKRO Brio Screen Gateway"): hands out the prebuilt
// screen application to the desktop window (a loopback peer) and to a paired
// phone that presents the active phone session key. It has two routes only:
//
//   GET /health   200 {"status":"ok","screen":"protected"} when authorised,
//                 else 403 {"detail":"tikro_sendo_pairing_required"}
//   GET /{path}   the screen file; unknown paths get index.html so the
//                 application's own routes load its entry page
//
// A request is authorised when its peer address is exactly "127.0.0.1" or
// "::1", or when the key it supplies (query `tikro_sendo_key` if present and
// not empty, else cookie `tikro_sendo_screen`) equals the setting
// "mobile_session_id", compared in constant time; an empty setting
// authorises nobody. The setting is read anew on every non-loopback request,
// so a revoked phone session takes effect at once, and the database is
// opened only when a non-loopback client first calls.
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "backend/api/request.hpp"
#include "backend/api/router.hpp"

namespace tikro::api {

inline constexpr const char* kScreenGatewayTitle = "TIKRO Brio Screen Gateway";
inline constexpr const char* kScreenSessionCookie = "tikro_sendo_screen";
inline constexpr const char* kScreenSessionQuery = "tikro_sendo_key";
inline constexpr int kScreenSessionCookieMaxAge = 28800;  // 8 hours, renewed on every page load

// The active phone session id ("" when no phone is paired).
using MobileSessionReader = std::function<std::string()>;

// Reads "mobile_session_id" from app_settings through a read session.
std::string read_mobile_session_id();

// The phone session key a request presents: query `tikro_sendo_key` when
// present and not empty, else cookie `tikro_sendo_screen`; empty when none.
std::string presented_phone_session_key(const HttpRequest& request);
// Whether `presented` is the active phone session id, compared in constant
// time; an empty session id matches nothing.
bool is_active_phone_session_key(std::string_view session_id, std::string_view presented);

class FrontendGateway {
 public:
  explicit FrontendGateway(std::filesystem::path screen_folder,
                           MobileSessionReader read_session_id = read_mobile_session_id);

  HttpResponse handle(const HttpRequest& request) const { return router_.dispatch(request); }

 private:
  struct Authorisation {
    bool authorised = false;
    std::string key;  // the phone key that authorised the request; empty for loopback
  };
  Authorisation authorise(const HttpRequest& request) const;
  HttpResponse serve(const HttpRequest& request, const std::string& path) const;

  std::filesystem::path screen_folder_;
  MobileSessionReader read_session_id_;
  Router router_;
};

}  // namespace tikro::api
