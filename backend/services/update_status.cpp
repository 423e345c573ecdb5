/*
 * Converts an UpdateStatus to and from the JSON objects kept in the status file and shown to
 * screens. update_status_read_json writes the screen fields in a fixed order, and
 * update_status_to_json adds the installer and files on top of that. update_status_from_json
 * starts from a default UpdateStatus and passes each member of the object, by name, to a reader
 * that checks the JSON type and assigns the matching field. It drops the whole object on the first
 * unknown name or wrong type. A member that is absent keeps the default of its field.
 */
#include "backend/services/update_status.hpp"

#include <cmath>
#include <functional>
#include <map>

#include <nlohmann/json.hpp>

namespace tikro::services {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// An absent value is written as JSON null, so the key stays in the output rather than being left
// out.
ordered_json optional_text(const std::optional<std::string>& text) {
  return text ? ordered_json(*text) : ordered_json(nullptr);
}

ordered_json entry_to_json(const UpdateEntry& entry) {
  return ordered_json{{"path", entry.path}, {"url", entry.url}, {"sha256", entry.sha256}, {"size", entry.size}};
}

// Exactly four members, all four named ones, with the right JSON types: an extra member makes the
// size differ from 4, which rejects the entry. The path, URL and digest formats are not checked
// here.
std::optional<UpdateEntry> entry_from_json(const json& value) {
  if (!value.is_object() || value.size() != 4) return std::nullopt;
  auto path = value.find("path"), url = value.find("url"), sha = value.find("sha256"), size = value.find("size");
  if (path == value.end() || url == value.end() || sha == value.end() || size == value.end()) return std::nullopt;
  if (!path->is_string() || !url->is_string() || !sha->is_string() || !size->is_number_integer()) return std::nullopt;
  return UpdateEntry{path->get<std::string>(), url->get<std::string>(), sha->get<std::string>(),
                     size->get<std::int64_t>()};
}

// Seconds since 1970 with fractions: the form of the status file. The value
// is converted at this boundary only; in memory it is a clock time.
double to_epoch_seconds(core::UtcTime time) {
  // The division by 1e6 reads the clock count as microseconds, the same unit from_epoch_seconds
  // builds with; a count of 1,500,000 becomes 1.5.
  return static_cast<double>(time.time_since_epoch().count()) / 1e6;
}

std::optional<core::UtcTime> from_epoch_seconds(double seconds) {
  // Rejects NaN, infinities and anything past 1e12 seconds either way, so seconds × 1e6 stays
  // within 1e18, well under the int64 limit of about 9.2e18, and llround cannot overflow.
  if (!std::isfinite(seconds) || std::fabs(seconds) > 1e12) return std::nullopt;
  return core::UtcTime(std::chrono::microseconds(std::llround(seconds * 1e6)));
}

}  // namespace

ordered_json update_status_read_json(const UpdateStatus& s) {
  return ordered_json{
      {"current_version", s.current_version},
      {"latest_version", optional_text(s.latest_version)},
      {"update_available", s.update_available},
      {"mandatory", s.mandatory},
      {"title", s.title},
      {"message", s.message},
      {"checked_at", s.checked_at ? ordered_json(to_epoch_seconds(*s.checked_at)) : ordered_json(nullptr)},
      {"applying", s.applying},
      {"stage", s.stage},
      {"progress_percent", s.progress_percent},
      {"downloaded_bytes", s.downloaded_bytes},
      {"total_bytes", s.total_bytes},
      {"error", optional_text(s.error)},
      {"requires_restart", s.requires_restart},
  };
}

// The files member is always an array, empty when there are none, and installer is null when
// absent, so every key is present in the file.
ordered_json update_status_to_json(const UpdateStatus& s) {
  auto out = update_status_read_json(s);
  out["installer"] = s.installer ? entry_to_json(*s.installer) : ordered_json(nullptr);
  out["files"] = ordered_json::array();
  for (const auto& file : s.files) out["files"].push_back(entry_to_json(file));
  return out;
}

std::optional<UpdateStatus> update_status_from_json(const json& value) {
  if (!value.is_object()) return std::nullopt;
  UpdateStatus s;
  using Reader = std::function<bool(const json&)>;
  // Each factory returns a Reader holding a reference to a field of `s` (or to `progress`), so the
  // readers are only valid while this call runs.
  auto text = [](std::string& target) -> Reader {
    return [&target](const json& v) {
      if (!v.is_string()) return false;
      target = v.get<std::string>();
      return true;
    };
  };
  auto nullable_text = [](std::optional<std::string>& target) -> Reader {
    return [&target](const json& v) {
      // The comma expression clears the field and then yields true, so a null value is accepted
      // and leaves the field empty.
      if (v.is_null()) return target.reset(), true;
      if (!v.is_string()) return false;
      target = v.get<std::string>();
      return true;
    };
  };
  auto flag = [](bool& target) -> Reader {
    return [&target](const json& v) {
      if (!v.is_boolean()) return false;
      target = v.get<bool>();
      return true;
    };
  };
  // Accepts both signed and unsigned JSON integers; a fraction such as 3.5 fails the check.
  auto integer = [](std::int64_t& target) -> Reader {
    return [&target](const json& v) {
      if (!v.is_number_integer()) return false;
      target = v.get<std::int64_t>();
      return true;
    };
  };
  // The percent is read into a 64-bit value first, so an out-of-range number can be rejected
  // before it is narrowed to int.
  std::int64_t progress = 0;
  const std::map<std::string, Reader, std::less<>> readers{
      {"current_version", text(s.current_version)},
      {"latest_version", nullable_text(s.latest_version)},
      {"update_available", flag(s.update_available)},
      {"mandatory", flag(s.mandatory)},
      {"title", text(s.title)},
      {"message", text(s.message)},
      {"checked_at",
       [&s](const json& v) {
         // Any JSON number is accepted, fractions included; the reader fails when
         // from_epoch_seconds finds the value non-finite or out of range.
         if (v.is_null()) return s.checked_at.reset(), true;
         if (!v.is_number()) return false;
         s.checked_at = from_epoch_seconds(v.get<double>());
         return s.checked_at.has_value();
       }},
      {"applying", flag(s.applying)},
      {"stage", text(s.stage)},
      {"progress_percent", integer(progress)},
      {"downloaded_bytes", integer(s.downloaded_bytes)},
      {"total_bytes", integer(s.total_bytes)},
      {"error", nullable_text(s.error)},
      {"requires_restart", flag(s.requires_restart)},
      {"installer",
       [&s](const json& v) {
         if (v.is_null()) return s.installer.reset(), true;
         // A non-null installer must be a valid four-member entry, or the whole status is
         // rejected.
         s.installer = entry_from_json(v);
         return s.installer.has_value();
       }},
      {"files",
       [&s](const json& v) {
         // A single malformed item rejects the whole status rather than being skipped.
         if (!v.is_array()) return false;
         for (const auto& item : v) {
           auto entry = entry_from_json(item);
           if (!entry) return false;
           s.files.push_back(std::move(*entry));
         }
         return true;
       }},
  };
  // Only the members present are visited, so `{}` yields a default status: stage "idle", progress
  // 0 and the up-to-date title.
  for (const auto& [name, member] : value.items()) {
    auto reader = readers.find(name);
    if (reader == readers.end() || !reader->second(member)) return std::nullopt;
  }
  // For example, 101 or -1 rejects the status, while 0 and 100 pass.
  if (progress < 0 || progress > 100) return std::nullopt;
  s.progress_percent = static_cast<int>(progress);
  return s;
}

}  // namespace tikro::services
