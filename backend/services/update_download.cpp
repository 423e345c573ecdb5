// UpdateService: downloading, verifying and handing over an update.
#include <sys/stat.h>
#include <zip.h>

#include <algorithm>
#include <fstream>

#include "backend/core/digest.hpp"
#include "backend/core/encoding.hpp"
#include "backend/core/error.hpp"
#include "backend/core/process.hpp"
#include "backend/services/update_manifest.hpp"
#include "backend/services/update_service.hpp"

namespace tikro::services {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Files on disk are hashed 1 MiB at a time, not read whole.
constexpr std::size_t kReadBlock = 1'048'576;
constexpr auto kFileDownloadTimeout = 120s;
constexpr auto kInstallerDownloadTimeout = 180s;
// This prefix names the folder a ZIP installer unpacks into and picks the program inside it in
// setup_in. It also decides whether "--quiet" is passed.
constexpr std::string_view kSetupName = "TIKRO-Brio-Setup";

// A download failure without a code of its own: its text is the error.
struct DownloadFailure {
  // run_download reports this text as the status error, whereas a core::ServiceError contributes
  // its code.
  std::string description;
};

// Hex SHA-256 of the whole file. An unopenable file gives an empty string, which cannot equal a
// manifest hash because entry_metadata accepts only 64 hex digits.
std::string file_sha256(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return {};
  core::Sha256Stream digest;
  std::string block(kReadBlock, '\0');
  while (in) {
    in.read(block.data(), static_cast<std::streamsize>(block.size()));
    // The last read usually fills only part of the block and fails the stream, so gcount() bytes
    // are hashed and the loop ends. A file whose size is an exact multiple ends with one empty
    // update.
    digest.update(std::string_view(block.data(), static_cast<std::size_t>(in.gcount())));
  }
  return core::hex_encode(digest.finish());
}

// True only for a regular file of exactly the manifest size whose digest matches. The size test
// runs first, so a wrong file is not hashed.
bool file_matches(const fs::path& file, const UpdateEntry& entry) {
  std::error_code ec;
  if (!fs::is_regular_file(file, ec) || fs::file_size(file, ec) != static_cast<std::uintmax_t>(entry.size) || ec) {
    return false;
  }
  return file_sha256(file) == entry.sha256;
}

// Started apart from this process's tree: the installer stops the running
// program with its descendants, so it must not be one of them. The shell
// only backgrounds the program with its own arguments and ends.
void start_detached(const std::vector<std::string>& argv, const fs::path& cwd) {
  // sh receives the program as $0 and its arguments as $@. For {"/bin/sh", script, "--stage-path",
  // dir}, the shell runs /bin/sh script --stage-path dir in the background with every standard
  // stream on /dev/null, then exits.
  std::vector<std::string> through{"/bin/sh", "-c", "\"$0\" \"$@\" </dev/null >/dev/null 2>&1 &"};
  through.insert(through.end(), argv.begin(), argv.end());
  core::ProcessOptions options;
  options.cwd = cwd;
  // The timeout bounds only the shell, which ends right after backgrounding. The started program
  // is not waited for.
  options.timeout = 10s;
  core::hidden_run(through, std::move(options));
}

// The member's name as a relative "/"-separated path, or nothing when it
// would leave the folder.
std::optional<std::string> safe_member_name(std::string name) {
  // Backslashes become "/" first, so a name like "\etc\x" is caught by the leading-slash test.
  std::replace(name.begin(), name.end(), '\\', '/');
  // This is rejected before normalizing, because normalized_entry_path would strip the leading "/"
  // and turn an absolute name into a relative one.
  if (name.empty() || name.front() == '/') return std::nullopt;
  // The result is empty for ".." components and drive names, and trailing "/" is stripped, so
  // "bin/" becomes "bin".
  auto normalized = normalized_entry_path(name);
  if (normalized.empty()) return std::nullopt;
  return normalized;
}

struct ZipCloser {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};

// Unpacks every member; all names are checked before anything is written.
void unpack_zip(const fs::path& archive_file, const fs::path& folder) {
  int error = 0;
  std::unique_ptr<zip_t, ZipCloser> archive(zip_open(archive_file.c_str(), ZIP_RDONLY, &error));
  if (!archive) throw DownloadFailure{"update installer is not a ZIP file"};
  const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
  struct Member {
    zip_uint64_t index;
    std::string name;
    bool folder;
    fs::perms mode;
  };
  std::vector<Member> members;
  for (zip_int64_t i = 0; i < count; ++i) {
    const char* raw = zip_get_name(archive.get(), static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
    if (raw == nullptr) throw core::ServiceError("update_installer_zip_path_invalid");
    std::string name(raw);
    // Taken from the raw name, because safe_member_name removes the trailing separator that marks
    // a folder.
    const bool is_folder = name.ends_with('/') || name.ends_with('\\');
    auto safe = safe_member_name(name);
    if (!safe) throw core::ServiceError("update_installer_zip_path_invalid");
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    // Members without Unix attributes get rw-r--r--.
    fs::perms mode = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read;
    if (zip_file_get_external_attributes(archive.get(), static_cast<zip_uint64_t>(i), 0, &system, &attributes) == 0 &&
        system == ZIP_OPSYS_UNIX) {
      // In Unix-made archives, the file type and permission bits sit in the upper 16 bits of the
      // external attributes.
      const mode_t unix_mode = attributes >> 16;
      // A link could point anywhere: never unpacked.
      if (S_ISLNK(unix_mode)) throw core::ServiceError("update_installer_zip_path_invalid");
      // Owner execute widens to execute for all, so a member stored as 0700 is written as 0755.
      if (unix_mode & S_IXUSR) mode |= fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
    }
    // The first pass only collects. A bad name or a link anywhere throws here, before the second
    // loop writes any file.
    members.push_back({static_cast<zip_uint64_t>(i), *safe, is_folder, mode});
  }
  std::string block(64 * 1024, '\0');
  for (const auto& member : members) {
    // member.name is relative and free of "..", so target stays inside folder.
    const fs::path target = folder / member.name;
    if (member.folder) {
      fs::create_directories(target);
      continue;
    }
    // Parent folders are made even when the archive lists no folder member for them.
    fs::create_directories(target.parent_path());
    zip_file_t* entry = zip_fopen_index(archive.get(), member.index, 0);
    if (entry == nullptr) throw DownloadFailure{"update installer ZIP member cannot be read"};
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    // zip_fread gives 0 at the end and a negative value on error. The final value of read tells
    // which one ended the loop and is checked only after the entry and the stream are closed.
    zip_int64_t read = 0;
    while ((read = zip_fread(entry, block.data(), block.size())) > 0) out.write(block.data(), read);
    zip_fclose(entry);
    out.close();
    if (read < 0 || !out) throw DownloadFailure{"update installer ZIP member cannot be unpacked"};
    fs::permissions(target, member.mode);
  }
}

// The Setup program of the unpacked tree: "TIKRO-Brio-Setup-{version}", else
// the first "TIKRO-Brio-Setup*", in sorted path order.
std::optional<fs::path> setup_in(const fs::path& folder, const std::string& version) {
  std::vector<fs::path> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) files.push_back(entry.path());
  }
  // Sorting makes the pick independent of directory iteration order.
  std::sort(files.begin(), files.end());
  // For version "2.1.0" the exact name is "TIKRO-Brio-Setup-2.1.0". The second pass accepts a name
  // such as "TIKRO-Brio-Setup.exe" when no exact one exists.
  const std::string exact = std::string(kSetupName) + "-" + version;
  for (const auto& file : files) {
    if (file.filename() == exact) return file;
  }
  for (const auto& file : files) {
    if (file.filename().string().starts_with(kSetupName)) return file;
  }
  return std::nullopt;
}

}  // namespace

