/*
 * Checks the published update manifest and keeps the latest answer both in memory and in
 * status.json under the data folder. check and check_async first ask status_without_read, which
 * answers from a running apply, a missing manifest URL or a file cache younger than a minute.
 * Otherwise reads_ runs read_now, which fetches and validates the manifest through
 * read_manifest_status and writes the file. Failed checks are remembered in memory only, except
 * that a cached mandatory update outlives an outage. in_memory_ is shared with the download code
 * and guarded by state_mutex_.
 */
#include "backend/services/update_service.hpp"

#include <chrono>

#include <nlohmann/json.hpp>

#include "backend/core/ascii.hpp"
#include "backend/core/atomic_file.hpp"
#include "backend/core/error.hpp"
#include "backend/core/paths.hpp"
#include "backend/core/read_file.hpp"
#include "backend/core/settings.hpp"
#include "backend/core/version.hpp"
#include "backend/services/update_manifest.hpp"
#include "backend/services/update_version.hpp"

namespace tikro::services {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Example: a status checked 30 s ago is served from the file, while one checked 90 s ago triggers
// a new read.
constexpr auto kCacheLifetime = 60s;
constexpr auto kManifestTimeout = 8s;
// The manifest response is capped at 1 MiB.
constexpr std::size_t kMaxManifestBytes = 1u << 20;

// A check failure that carries no code of its own: its text is the error.
struct CheckFailure {
  std::string description;
};

// JSON truthiness, as the manifest's optional flags are read.
bool truthy(const json& value) {
  if (value.is_null()) return false;
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_number_integer()) return value.get<std::int64_t>() != 0;
  if (value.is_number()) return value.get<double>() != 0.0;
  // "0" and "false" are non-empty strings and so count as true, while 0, 0.0, "", [] and {} count
  // as false.
  if (value.is_string() || value.is_array() || value.is_object()) return !value.empty();
  return true;
}

std::string text_or(const json& manifest, const char* name, std::string fallback) {
  auto it = manifest.find(name);
  // An absent, non-string or empty member all fall back the same way.
  if (it != manifest.end() && it->is_string() && !it->get<std::string>().empty()) return it->get<std::string>();
  return fallback;
}

}  // namespace

UpdateService::UpdateService(UpdateServiceConfig config)
    : config_(std::move(config)), reads_("update check", config_.reuse_read_for, [this] {
        auto status = fresh_status();
        status.checked_at = core::utc_now();
        status.error = "update_check_failed";
        return remember(std::move(status));
      }) {
  // A config without a client gets the default one, so config_.http is set from here on.
  if (!config_.http) config_.http = core::default_http_client();
}

UpdateService& UpdateService::instance() {
  // Created on the first call and never deleted, so its destructor, and the join it does, do not
  // run at program exit.
  static UpdateService* service = new UpdateService([] {
    const auto& settings = core::settings();
    UpdateServiceConfig config{core::data_root(), core::bundled_root(), settings.tikro_update_manifest_url,
                               core::kProgramVersion, core::default_http_client()};
    config.program_installed = core::is_packaged_build();
    return config;
  }());
  return *service;
}

std::filesystem::path UpdateService::status_file() const {
  return config_.data_folder / "local" / "updates" / "status.json";
}

std::string UpdateService::current_version() const {
  return running_version(config_.built_in_version,
                         {config_.program_folder / "version.json", config_.data_folder / "version.json"});
}

UpdateStatus UpdateService::fresh_status() const {
  UpdateStatus status;
  status.current_version = current_version();
  return status;
}

std::optional<UpdateStatus> UpdateService::read_cached_status() const {
  auto text = core::read_file(status_file());
  if (!text) return std::nullopt;
  // Parsing is done without exceptions, so a damaged file does not throw here.
  auto parsed = json::parse(*text, nullptr, false);
  auto status = update_status_from_json(parsed);
  if (!status) return std::nullopt;
  // Recomputed against the version running now. If the file said 2.1.0 was available and 2.1.0 now
  // runs, update_available and mandatory both become false.
  status->current_version = current_version();
  if (status->latest_version && is_valid_version(*status->latest_version)) {
    status->update_available = compare_versions(*status->latest_version, status->current_version) > 0;
    status->mandatory = status->update_available && status->mandatory;
  }
  if (status->applying) {
    // Only a running process applies an update; one that ended left this behind.
    status->applying = false;
    status->stage = "idle";
    status->progress_percent = 0;
    status->downloaded_bytes = 0;
    status->error.reset();
  }
  // With no update pending, the stage, progress and error left by an earlier attempt are cleared.
  if (!status->update_available) {
    status->stage = "idle";
    status->progress_percent = 0;
    status->error.reset();
  }
  return status;
}

void UpdateService::write_status(const UpdateStatus& status) const {
  auto file = status_file();
  // The updates folder may not exist yet on the first write.
  std::filesystem::create_directories(file.parent_path());
  core::write_file_atomically(file, update_status_to_json(status).dump(2) + "\n");
}

UpdateStatus UpdateService::remember(UpdateStatus status) {
  std::lock_guard lock(state_mutex_);
  in_memory_ = status;
  return status;
}

