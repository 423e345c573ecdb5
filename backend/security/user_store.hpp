#pragma once
// Reading the signed columns of users (with their role names) from the
// store, and writing signatures back. These helpers join the caller's unit
// of work and never commit.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "backend/database/session.hpp"
#include "backend/security/user_signature.hpp"

namespace tikro::security {

std::optional<UserRecord> load_user(db::Session& session, std::int64_t user_id);
// The names of the user's roles, in order of name.
std::vector<std::string> load_user_roles(db::Session& session, std::int64_t user_id);
// Every user, ordered by id, each with its roles (two queries in all).
std::vector<UserRecord> load_all_users(db::Session& session);

// Writes `user.integrity_signature` (and the row's updated_at) to its row.
void store_user_signature(db::Session& session, const UserRecord& user);

// Re-signs a user after the caller changed signed columns or roles in the
// same unit of work: loads the row as it now stands, signs it and stores the
// signature. False when there is no such user. Does not commit.
bool sign_user(db::Session& session, std::int64_t user_id);

}  // namespace tikro::security