// Joining here keeps the download thread, which uses this, from outliving the service.
UpdateService::~UpdateService() { wait_for_download(); }

void UpdateService::wait_for_download() {
  // Holding apply_mutex_ keeps start_apply from replacing download_ while it is being joined.
  std::lock_guard apply(apply_mutex_);
  if (download_.joinable()) download_.join();
}

void UpdateService::publish(const UpdateStatus& status, bool file_too) {
  {
    std::lock_guard lock(state_mutex_);
    // Memory is updated on every call, so readers see progress even when the file is not written.
    in_memory_ = status;
  }
  if (!file_too) return;
  // A failed file write is logged and swallowed, so a disk problem never aborts a running
  // download.
  try {
    write_status(status);
  } catch (const std::exception& e) {
    core::log_outbound_failure("update status", e.what());
  }
}

void UpdateService::publish_stage(UpdateStatus& status, const char* stage, int percent) {
  status.stage = stage;
  status.progress_percent = percent;
  publish(status);
}

UpdateStatus UpdateService::start_apply() {
  // With try_to_lock, a caller arriving while another start_apply runs gets a status at once
  // instead of waiting.
  std::unique_lock apply(apply_mutex_, std::try_to_lock);
  if (!apply.owns_lock()) {
    {
      std::lock_guard lock(state_mutex_);
      if (in_memory_) return *in_memory_;
    }
    return check(false);
  }
  {
    std::lock_guard lock(state_mutex_);
    // A download is already running, so its live status is returned and no second thread starts.
    if (in_memory_ && in_memory_->applying) return *in_memory_;
  }
  // This check is forced, so the decision uses the manifest as published now rather than a cached
  // status.
  UpdateStatus status = check(true);
  if (!status.update_available) return status;
  status.applying = true;
  status.stage = "downloading";
  status.error.reset();
  status.progress_percent = 0;
  status.downloaded_bytes = 0;
  // Published before the thread starts, so callers see "downloading" at once.
  publish(status);
  if (download_.joinable()) download_.join();  // an earlier download that has ended
  // The thread gets its own copy of status. Later progress reaches callers only through publish.
  download_ = std::thread([this, status] { run_download(status); });
  return status;
}