std::optional<UpdateStatus> UpdateService::status_without_read(bool force) {
  {
    std::lock_guard lock(state_mutex_);
    // While a download runs, its live status wins over any cached or fresh check.
    if (in_memory_ && in_memory_->applying) return *in_memory_;
  }
  if (config_.manifest_url.empty()) {
    auto status = fresh_status();
    status.error = "update_manifest_not_configured";
    // Without a URL the answer lives in memory only, and nothing is written.
    return remember(std::move(status));
  }
  auto cached = read_cached_status();
  // force skips the cache, and a status without checked_at is never fresh.
  if (!force && cached && cached->checked_at) {
    auto age = core::utc_now() - *cached->checked_at;
    // A time stamp from the future (a clock set back) does not keep the cache alive.
    if (age >= decltype(age)::zero() && age < kCacheLifetime) return remember(*cached);
  }
  return std::nullopt;
}

void UpdateService::check_async(bool force, std::function<void(const UpdateStatus&)> done) {
  if (auto status = status_without_read(force)) {
    done(*status);
    return;
  }
  // done runs right here when a status is at hand, otherwise when reads_ delivers the read.
  reads_.run([this] { return read_now(); }, std::move(done));
}

UpdateStatus UpdateService::check(bool force) {
  if (auto status = status_without_read(force)) return *status;
  return reads_.wait([this] { return read_now(); });
}

UpdateStatus UpdateService::read_now() {
  // The file is read before trying, so a failure can fall back to it.
  auto cached = read_cached_status();
  std::string error;
  try {
    return remember(read_manifest_status(current_version()));
  } catch (const core::ServiceError& e) {
    error = e.code();
  } catch (const CheckFailure& e) {
    error = e.description;
  } catch (const core::HttpTransportError& e) {
    // The kind of failure only: the transport's text may name the address.
    error = std::string("http ") + core::http_failure_name(e.failure());
  } catch (const std::exception& e) {
    core::log_outbound_failure("update check", e.what());
    error = "update_check_failed";
  }
  // Only a cached mandatory update is kept through a failed check, now with its own error, so a
  // required update stays required during an outage.
  if (cached && cached->update_available && cached->mandatory) {
    cached->error = "update_check_temporarily_unavailable";
    return remember(*cached);
  }
  auto status = fresh_status();
  status.checked_at = core::utc_now();
  status.error = error.empty() ? "update_check_failed" : error;
  // Failure statuses go to memory only, not to status.json, so the file's cache age is untouched
  // and a later check reads the manifest again.
  return remember(std::move(status));
}

UpdateStatus UpdateService::read_manifest_status(const std::string& running) {
  // Checked before any request is built.
  if (!is_https_url(config_.manifest_url)) throw core::ServiceError("update_url_must_use_https");
  core::HttpRequest request;
  request.url = config_.manifest_url;
  request.headers = {{"Cache-Control", "no-cache"}, {"Accept", "application/json"}};
  request.follow_redirects = true;
  request.require_https = true;
  request.connect_timeout = kManifestTimeout;
  request.timeout = kManifestTimeout;
  request.max_response_bytes = kMaxManifestBytes;
  auto response = config_.http->send(request);
  if (!response.ok()) throw CheckFailure{"update manifest answered HTTP " + std::to_string(response.status)};
  auto manifest = json::parse(response.body, nullptr, false);
  if (!manifest.is_object()) throw CheckFailure{"update manifest is not a JSON object"};

  UpdateStatus status;
  status.current_version = running;
  auto published = manifest.find("public");
  // Only an explicit "public": false counts. The status then carries no latest version, so no
  // update is offered, and it is written like a successful check.
  if (published != manifest.end() && published->is_boolean() && !published->get<bool>()) {
    status.checked_at = core::utc_now();
    write_status(status);
    return status;
  }

  auto version_member = manifest.find("version");
  // Whitespace around the version is trimmed before validation.
  std::string latest =
      version_member != manifest.end() && version_member->is_string() ? std::string(core::trim_ascii(version_member->get<std::string>())) : "";
  if (!is_valid_version(latest)) throw core::ServiceError("update_manifest_version_invalid");

  auto installer = manifest.find("installer");
  // An installer member that is present and not null selects installer mode, and "files" is then
  // ignored.
  bool installer_mode = installer != manifest.end() && !installer->is_null();
  if (installer_mode) {
    status.installer = validate_installer_entry(*installer);
    status.total_bytes = status.installer->size;
  } else {
    auto files = manifest.find("files");
    // A missing "files" passes null, which validate_file_entries rejects as
    // update_manifest_files_invalid.
    status.files = validate_file_entries(files != manifest.end() ? *files : json());
    for (const auto& file : status.files) status.total_bytes += file.size;
  }

  status.latest_version = latest;
  status.update_available = compare_versions(latest, running) > 0;
  auto mandatory = manifest.find("mandatory");
  // The update is mandatory unless the manifest gives a falsy value, and only while an update is
  // available.
  status.mandatory = status.update_available && (mandatory == manifest.end() || truthy(*mandatory));
  status.title = text_or(manifest, "title", "Actualizacion " + latest + " disponible");
  status.message = text_or(manifest, "message", "Debes actualizar TIKRO Brio para continuar.");
  auto restart = manifest.find("requires_restart");
  // Installer updates require a restart by default, and file updates do not.
  status.requires_restart = restart == manifest.end() ? installer_mode : truthy(*restart);
  status.checked_at = core::utc_now();
  // Written only after every check has passed, so a rejected manifest leaves the previous file in
  // place.
  write_status(status);
  return status;
}

}  // namespace tikro::services
