/*
 * Finds the server processes that work on one data root and stops them. servers_of_data_root
 * starts from the instances ProcInstanceLister lists. It keeps those whose /proc command line is
 * the program plus exactly --serve-api or --serve-screen, and whose TIKRO_DATA_DIR resolves to the
 * same folder as `data_root`. stop_data_root_servers sends SIGTERM to all of them at once and
 * waits against one shared deadline. It then sends SIGKILL to each one still running and waits a
 * shorter time for it.
 */
#include "desktop_launcher/data_root_servers.hpp"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <string_view>
#include <thread>

#include "backend/core/read_file.hpp"
#include "desktop_launcher/earlier_instances.hpp"

namespace tikro::launcher {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The NUL-separated entries of /proc/{pid}/{name}.
std::vector<std::string> proc_entries(pid_t pid, const char* name) {
  std::vector<std::string> entries;
  // A process that has gone, or whose file cannot be read, gives an empty text and so no entries.
  const std::string text = core::read_file("/proc/" + std::to_string(pid) + "/" + name).value_or("");
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\0', start);
    if (end == std::string::npos) end = text.size();
    entries.emplace_back(text, start, end - start);
    // Steps past the NUL; a trailing NUL ends the loop without an empty last entry, e.g. "a\0b\0"
    // gives {"a", "b"}.
    start = end + 1;
  }
  return entries;
}

std::string environment_value(const std::vector<std::string>& environment, std::string_view name) {
  for (const std::string& entry : environment) {
    // The name must be followed by '=', so "TIKRO_MODE_X=1" is not taken for TIKRO_MODE; the first
    // matching entry wins.
    if (entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 && entry[name.size()] == '=') {
      return entry.substr(name.size() + 1);
    }
  }
  return {};
}

fs::path comparable(const fs::path& folder) {
  std::error_code ec;
  fs::path resolved = fs::weakly_canonical(folder, ec);
  // When resolving fails, the path as given is only normalized lexically, so the comparison still
  // works for folders that do not exist.
  return (ec ? folder : resolved).lexically_normal();
}

}  // namespace

std::vector<DataRootServer> servers_of_data_root(const fs::path& executable, uid_t uid, const fs::path& data_root) {
  const fs::path wanted = comparable(data_root);
  std::vector<DataRootServer> servers;
  for (pid_t pid : ProcInstanceLister(executable, uid).list()) {
    // The calling process is never reported, even when it is itself a server of this data root.
    if (pid == ::getpid()) continue;
    const std::vector<std::string> args = proc_entries(pid, "cmdline");
    // Exactly two arguments: a process with any argument beyond the one flag, such as a launcher,
    // is not a server.
    if (args.size() != 2 || (args[1] != "--serve-api" && args[1] != "--serve-screen")) continue;
    const std::vector<std::string> environment = proc_entries(pid, "environ");
    const std::string root = environment_value(environment, "TIKRO_DATA_DIR");
    // A server without TIKRO_DATA_DIR, or with it empty, belongs to no data root and is skipped.
    if (root.empty() || comparable(root) != wanted) continue;
    servers.push_back({pid, args[1] == "--serve-api" ? "api" : "screen", environment_value(environment, "TIKRO_MODE")});
  }
  return servers;
}

std::vector<DataRootServer> stop_data_root_servers(const fs::path& executable, uid_t uid, const fs::path& data_root,
                                                   const LaunchTimings& timings, const LogSink& log) {
  const std::vector<DataRootServer> servers = servers_of_data_root(executable, uid, data_root);
  for (const DataRootServer& server : servers) ::kill(server.pid, SIGTERM);
  // The deadline is shared: a server checked later gets only what is left of children_grace after
  // the earlier ones.
  const auto deadline = Clock::now() + timings.children_grace;
  for (const DataRootServer& server : servers) {
    while (!process_ended(server.pid) && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (!process_ended(server.pid)) {
      ::kill(server.pid, SIGKILL);
      const auto kill_deadline = Clock::now() + timings.child_kill_wait;
      while (!process_ended(server.pid) && Clock::now() < kill_deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    }
    // Logged after the waits even when the process outlived child_kill_wait.
    log("Servidor " + server.kind + "/" + server.mode + " de la carpeta de datos detenido pid=" +
        std::to_string(server.pid));
  }
  return servers;
}

}  // namespace tikro::launcher
