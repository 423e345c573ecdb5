/*
 * Implements the switch from the setup role to the POS role. The mode test picks the setup role,
 * `pos_server_command` builds the child's argv, environment and folder, and
 * `start_pos_server_unless_listening` launches it. `schedule_pos_role_switch` runs that launch,
 * the grace wait and the hard exit on a detached thread.
 */
#include "backend/services/pos_role_switch.hpp"

#include <unistd.h>

#include <exception>
#include <thread>

#include "backend/core/log.hpp"
#include "backend/core/paths.hpp"
#include "backend/core/port_probe.hpp"
#include "backend/core/process.hpp"

namespace tikro::services {

bool switches_to_pos_role(const std::string& tikro_mode) { return tikro_mode == "activation"; }

PosServerCommand pos_server_command(const std::filesystem::path& executable, int port,
                                    const std::filesystem::path& data_root) {
  return PosServerCommand{{executable.string(), "--serve-api"},
                          {{"TIKRO_MODE", "pos"}, {"POS_API_PORT", std::to_string(port)}},
                          data_root};
}

bool start_pos_server_unless_listening(const PosServerCommand& command, int port) {
  // Any listener on the port counts as the POS server, so a repeated switch starts no second copy.
  if (core::accepts_connection("127.0.0.1", port, kPosProbeLimit)) return false;
  core::ProcessOptions options;
  options.cwd = command.working_folder;
  options.env = core::current_environment_with(command.environment);
  options.new_process_group = false;
  auto child = core::hidden_popen(command.argv, options);
  core::log_info("POS server started pid=" + std::to_string(child.pid()) + " port=" + std::to_string(port));
  return true;
}

void schedule_pos_role_switch(int port) {
  std::thread([port] {
    // Errors are caught here so the thread still reaches _exit; an exception leaving the thread's
    // function would call std::terminate instead.
    try {
      start_pos_server_unless_listening(pos_server_command(core::executable_path(), port, core::data_root()), port);
    } catch (const std::exception& error) {
      core::log_error(std::string("POS server could not be started: ") + error.what());
    }
    std::this_thread::sleep_for(kSetupServerGrace);
    ::_exit(0);
  }).detach();
}

}  // namespace tikro::services
