#pragma once
// Bringing a shop back from an official backup (official_backup.hpp) on a
// machine without a store: the database file and the key materials are
// written into the data root, and the store is opened once to prove it.
#include <cstdint>
#include <filesystem>
#include <istream>
#include <string>
#include <string_view>

namespace tikro::services {

inline constexpr std::string_view kRestoreStoreExists = "store_exists";
inline constexpr std::string_view kRestoreKeyMissing = "backup_key_missing";
inline constexpr std::string_view kRestoreDoesNotOpen = "restored_store_does_not_open";

struct RestoreOptions {
  std::filesystem::path package;
  // Set an existing store aside (recovery/, as unreadable files are) instead
  // of refusing; nothing is ever deleted.
  bool force = false;
};

struct RestoreOutcome {
  std::string store_code;
  std::string store_name;
  std::string created_at;
  std::filesystem::path database;
  std::filesystem::path set_aside_note;  // empty when nothing was set aside
  std::int64_t sales = 0;
  std::int64_t users = 0;
};

// The package key's values come from this data root's configuration (the
// environment or .env, as the servers read them) when it sets them; the ones
// it does not set are read from `input`, one a line, in the key's order: the
// cloud credential (or, without one, the field key material), the database
// key material, and always the store's code. A wrong key, a damaged file or
// another format refuses (core::ServiceError) before anything is written.
RestoreOutcome restore_official_backup(const RestoreOptions& options, std::istream& input);

}  // namespace tikro::services
