#pragma once
// The start-up step that signs user rows. It runs on every start of the
// launcher and of the API server; the marker "user_integrity_initialized_v1"
// in app_settings records that the store's users were signed once.
//
//  * Without the marker: every user with no signature, or with one that
//    verifies (older form or older secret included), gets the current
//    signature; then the marker is written. A row whose signature fails is
//    left as it is, so removing the marker never launders an edited row.
//  * With the marker: each user whose older-form signature verifies is
//    re-signed in the current form; a store administrator among them who
//    has a security code gets two-factor switched on first. (Without a code
//    two-factor could never be passed, which would lock the account out.)
// Other rows are left unchanged. Commits the session when `commit` is true;
// the start-up routine passes false and commits its own work.
#include "backend/database/session.hpp"

namespace tikro::security {

inline constexpr std::string_view kUserIntegrityMarkerKey = "user_integrity_initialized_v1";
inline constexpr std::string_view kUserIntegrityMarkerDescription =
    "Usuarios locales firmados contra modificacion manual de SQLite.";

void initialize_user_integrity(db::Session& session, bool commit = true);

}  // namespace tikro::security
