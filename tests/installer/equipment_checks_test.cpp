// The equipment checks on machines set up by their probes.
#include <gtest/gtest.h>

#include "installer/equipment_checks.hpp"

namespace tikro::installer {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::system_clock;

// 2026-12-17 15:00:00 UTC.
const Clock::time_point kNow = Clock::from_time_t(1797519600);

// Each field is the value one probe reports. The defaults describe a machine that passes every
// check, so a case can change a single field and see a single check fail or warn.
struct Machine {
  bool is64 = true;
  std::string machine = "x86_64";
  std::uint64_t memory = 8ULL << 30;
  std::uint64_t disk = 100ULL << 30;
  std::optional<int> health = 200;
  std::optional<std::string> date = "Thu, 17 Dec 2026 15:00:00 GMT";
  bool running = false;
  bool installed = false;

  // Every lambda except now captures this, so each probe reads the Machine's field at the moment
  // it is called. The Machine must therefore outlive any use of the returned probes.
  EquipmentProbes probes() const {
    EquipmentProbes p;
    p.process_is_64bit = [this] { return is64; };
    p.machine_name = [this] { return machine; };
    p.available_memory = [this] { return memory; };
    p.free_disk_bytes = [this] { return disk; };
    p.cloud_health_status = [this] { return health; };
    p.site_date = [this] { return date; };
    // now ignores the Machine and always returns kNow, so clock skew is judged only by how far
    // each site_date string lies from kNow.
    p.now = [] { return kNow; };
    p.other_copy_running = [this] { return running; };
    p.installation_exists = [this] { return installed; };
    return p;
  }
};

// The seven checks come back in this fixed order. The failure cases below rely on it when they
// pick a check by index.
TEST(EquipmentChecks, HealthyMachinePassesEveryCheckInOrder) {
  // The temporary Machine lives until the end of this full expression, which is long enough for
  // run_equipment_checks to call its probes.
  auto checks = run_equipment_checks(Machine{}.probes());
  const std::vector<EquipmentCheck> expected{
      {"Arquitectura 64 bits", "x86_64", true, false, false},
      {"RAM disponible", "8.0 GB", true, false, false},
      {"Espacio en disco", "100.0 GB", true, false, false},
      {"Conexion a internet", "Nimbral disponible", true, false, false},
      {"Fecha/hora del PC", "Fecha y hora correctas", true, false, false},
      {"Otra instancia de TIKRO", "No detectada", true, false, false},
      {"Instalacion anterior", "No detectada", true, false, false},
  };
  EXPECT_EQ(checks, expected);
  EXPECT_FALSE(any_blocking(checks));
  // A passing check shows "OK" whatever its kind.
  for (const auto& check : checks) EXPECT_EQ(check.symbol(), "OK");
}

// Each case changes one field, then inspects only the check at its index. Because any_blocking
// must equal that case's flag, no other check may block at the same time.
TEST(EquipmentChecks, EachFailureShowsItsDetailAndWhetherItBlocks) {
  struct Case {
    const char* name;
    void (*set)(Machine&);
    std::size_t index;
    std::string detail;
    std::string symbol;
    bool blocking;
  };
  // Zero memory counts as unknown and passes, while zero disk fails. 1.5 GiB is below the minimum;
  // exactly kMinimumBytes passes, so the limit is inclusive. Eleven minutes of skew in either
  // direction blocks, but ten passes. A date without a zone is read as UTC, and 20 min 30 s is
  // shown as "20 min". A running copy and an existing installation show "!" yet do not block, so
  // the symbol depends on the check, not on blocking alone.
  const Case cases[] = {
      {"32-bit process", [](Machine& m) { m.is64 = false; }, 0, "x86_64", "X", true},
      {"32-bit machine", [](Machine& m) { m.machine = "i686"; }, 0, "i686", "X", true},
      {"unknown memory passes", [](Machine& m) { m.memory = 0; }, 1, "No detectada", "OK", false},
      {"little memory", [](Machine& m) { m.memory = 1536ULL << 20; }, 1, "1.5 GB", "!", true},
      {"just 2 GiB", [](Machine& m) { m.memory = kMinimumBytes; }, 1, "2.0 GB", "OK", false},
      {"unknown disk fails", [](Machine& m) { m.disk = 0; }, 2, "0 B", "!", true},
      {"cloud answers 503", [](Machine& m) { m.health = 503; }, 3, "Sin conexion con Nimbral", "!", true},
      {"clock 11 minutes fast",
       [](Machine& m) { m.date = "Thu, 17 Dec 2026 14:49:00 GMT"; }, 4, "Diferencia aproximada: 11 min", "!", true},
      {"clock 10 minutes slow passes", [](Machine& m) { m.date = "Thu, 17 Dec 2026 15:10:00 GMT"; }, 4,
       "Fecha y hora correctas", "OK", false},
      {"date without zone is UTC", [](Machine& m) { m.date = "Thu Dec 17 15:20:30 2026"; }, 4,
       "Diferencia aproximada: 20 min", "!", true},
      {"unreadable date", [](Machine& m) { m.date = "yesterday"; }, 4, "No se pudo comprobar con Nimbral", "!", true},
      {"copy running warns only", [](Machine& m) { m.running = true; }, 5, "Se cerrara antes de instalar", "!", false},
      {"installation warns only", [](Machine& m) { m.installed = true; }, 6, "Actualizar o reparar existente", "!",
       false},
  };
  // A fresh Machine per case keeps one case's change from leaking into the next.
  for (const auto& c : cases) {
    Machine machine;
    c.set(machine);
    auto checks = run_equipment_checks(machine.probes());
    // The size is asserted first so that checks[c.index] never reads past the end.
    ASSERT_EQ(checks.size(), 7u);
    EXPECT_EQ(checks[c.index].detail, c.detail) << c.name;
    EXPECT_EQ(checks[c.index].symbol(), c.symbol) << c.name;
    EXPECT_EQ(checks[c.index].blocking, c.blocking) << c.name;
    EXPECT_EQ(any_blocking(checks), c.blocking) << c.name;
  }
}

// With both network probes empty, a missing health status gives the same detail as a 503, and a
// missing date gives the same detail as an unreadable one. Both checks block.
TEST(EquipmentChecks, WithoutNetworkBothNetworkChecksBlock) {
  Machine offline;
  offline.health = std::nullopt;
  offline.date = std::nullopt;
  auto checks = run_equipment_checks(offline.probes());
  EXPECT_EQ(checks[3].detail, "Sin conexion con Nimbral");
  EXPECT_EQ(checks[4].detail, "No se pudo comprobar con Nimbral");
  EXPECT_TRUE(checks[3].blocking && checks[4].blocking);
}

// Sizes step by 1024 with one decimal. Below 1024 a whole number of bytes is shown. TB is the
// largest unit, so 5 << 50 bytes becomes 5 × 1024 = 5120.0 TB rather than a bigger unit.
TEST(EquipmentChecks, ReadableSizes) {
  const std::pair<std::uint64_t, std::string> cases[] = {
      {0, "0 B"},           {1023, "1023 B"},           {1024, "1.0 KB"},
      {1536, "1.5 KB"},     {1048576, "1.0 MB"},        {2147483648ULL, "2.0 GB"},
      {1ULL << 40, "1.0 TB"}, {5ULL << 50, "5120.0 TB"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(readable_size(bytes), text) << bytes;
}

// Surrounding blanks are trimmed first. Text of up to 44 code points is kept whole. Longer text
// keeps the first 22 and the last 19 code points around "...", 44 in all: the 46-character string
// loses "mnopq".
TEST(EquipmentChecks, LongDetailsAreShortenedInTheMiddle) {
  EXPECT_EQ(shortened_detail("  corto  "), "corto");
  const std::string exactly44(44, 'a');
  EXPECT_EQ(shortened_detail(exactly44), exactly44);
  const std::string long_text = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJ";  // 46
  EXPECT_EQ(shortened_detail(long_text), "0123456789abcdefghijkl...rstuvwxyzABCDEFGHIJ");
  // Code points, not bytes.
  const std::string accented = std::string(30, 'a') + std::string(20, 'n') + "ñ";
  // The input is 51 code points but one byte longer, since ñ takes two bytes in UTF-8. The cut
  // still keeps 22 'a', then 18 'n' and the whole ñ as the last 19 code points.
  auto shortened = shortened_detail(accented);
  EXPECT_EQ(shortened, std::string(22, 'a') + "..." + std::string(18, 'n') + "ñ");
}

}  // namespace
}  // namespace tikro::installer
