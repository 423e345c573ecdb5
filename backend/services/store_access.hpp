#pragma once
// One store's people reach only their own store. A request that names
// another store than the caller's is refused with this code (403); a row of
// another store addressed by its id is, to that caller, a row that does not
// exist (the endpoint's own "not found"). Rows without a store are shared
// where their subject says so (the catalogue, customers without a store).
#include <string_view>

namespace tikro::services {

inline constexpr std::string_view kStoreNotAuthorizedCode = "store_not_authorized";

}  // namespace tikro::services
