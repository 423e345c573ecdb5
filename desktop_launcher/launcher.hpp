#pragma once
// The launcher role (the program started without a role argument):
//
//   1. stop earlier instances of this program; when something was stopped,
//      wait until its ports and the store's lock are free (within limits);
//   2. resolve the data root;
//   3. open and upgrade the database, with one recovery attempt for a file
//      the current key cannot read (database_recovery.hpp);
//   4. choose the role: "pos" when an active store administrator exists,
//      else "activation" (the first-run setup);
//   5. start the servers that are not already listening and keep them
//      running (child_supervisor.hpp), wait until they answer, open the
//      window on the screen gateway;
//   6. whatever happened, stop the children it started and every other
//      server of the data root (data_root_servers.hpp).
//
// Exit codes: 0 after the window was closed (or a stop signal arrived
// before it opened), 1 when the servers did not come up or the window could
// not be shown; an error that escapes writes local/logs/launcher-error.log
// and ends with 1.
#include <functional>
#include <memory>

#include "backend/core/http_client.hpp"
#include "desktop_launcher/child_servers.hpp"
#include "desktop_launcher/desktop_window.hpp"
#include "desktop_launcher/earlier_instances.hpp"
#include "desktop_launcher/launch_options.hpp"
#include "desktop_launcher/launcher_log.hpp"
#include "desktop_launcher/readiness.hpp"

namespace tikro::launcher {

struct LauncherPlatform {
  InstanceLister& lister;
  InstanceStopper& stopper;
  DesktopWindow& window;
  core::HttpClient& http;
  // Built once the data root is known.
  std::function<std::unique_ptr<ChildStarter>(const std::filesystem::path& data_root)> make_child_starter;
  Pause pause;
};

// Steps 1 to 6 above on the given platform. Errors escape.
int launch(LauncherPlatform& platform, const LaunchTimings& timings, const LogSink& log);

// The launcher of this machine: processes from /proc, hidden children, the
// desktop window, or the headless window where no display can be used. Blocks the stop signals first; escaped errors are
// written to launcher-error.log.
int run_launcher();

}  // namespace tikro::launcher
