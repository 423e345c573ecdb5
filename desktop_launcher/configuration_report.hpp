#pragma once
// A short account of the resolved configuration, printed by
// `TIKRO-Brio --print-configuration`. Never prints a secret or the DSN.
#include <iosfwd>

namespace tikro::launcher {

// Resolves the settings (and with them the runtime secrets) and the data root
// and describes them on `out`. Throws tikro::core::SettingsError when the
// configuration does not parse.
void report_configuration(std::ostream& out);

}  // namespace tikro::launcher
