/*
 * Writes a plain-text account of the resolved configuration to `out`: program version, packaged or
 * development build, program folder, data root and mode, then where the database is.
 */
#include "desktop_launcher/configuration_report.hpp"

#include <ostream>

#include "backend/core/paths.hpp"
#include "backend/core/settings.hpp"
#include "backend/core/version.hpp"

namespace tikro::launcher {

void report_configuration(std::ostream& out) {
  const core::Settings& s = core::settings();
  out << "TIKRO Brio " << core::kProgramVersion << "\n"
      << "build: " << (core::is_packaged_build() ? "packaged" : "development") << "\n"
      << "program folder: " << core::bundled_root().string() << "\n"
      << "data root: " << core::data_root().string() << "\n"
      << "mode: " << s.tikro_mode << "\n";
  // A central database is reported by that word alone, so no connection text is printed; any other
  // mode prints the path of the local database file.
  if (s.database_mode == "central") {
    out << "database: central\n";
  } else {
    out << "database: " << s.database_file().string() << "\n";
  }
}

}  // namespace tikro::launcher
