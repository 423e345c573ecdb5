/*
 * Checks whether the machine is fit for installing. run_equipment_checks calls each probe of an
 * EquipmentProbes once, in a fixed order, and turns the answers into labelled EquipmentCheck rows
 * with ok, warning and blocking flags. any_blocking reports whether any row stops the install.
 * machine_probes builds the real probes from uname, /proc/meminfo, statvfs and two HTTP requests
 * that share one client. Because the probes are std::function members, other probes can be
 * supplied in their place. The helpers format sizes, shorten detail text and parse HTTP Date
 * headers.
 */
#include "installer/equipment_checks.hpp"

#include <sys/statvfs.h>
#include <sys/utsname.h>

#include <cmath>
#include <cstdio>
#include <ctime>
#include <iomanip>
#include <locale>
#include <filesystem>
#include <sstream>

#include "backend/core/ascii.hpp"
#include "backend/core/http_client.hpp"
#include "backend/core/read_file.hpp"
#include "backend/core/utf8.hpp"

namespace tikro::installer {
namespace {

using namespace std::chrono_literals;

// A failed check is always blocking; `warning` only makes it show "!" instead of "X". Every call
// here passes true, so each failure shows "!" and still blocks.
EquipmentCheck failed_unless(bool ok, std::string label, std::string detail, bool warning) {
  EquipmentCheck check{std::move(label), std::move(detail), ok, false, false};
  if (!ok) {
    check.warning = warning;
    check.blocking = true;
  }
  return check;
}

}  // namespace

// The warning flag takes precedence over ok when choosing the symbol.
std::string EquipmentCheck::symbol() const {
  if (warning) return "!";
  return ok ? "OK" : "X";
}

// Example: 1536 bytes divides once to 1.5 and prints "1.5 KB". Values under 1024 print as an exact
// integer with "B". Division stops at TB, so larger values stay in TB.
std::string readable_size(std::uint64_t bytes) {
  static const char* kUnits[] = {"B", "KB", "MB", "GB", "TB"};
  double value = static_cast<double>(bytes);
  int unit = 0;
  while (value >= 1024.0 && unit < 4) {
    value /= 1024.0;
    ++unit;
  }
  char text[64];
  if (unit == 0) {
    std::snprintf(text, sizeof text, "%llu B", static_cast<unsigned long long>(bytes));
  } else {
    std::snprintf(text, sizeof text, "%.1f %s", value, kUnits[unit]);
  }
  return text;
}

// Counts Unicode code points rather than bytes, so a multi-byte character is never split. Example:
// limit 40 gives head = max(12, 20) = 20 and tail = max(8, 17) = 17, for 20 + 3 + 17 = 40 points.
std::string shortened_detail(const std::string& detail, std::size_t limit) {
  const std::string text(core::trim_ascii(detail));
  std::vector<std::string_view> points;
  core::for_each_code_point(text, [&](std::int32_t, std::string_view bytes) { points.push_back(bytes); });
  if (points.size() <= limit) return text;
  const std::size_t head = std::max<std::size_t>(12, static_cast<std::size_t>(0.55 * static_cast<double>(limit - 3)));
  const std::size_t tail = std::max<std::size_t>(8, limit - 3 - head);
  std::string out;
  for (std::size_t i = 0; i < head; ++i) out += points[i];
  out += "...";
  for (std::size_t i = points.size() - tail; i < points.size(); ++i) out += points[i];
  return out;
}

std::optional<std::chrono::system_clock::time_point> parse_http_date(const std::string& text) {
  // These are the three HTTP date forms (RFC 1123, RFC 850 and asctime). The classic locale makes
  // English day and month names parse whatever the user's locale is.
  static const char* kFormats[] = {"%a, %d %b %Y %H:%M:%S", "%A, %d-%b-%y %H:%M:%S", "%a %b %d %H:%M:%S %Y"};
  for (const char* format : kFormats) {
    std::tm parts{};
    std::istringstream in(text);
    in.imbue(std::locale::classic());
    in >> std::get_time(&parts, format);
    if (in.fail()) continue;
    // What follows is a zone ("GMT", "UTC", "+0000") or nothing: UTC.
    std::string zone;
    in >> zone;
    long offset = 0;
    // Only a five-character signed offset is read; any other zone word counts as UTC. Example:
    // "+0200" gives 7200 s, so 12:00 +0200 becomes 10:00 UTC.
    if (!zone.empty() && (zone[0] == '+' || zone[0] == '-') && zone.size() == 5) {
      offset = (std::stol(zone.substr(1, 2)) * 3600 + std::stol(zone.substr(3, 2)) * 60) * (zone[0] == '-' ? -1 : 1);
    }
    // timegm reads the parsed fields as UTC, unlike mktime, which would use the local zone.
    return std::chrono::system_clock::from_time_t(::timegm(&parts)) - std::chrono::seconds(offset);
  }
  return std::nullopt;
}

std::vector<EquipmentCheck> run_equipment_checks(const EquipmentProbes& probes) {
  std::vector<EquipmentCheck> checks;

  const std::string machine = probes.machine_name();
  const bool is64 = probes.process_is_64bit();
  // Passing needs both a 64-bit process and "64" in the machine name, as in "x86_64" or "aarch64".
  // An empty machine name shows the pointer size as the detail but always fails.
  EquipmentCheck architecture{"Arquitectura 64 bits", machine.empty() ? (is64 ? "64bit" : "32bit") : machine,
                              is64 && machine.find("64") != std::string::npos};
  architecture.blocking = !architecture.ok;
  checks.push_back(architecture);

  const std::uint64_t memory = probes.available_memory();
  // A memory reading of 0 means memory could not be detected, and that passes instead of blocking.
  checks.push_back(failed_unless(memory == 0 || memory >= kMinimumBytes, "RAM disponible",
                                 memory == 0 ? "No detectada" : readable_size(memory), true));

  const std::uint64_t disk = probes.free_disk_bytes();
  checks.push_back(failed_unless(disk >= kMinimumBytes, "Espacio en disco", readable_size(disk), true));

  const auto health = probes.cloud_health_status();
  // Any 2xx status counts as online. No response, or any other status, fails the check.
  const bool online = health && *health >= 200 && *health < 300;
  checks.push_back(failed_unless(online, "Conexion a internet", online ? "Nimbral disponible" : "Sin conexion con Nimbral",
                                 true));

  std::string date_detail = "No se pudo comprobar con Nimbral";
  bool date_ok = false;
  if (auto header = probes.site_date()) {
    if (auto remote = parse_http_date(*header)) {
      // The absolute difference catches a clock that is either ahead or behind. The limit is 600
      // s. Example: 750 s fails with "12 min", because 750 / 60 truncates to 12. A missing or
      // unparsable Date header leaves the check failed.
      const auto difference = std::chrono::abs(probes.now() - *remote);
      const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(difference).count();
      date_ok = seconds <= 600;
      date_detail = date_ok ? "Fecha y hora correctas"
                            : "Diferencia aproximada: " + std::to_string(seconds / 60) + " min";
    }
  }
  checks.push_back(failed_unless(date_ok, "Fecha/hora del PC", date_detail, true));

  const bool running = probes.other_copy_running();
  // These two rows are always ok and never blocking; the warning flag alone marks a running copy
  // or an existing installation, which shows as "!".
  checks.push_back({"Otra instancia de TIKRO", running ? "Se cerrara antes de instalar" : "No detectada", true, running,
                    false});
  const bool installed = probes.installation_exists();
  checks.push_back({"Instalacion anterior", installed ? "Actualizar o reparar existente" : "No detectada", true,
                    installed, false});
  return checks;
}

bool any_blocking(const std::vector<EquipmentCheck>& checks) {
  for (const auto& check : checks) {
    if (check.blocking) return true;
  }
  return false;
}

EquipmentProbes machine_probes(const std::string& install_folder, const RealProbeAddresses& addresses,
                               std::function<bool()> other_copy_running, std::function<bool()> installation_exists) {
  EquipmentProbes probes;
  // The pointer size reflects how this process was built, independently of the machine name.
  probes.process_is_64bit = [] { return sizeof(void*) == 8; };
  probes.machine_name = [] {
    utsname name{};
    return ::uname(&name) == 0 ? std::string(name.machine) : std::string();
  };
  probes.available_memory = []() -> std::uint64_t {
    auto text = core::read_file("/proc/meminfo");
    if (!text) return 0;
    // Reads the MemAvailable value, which is in kB, and converts it to bytes. A missing file, a
    // missing field or an unparsable number gives 0.
    auto at = text->find("MemAvailable:");
    if (at == std::string::npos) return 0;
    unsigned long long kib = 0;
    if (std::sscanf(text->c_str() + at, "MemAvailable: %llu kB", &kib) != 1) return 0;
    return kib * 1024ULL;
  };
  probes.free_disk_bytes = [install_folder]() -> std::uint64_t {
    std::filesystem::path folder(install_folder);
    std::error_code ec;
    // Walks up from the install folder to its nearest existing ancestor, because the target folder
    // may not exist yet. The loop stops at the root, whose parent path equals itself.
    while (!folder.empty() && !std::filesystem::exists(folder, ec) && folder != folder.parent_path()) {
      folder = folder.parent_path();
    }
    struct statvfs info {};
    if (folder.empty() || ::statvfs(folder.c_str(), &info) != 0) return 0;
    // f_bavail counts the blocks an unprivileged user may use; multiplying by f_frsize gives
    // bytes.
    return static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
  };
  // The same client is captured by both network probes.
  auto client = core::default_http_client();
  // Uses six-second connect and total timeouts. Any exception gives nothing, which fails the
  // connection check.
  probes.cloud_health_status = [client, addresses]() -> std::optional<int> {
    try {
      core::HttpRequest request;
      request.url = addresses.health_url;
      request.headers = {{"User-Agent", "TIKRO-Brio-Installer"}};
      if (!addresses.client_secret.empty()) request.headers.push_back({"X-TIKRO-CLIENT-SECRET", addresses.client_secret});
      request.connect_timeout = 6s;
      request.timeout = 6s;
      return client->send(request).status;
    } catch (const std::exception&) {
      return std::nullopt;
    }
  };
  // A HEAD request fetches only headers; the Date header is later compared with probes.now().
  probes.site_date = [client, addresses]() -> std::optional<std::string> {
    try {
      core::HttpRequest request;
      request.method = "HEAD";
      request.url = addresses.site_url;
      request.headers = {{"User-Agent", "TIKRO-Brio-Installer"}};
      request.connect_timeout = 6s;
      request.timeout = 6s;
      return client->send(request).header("Date");
    } catch (const std::exception&) {
      return std::nullopt;
    }
  };
  probes.now = [] { return std::chrono::system_clock::now(); };
  probes.other_copy_running = std::move(other_copy_running);
  probes.installation_exists = std::move(installation_exists);
  return probes;
}

}  // namespace tikro::installer
