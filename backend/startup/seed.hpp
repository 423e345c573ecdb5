#pragma once
// The fixed records that the rest of the system names in code: the zone
// "CENTRAL", the store "STORE-001", the two roles of models/roles.hpp,
// fourteen permission codes and the links between them.
//
// seed_initial_data only adds what is missing, and deletes roles of any other
// name together with their permission and user links. It never changes the
// text of a row that is already there (a renamed default store keeps its
// name) and leaves extra permissions and extra links alone. It commits.
#include <string_view>

#include "backend/database/session.hpp"

namespace tikro::startup {

inline constexpr std::string_view kDefaultZoneCode = "CENTRAL";
inline constexpr std::string_view kDefaultStoreCode = "STORE-001";

void seed_initial_data(db::Session& session);

}  // namespace tikro::startup
