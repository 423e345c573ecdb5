#pragma once
// The seven checks of the PC shown with the installation options. Each
// measure comes from a probe, so that tests can set any machine.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tikro::installer {

struct EquipmentCheck {
  std::string label;
  std::string detail;
  bool ok = false;
  bool warning = false;
  bool blocking = false;

  // "OK", "!" or "X".
  std::string symbol() const;
  bool operator==(const EquipmentCheck&) const = default;
};

struct EquipmentProbes {
  std::function<bool()> process_is_64bit;
  std::function<std::string()> machine_name;                  // uname's machine, e.g. "x86_64"
  std::function<std::uint64_t()> available_memory;            // bytes; 0 when unknown
  std::function<std::uint64_t()> free_disk_bytes;             // at the installation folder; 0 when unknown
  std::function<std::optional<int>()> cloud_health_status;    // HTTP status; nothing on a transport failure
  std::function<std::optional<std::string>()> site_date;      // the Date header; nothing on a failure
  std::function<std::chrono::system_clock::time_point()> now;
  std::function<bool()> other_copy_running;
  std::function<bool()> installation_exists;
};

inline constexpr std::uint64_t kMinimumBytes = 2147483648ULL;  // 2 GiB

std::vector<EquipmentCheck> run_equipment_checks(const EquipmentProbes& probes);
bool any_blocking(const std::vector<EquipmentCheck>& checks);

// "512 B", "1.5 KB", ... "2.0 GB": steps of 1024, one decimal above bytes.
std::string readable_size(std::uint64_t bytes);
// At most `limit` characters (after trimming): head "..." tail.
std::string shortened_detail(const std::string& detail, std::size_t limit = 44);
// An HTTP date (RFC 1123, RFC 850 or asctime; without a zone taken as UTC).
std::optional<std::chrono::system_clock::time_point> parse_http_date(const std::string& text);

// The probes of this machine: /proc/meminfo, statvfs of the nearest existing
// parent of the folder, GETs with "User-Agent: TIKRO-Brio-Installer" (6 s).
struct RealProbeAddresses {
  std::string health_url;   // the cloud service's "/api/tikro/health.php"
  std::string site_url;     // the maker's web site root
  std::string client_secret;
};
EquipmentProbes machine_probes(const std::string& install_folder, const RealProbeAddresses& addresses,
                               std::function<bool()> other_copy_running, std::function<bool()> installation_exists);

}  // namespace tikro::installer
