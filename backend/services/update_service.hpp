#pragma once
// Whether a newer version of the program is published. The check reads the
// update manifest (https only), keeps its result for 60 seconds in
// "local/updates/status.json" under the data folder, and reports every
// failure in the status's `error` rather than by throwing. One service per
// process: requests share its in-memory status.
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "backend/core/http_client.hpp"
#include "backend/services/update_status.hpp"

namespace tikro::services {

struct UpdateServiceConfig {
  std::filesystem::path data_folder;     // the data root
  std::filesystem::path program_folder;  // the bundled root
  std::string manifest_url;
  std::string built_in_version;
  std::shared_ptr<core::HttpClient> http;
};

class UpdateService {
 public:
  explicit UpdateService(UpdateServiceConfig config);

  // The process's service, configured from the settings on first use.
  static UpdateService& instance();

  std::string current_version() const;
  UpdateStatus check(bool force);

  std::filesystem::path status_file() const;

 private:
  UpdateStatus fresh_status() const;
  std::optional<UpdateStatus> read_cached_status() const;
  UpdateStatus read_manifest_status(const std::string& running);
  void write_status(const UpdateStatus& status) const;
  UpdateStatus remember(UpdateStatus status);

  UpdateServiceConfig config_;
  std::mutex check_mutex_;  // one manifest read at a time
  mutable std::mutex state_mutex_;
  std::optional<UpdateStatus> in_memory_;
};

}  // namespace tikro::services