// Success returns early, because the download functions publish their own stages. Each caught
// failure ends as stage "failed" with applying cleared, so start_apply can start again.
void UpdateService::run_download(UpdateStatus status) {
  std::string error;
  try {
    if (status.installer) {
      download_installer(status);
    } else {
      download_files(status);
    }
    return;
  } catch (const core::ServiceError& e) {
    error = e.code();
  } catch (const DownloadFailure& e) {
    error = e.description;
  } catch (const core::HttpTransportError& e) {
    error = std::string("http ") + core::http_failure_name(e.failure());
  } catch (const std::exception& e) {
    core::log_outbound_failure("update download", e.what());
    error = "update_failed";
  }
  status.applying = false;
  status.stage = "failed";
  // An exception with an empty code or text still yields a non-empty error.
  status.error = error.empty() ? "update_failed" : error;
  publish(status);
}

// Streams one entry into file, hashing as it writes. Returns false when the body is longer or
// shorter than entry.size or its digest differs, and throws when writing fails or the server
// answers non-OK.
bool UpdateService::stream_entry(const UpdateEntry& entry, const fs::path& file, UpdateStatus& status,
                                 std::chrono::seconds timeout) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  if (!out) throw DownloadFailure{"update file cannot be written"};
  core::Sha256Stream digest;
  std::int64_t received = 0;
  // Set when a chunk would pass entry.size. The callback then returns false to stop the transfer.
  bool too_large = false;
  core::HttpRequest request;
  request.url = entry.url;
  request.follow_redirects = true;
  request.require_https = true;
  request.connect_timeout = 20s;
  request.timeout = timeout;
  // The size is enforced below, where a larger answer fails verification.
  request.max_response_bytes = static_cast<std::size_t>(entry.size) + (1u << 20);
  // status is the caller's object, so downloaded_bytes accumulates across every entry of a
  // file-mode update.
  request.on_body_chunk = [&](std::string_view chunk) {
    if (received + static_cast<std::int64_t>(chunk.size()) > entry.size) {
      too_large = true;
      return false;
    }
    digest.update(chunk);
    out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    if (!out) throw DownloadFailure{"update file cannot be written"};
    received += static_cast<std::int64_t>(chunk.size());
    status.downloaded_bytes += static_cast<std::int64_t>(chunk.size());
    // Example: 50 MB of a 200 MB total gives 25. The cap at 99 keeps 100 for the finished stage,
    // and max(1, …) avoids dividing by zero when total_bytes is 0.
    status.progress_percent = static_cast<int>(
        std::min<std::int64_t>(99, status.downloaded_bytes * 100 / std::max<std::int64_t>(1, status.total_bytes)));
    // Memory on every chunk; the file when the percentage moves or half a
    // second has passed (each write is flushed to disk).
    const auto now = std::chrono::steady_clock::now();
    const bool write = status.progress_percent != last_file_percent_ || now - last_file_write_ >= 500ms;
    if (write) {
      // These are members, so the throttle carries over from one entry to the next.
      last_file_percent_ = status.progress_percent;
      last_file_write_ = now;
    }
    publish(status, write);
    return true;
  };
  try {
    auto response = config_.http->send(request);
    if (!response.ok()) throw DownloadFailure{"update download answered HTTP " + std::to_string(response.status)};
  } catch (const core::HttpTransportError&) {
    // A transport error is absorbed only when the callback itself stopped the body. The false
    // result then reports the entry.
    if (!too_large) throw;
  }
  // Closed and checked so that buffered data is on disk before the caller renames or runs the
  // file.
  out.close();
  if (!out) throw DownloadFailure{"update file cannot be written"};
  return !too_large && received == entry.size && core::hex_encode(digest.finish()) == entry.sha256;
}

