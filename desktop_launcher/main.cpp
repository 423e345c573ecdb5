// TIKRO-Brio: one executable with three roles, chosen by the command line:
// nothing (the launcher), --serve-api (the API server) and --serve-screen
// (the screen gateway). --version and --print-configuration are diagnostics;
// --restore-backup brings a shop back from an official backup.
#include <cstring>
#include <iostream>
#include <string>

#include "backend/core/error.hpp"
#include "backend/core/settings.hpp"
#include "backend/services/official_backup.hpp"
#include "backend/services/official_restore.hpp"
#include "backend/core/version.hpp"
#include "desktop_launcher/configuration_report.hpp"
#include "desktop_launcher/launcher.hpp"
#include "desktop_launcher/server_roles.hpp"

namespace {

// Only a SettingsError becomes exit 1; other exceptions from the report leave this function.
int print_configuration() {
  try {
    tikro::launcher::report_configuration(std::cout);
  } catch (const tikro::core::SettingsError& error) {
    std::cerr << "TIKRO Brio: " << error.what() << "\n";
    return 1;
  }
  return 0;
}

// Printed on standard output for --help, and on standard error with exit 2 for malformed
// --restore-backup arguments.
constexpr const char* kHelp = R"(Uso: TIKRO-Brio [opcion]

  (sin opcion)             abre TIKRO Brio: servidores y ventana
  --serve-api              solo el servidor de la API
  --serve-screen           solo el servidor de las pantallas
  --print-configuration    muestra la configuracion leida
  --version                muestra la version
  --restore-backup ARCHIVO [--force]
                           restaura un respaldo oficial (.tikrobackup) en la
                           carpeta de datos (TIKRO_DATA_DIR). Sin --force se
                           niega si ya hay una tienda; con --force la aparta en
                           recovery/ (nunca la borra).
                           La clave del respaldo se arma con, en este orden:
                           NIMBRA_TIKRO_CLIENT_SECRET (o, sin ella,
                           SECRET_ENCRYPTION_KEY), SQLITE_ENCRYPTION_KEY y el
                           codigo de la tienda. Las que no esten configuradas
                           (entorno o .env) se leen de la entrada estandar, una
                           por linea, en ese orden; el codigo de la tienda se lee
                           siempre de la entrada estandar.
)";

// Texts of the restore's refusals for the person at the console.
std::string restore_refusal(const std::string& code) {
  namespace s = tikro::services;
  // Maps the restore service's error codes to console texts; an unknown code is shown as it is.
  if (code == s::kRestoreStoreExists) return "ya hay una tienda en esta carpeta de datos; use --force para apartarla";
  if (code == s::kRestoreKeyMissing) return "falta un valor de la clave del respaldo en la entrada estandar";
  if (code == s::kBackupUnreadable) return "el respaldo no abre con esa clave o el archivo esta danado";
  if (code == s::kBackupNotOfficial) return "el archivo no es un respaldo oficial de TIKRO Brio de una version conocida";
  if (code == s::kBackupIncomplete) return "al respaldo le falta una parte";
  if (code == s::kRestoreDoesNotOpen) return "la base de datos restaurada no abre con su clave";
  return code;
}

int restore_backup(int argc, char** argv) {
  tikro::services::RestoreOptions options;
  // Arguments after --restore-backup may come in any order: --force anywhere, the first other
  // argument is the package, and a second one is a usage error. For example, "--restore-backup
  // a.tikrobackup --force b" gives exit 2.
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], "--force") == 0) {
      options.force = true;
    } else if (options.package.empty()) {
      options.package = argv[i];
    } else {
      std::cerr << kHelp;
      return 2;
    }
  }
  // --force alone, with no package, is also a usage error.
  if (options.package.empty()) {
    std::cerr << kHelp;
    return 2;
  }
  try {
    // Standard input is handed over for the key values that the settings lack.
    const auto outcome = tikro::services::restore_official_backup(options, std::cin);
    std::cout << "Respaldo restaurado: " << outcome.store_name << " (" << outcome.store_code << "), creado "
              << outcome.created_at << "\n"
              << "Base de datos: " << outcome.database.string() << "\n"
              << "Ventas: " << outcome.sales << ", usuarios: " << outcome.users << "\n";
    // A non-empty note path means the earlier store was set aside.
    if (!outcome.set_aside_note.empty()) {
      std::cout << "La tienda anterior quedo apartada; ver " << outcome.set_aside_note.string() << "\n";
    }
    return 0;
  } catch (const tikro::core::ServiceError& error) {
    // A ServiceError is shown through its code's text; any other exception is shown through
    // what().
    std::cerr << "TIKRO Brio: no se restauro el respaldo: " << restore_refusal(error.code()) << "\n";
  } catch (const std::exception& error) {
    std::cerr << "TIKRO Brio: no se restauro el respaldo: " << error.what() << "\n";
  }
  // Both failure paths end here with 1.
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  // --version is looked for anywhere on the line before any other check: "--serve-api --version"
  // prints the version and exits 0.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--version") == 0) {
      std::cout << "TIKRO Brio " << tikro::core::kProgramVersion << "\n";
      return 0;
    }
  }
  // No argument at all starts the launcher.
  if (argc == 1) return tikro::launcher::run_launcher();
  // --help counts only as the first argument; anything after it is ignored.
  if (std::strcmp(argv[1], "--help") == 0) {
    std::cout << kHelp;
    return 0;
  }
  // The restore reads its own arguments; the role options and --print-configuration must stand
  // alone, so "--serve-api x" falls through to an unknown argument with exit 1.
  if (std::strcmp(argv[1], "--restore-backup") == 0) return restore_backup(argc, argv);
  if (argc == 2 && std::strcmp(argv[1], "--serve-api") == 0) return tikro::launcher::serve_api();
  if (argc == 2 && std::strcmp(argv[1], "--serve-screen") == 0) return tikro::launcher::serve_screen();
  if (argc == 2 && std::strcmp(argv[1], "--print-configuration") == 0) return print_configuration();
  // Only the first argument is named, even when a later one is the extra one.
  std::cerr << "TIKRO Brio " << tikro::core::kProgramVersion << ": unknown argument: " << argv[1] << "\n";
  return 1;
}
