#include "backend/services/mobile_session.hpp"

namespace tikro::services {

std::string read_mobile_session_id(db::Session& session) {
  return session.scalar_text("SELECT value FROM app_settings WHERE key = ?", {kMobileSessionIdKey}).value_or("");
}

}  // namespace tikro::services
