#pragma once
// Whether a newer version of the program is published. The check reads the
// update manifest (https only), keeps its result for 60 seconds in
// "local/updates/status.json" under the data folder, and reports every
// failure in the status's `error` (a code, never an exception's text) rather
// than by throwing. One service per process: requests share its in-memory
// status.
//
// The manifest is read on the outbound pool (core/outbound_calls.hpp), one
// read at a time: callers meanwhile share its result, and a forced check
// within 60 seconds of the last read answers that read's result.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "backend/core/http_client.hpp"
#include "backend/core/outbound_calls.hpp"
#include "backend/services/update_status.hpp"

namespace tikro::services {

struct UpdateServiceConfig {
  std::filesystem::path data_folder;     // the data root
  std::filesystem::path program_folder;  // the bundled root
  std::string manifest_url;
  std::string built_in_version;
  std::shared_ptr<core::HttpClient> http;
  // How long a manifest read answers forced checks too.
  std::chrono::steady_clock::duration reuse_read_for = std::chrono::seconds(60);
  // Whether the program runs installed: the installer then gets
  // --install-dir with the program folder.
  bool program_installed = false;
};

class UpdateService {
 public:
  explicit UpdateService(UpdateServiceConfig config);

  // The process's service, configured from the settings on first use (and
  // never destroyed: a read may outlive the rest of the process).
  static UpdateService& instance();

  std::string current_version() const;
  // Gives `done` the status: at once when no read is needed (a fresh status
  // file, no manifest address, an update being applied), else from the pool
  // thread once the shared read is done.
  void check_async(bool force, std::function<void(const UpdateStatus&)> done);
  // The same, waited for.
  UpdateStatus check(bool force);

  std::filesystem::path status_file() const;

  // Starts downloading an available update on a thread of its own and
  // answers the status at once; while one is applying (or another request
  // is starting one) it answers the status of that one and starts nothing.
  // Downloads are verified against the manifest's SHA-256 and size and then
  // handed over: installer mode starts the Setup program found in the
  // download; file mode starts scripts/apply-update.sh of the program
  // folder with the staged files.
  UpdateStatus start_apply();

  // Waits for a download thread to end (tests).
  void wait_for_download();

  ~UpdateService();

 private:
  void publish(const UpdateStatus& status, bool file_too = true);
  void publish_stage(UpdateStatus& status, const char* stage, int percent);
  void run_download(UpdateStatus status);
  void download_files(UpdateStatus& status);
  void download_installer(UpdateStatus& status);
  // Streams the entry's URL into `file`; returns whether digest and size match.
  bool stream_entry(const UpdateEntry& entry, const std::filesystem::path& file, UpdateStatus& status,
                    std::chrono::seconds timeout);

  UpdateStatus fresh_status() const;
  std::optional<UpdateStatus> read_cached_status() const;
  UpdateStatus read_manifest_status(const std::string& running);
  void write_status(const UpdateStatus& status) const;
  UpdateStatus remember(UpdateStatus status);
  // The status without a read, when none is needed.
  std::optional<UpdateStatus> status_without_read(bool force);
  UpdateStatus read_now();

  UpdateServiceConfig config_;
  mutable std::mutex state_mutex_;
  std::optional<UpdateStatus> in_memory_;
  core::SharedCall<UpdateStatus> reads_;
  std::mutex apply_mutex_;
  std::thread download_;
  std::chrono::steady_clock::time_point last_file_write_{};
  int last_file_percent_ = -1;
};

}  // namespace tikro::services
