#pragma once
// The identifier of the one active phone session: the system setting
// "mobile_session_id", empty when no phone is paired. Read anew on every
// check so that unpairing a phone takes effect at the phone's next request.
#include <string>
#include <string_view>

#include "backend/database/session.hpp"
#include "backend/services/system_settings_service.hpp"

namespace tikro::services {

inline constexpr std::string_view kMobileSessionIdKey = MOBILE_SESSION_ID_KEY;

// The setting's value, or "" when it is not there. Joins the caller's unit
// of work; never commits.
std::string read_mobile_session_id(db::Session& session);

}  // namespace tikro::services
