/*
 * Stores and reads each store's last backup outcome as one JSON text in the system settings, keyed
 * by store id. record_backup_outcome reads the stored record first, so that a failed attempt
 * carries forward the time of the last success, then writes the merged record through
 * SystemSettingsService. read_last_backup parses leniently, taking each member only when its JSON
 * type matches. The same JSON shape built by last_backup_json is what gets stored and what is
 * shown.
 */
#include "backend/services/last_backup.hpp"

#include <nlohmann/json.hpp>

#include "backend/services/system_settings_service.hpp"

namespace tikro::services {

namespace {

constexpr const char* kLastBackupDescription = "Ultimo respaldo oficial de la tienda.";

nlohmann::json optional_time(const std::optional<core::UtcTime>& time) {
  return time ? nlohmann::json(core::format_iso(*time)) : nlohmann::json(nullptr);
}

// A missing or non-string member gives nullopt; only a string reaches parse_utc_storage.
std::optional<core::UtcTime> time_member(const nlohmann::json& record, const char* name) {
  auto it = record.find(name);
  if (it == record.end() || !it->is_string()) return std::nullopt;
  return core::parse_utc_storage(it->get<std::string>());
}

}  // namespace

std::string last_backup_key(std::int64_t store_id) {
  return "official_backup_last_" + std::to_string(store_id);
}

void record_backup_outcome(db::Session& session, std::int64_t store_id, const BackupOutcome& outcome) {
  const LastBackup before = read_last_backup(session, store_id);
  // Example: if the stored last_ok_at is 09:00 and a failed outcome arrives at 10:00, the record
  // keeps 09:00; a successful one at 10:00 sets it to 10:00.
  const LastBackup now{outcome, outcome.ok ? std::optional(outcome.at) : before.last_ok_at};
  SystemSettingsService(session).set(last_backup_key(store_id), last_backup_json(now).dump(), kLastBackupDescription);
}

LastBackup read_last_backup(db::Session& session, std::int64_t store_id) {
  const auto stored = SystemSettingsService(session).get(last_backup_key(store_id));
  if (!stored) return {};
  // With exceptions turned off, bad text parses to a discarded value that fails is_object, so a
  // corrupt setting reads as empty instead of throwing.
  const auto record = nlohmann::json::parse(*stored, nullptr, false);
  if (!record.is_object()) return {};
  const auto at = time_member(record, "at");
  // Without a readable "at" the whole record counts as absent, even if last_ok_at is present.
  if (!at) return {};
  BackupOutcome last;
  last.at = *at;
  if (auto it = record.find("ok"); it != record.end() && it->is_boolean()) last.ok = it->get<bool>();
  if (auto it = record.find("message"); it != record.end() && it->is_string()) last.message = it->get<std::string>();
  if (auto it = record.find("file_name"); it != record.end() && it->is_string()) last.file_name = it->get<std::string>();
  if (auto it = record.find("size_bytes"); it != record.end() && it->is_number_integer()) {
    last.size_bytes = it->get<std::int64_t>();
  }
  return {last, time_member(record, "last_ok_at")};
}

nlohmann::json last_backup_json(const LastBackup& last) {
  // Even with no attempt recorded, last_ok_at is still written when present.
  if (!last.last) {
    return {{"at", nullptr}, {"ok", nullptr}, {"message", nullptr}, {"file_name", nullptr},
            {"size_bytes", nullptr}, {"last_ok_at", optional_time(last.last_ok_at)}};
  }
  const BackupOutcome& b = *last.last;
  return {{"at", core::format_iso(b.at)},
          {"ok", b.ok},
          {"message", b.message},
          {"file_name", b.file_name ? nlohmann::json(*b.file_name) : nlohmann::json(nullptr)},
          {"size_bytes", b.size_bytes ? nlohmann::json(*b.size_bytes) : nlohmann::json(nullptr)},
          {"last_ok_at", optional_time(last.last_ok_at)}};
}

}  // namespace tikro::services
