#pragma once
// The servers that work on one data root, whoever started them: the
// launcher's own children and also the POS server that the setup server
// starts when it hands over (that one outlives its parent and is no child of
// the launcher). A server is a live process of this program's file (the rule
// of ProcInstanceLister) with the argument --serve-api or --serve-screen and
// TIKRO_DATA_DIR in its environment naming the data root.
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include "desktop_launcher/launch_options.hpp"
#include "desktop_launcher/launcher_log.hpp"

namespace tikro::launcher {

struct DataRootServer {
  pid_t pid = 0;
  std::string kind;  // "api" or "screen"
  std::string mode;  // its TIKRO_MODE, empty when unset
};

// The servers of `data_root` among the processes of `executable` run by `uid`.
std::vector<DataRootServer> servers_of_data_root(const std::filesystem::path& executable, uid_t uid,
                                                 const std::filesystem::path& data_root);

// Asks each server of `data_root` to end (SIGTERM), gives them together
// `timings.children_grace`, then kills the ones left. Each is logged as
//   "Servidor {kind}/{mode} de la carpeta de datos detenido pid={pid}".
// Returns the servers it found.
std::vector<DataRootServer> stop_data_root_servers(const std::filesystem::path& executable, uid_t uid,
                                                   const std::filesystem::path& data_root,
                                                   const LaunchTimings& timings, const LogSink& log);

}  // namespace tikro::launcher
