#pragma once
// A store named by a request: refused by code when it does not exist, so
// that the engine's foreign-key rule never has to say it (as a conflict).
#include <cstdint>
#include <string_view>

#include "backend/database/session.hpp"

namespace tikro::services {

inline constexpr std::string_view kStoreNotFound = "store_not_found";

// Refuses kStoreNotFound unless the store exists.
void require_store(db::Session& session, std::int64_t store_id);

}  // namespace tikro::services
