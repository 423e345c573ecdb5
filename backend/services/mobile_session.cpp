/*
 * Reads the stored phone session identifier through SystemSettingsService, within the caller's
 * session.
 */
#include "backend/services/mobile_session.hpp"

#include "backend/services/system_settings_service.hpp"

namespace tikro::services {

std::string read_mobile_session_id(db::Session& session) { return SystemSettingsService(session).mobile_session_id(); }

}  // namespace tikro::services