void UpdateService::download_files(UpdateStatus& status) {
  if (!status.latest_version || status.files.empty()) throw core::ServiceError("update_manifest_incomplete");
  // There is one stage folder per version, e.g. "stage-2.1.0" under local/updates.
  const fs::path stage = config_.data_folder / "local" / "updates" / ("stage-" + *status.latest_version);
  // Cleared first, so files left by an earlier attempt are not handed to the script with this
  // version.
  fs::remove_all(stage);
  fs::create_directories(stage);
  for (const auto& entry : status.files) {
    // entry.path passed validate_file_entries, so it is relative, without "..", and under an
    // allowed folder or file name.
    const fs::path target = stage / entry.path;
    fs::create_directories(target.parent_path());
    // A failed entry throws at once, and the entries before it stay in the stage folder until the
    // next attempt clears it.
    if (!stream_entry(entry, target, status, kFileDownloadTimeout)) {
      throw core::ServiceError("update_file_verification_failed:" + entry.path);
    }
    status.stage = "verifying";
    publish(status);
  }
  publish_stage(status, "backup", 99);
  publish_stage(status, "installing", 100);
  const fs::path script = config_.program_folder / "scripts" / "apply-update.sh";
  std::error_code ec;
  if (!fs::is_regular_file(script, ec)) throw core::ServiceError("update_apply_script_not_available");
  // The script gets the stage folder, the installation root and the expected version, and runs
  // detached with the program folder as its working directory.
  start_detached({"/bin/sh", script.string(), "--stage-path", stage.string(), "--install-root",
                  config_.program_folder.string(), "--expected-version", *status.latest_version},
                 config_.program_folder);
}

void UpdateService::download_installer(UpdateStatus& status) {
  if (!status.latest_version || !status.installer) throw core::ServiceError("update_installer_manifest_incomplete");
  const UpdateEntry& entry = *status.installer;
  const fs::path folder = config_.data_folder / "local" / "updates" / "installers";
  const fs::path target = folder / entry.path;
  // The body is written under ".part" and renamed only after verification, so target never holds
  // an unverified body.
  const fs::path partial = target.string() + ".part";
  fs::create_directories(target.parent_path());
  // An installer already on disk with the right size and digest is reused without downloading.
  if (file_matches(target, entry)) {
    status.downloaded_bytes = entry.size;
    status.progress_percent = 100;
    status.stage = "verifying";
    publish(status);
  } else {
    fs::remove(partial);
    if (!stream_entry(entry, partial, status, kInstallerDownloadTimeout)) {
      std::error_code ignored;
      fs::remove(partial, ignored);
      throw core::ServiceError("update_installer_verification_failed");
    }
    fs::rename(partial, target);
    status.downloaded_bytes = entry.size;
    status.progress_percent = 100;
    status.stage = "verifying";
    publish(status);
  }
  // Checked again for both paths, on the file as it now lies under its final name.
  if (!file_matches(target, entry)) throw core::ServiceError("update_installer_verification_failed");

  fs::path installer = target;
  std::string name = target.filename().string();
  // Lowercased so that ".ZIP" also counts as an archive.
  std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
  if (name.ends_with(".zip")) {
    // Unpacked beside the archive and emptied first, so members of an earlier unpack are not
    // picked up.
    const fs::path unpacked = target.parent_path() / (std::string(kSetupName) + "-" + *status.latest_version);
    fs::remove_all(unpacked);
    fs::create_directories(unpacked);
    unpack_zip(target, unpacked);
    auto found = setup_in(unpacked, *status.latest_version);
    if (!found) throw core::ServiceError("update_installer_zip_missing_exe");
    installer = *found;
  }
  // Adds owner execute and keeps the other permission bits.
  fs::permissions(installer, fs::perms::owner_exec, fs::perm_options::add);

  publish_stage(status, "backup", 99);
  publish_stage(status, "installing", 100);
  std::vector<std::string> argv{installer.string()};
  if (installer.filename().string().starts_with(kSetupName)) argv.push_back("--quiet");
  // "--install-dir" is added only for a packaged build, pointing the installer at the running
  // program's folder.
  if (config_.program_installed) {
    argv.push_back("--install-dir");
    argv.push_back(config_.program_folder.string());
  }
  start_detached(argv, installer.parent_path());
  // The installer now runs on its own, and this process only reports that a restart is needed.
  status.stage = "restart_required";
  status.applying = false;
  status.progress_percent = 100;
  publish(status);
}

}  // namespace tikro::services
