#pragma once
// A finished official backup file and what the cloud is told about it.
#include <cstdint>
#include <filesystem>
#include <string>

namespace tikro::services {

struct OfficialBackupPackage {
  std::filesystem::path path;
  std::string file_name;
  std::string store_code;
  std::string store_name;
  std::string sha256;      // lower-case hex of the file's bytes
  std::int64_t size = 0;   // bytes of the file
  std::string created_at;  // UTC, "%Y-%m-%dT%H:%M:%SZ"
};

}  // namespace tikro::services
