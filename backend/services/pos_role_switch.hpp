#pragma once
// The switch of an installation from the setup role to the POS role, once
// the store administrator is registered: on a thread of its own, so that the
// registration's answer still goes out,
//   1. unless something already accepts connections on 127.0.0.1 at the POS
//      port (0.5 s connect limit), start the POS server: this executable with
//      --serve-api, TIKRO_MODE=pos and POS_API_PORT=the port, the data root
//      as working folder, its standard streams on the null device;
//   2. wait 2 seconds;
//   3. end this process at once with exit code 0, without exit handlers.
// Development runs start the same separate process: a server started inside
// this process would end with it two seconds later.
// The POS server stays in this process's group: stopping that group (a
// test's clean-up) stops it too. The launcher signals a child's group only
// while the child runs, so once the setup server has ended the POS server
// keeps running beyond the window, as a server the launcher did not start.
// A POS server that cannot be started is logged; the process still ends.
#include <chrono>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace tikro::services {

inline constexpr std::chrono::milliseconds kPosProbeLimit{500};
inline constexpr std::chrono::seconds kSetupServerGrace{2};

// Whether `tikro_mode` is the setup role that hands over (exactly "activation").
bool switches_to_pos_role(const std::string& tikro_mode);

struct PosServerCommand {
  std::vector<std::string> argv;
  std::vector<std::pair<std::string, std::string>> environment;  // set over ours
  std::filesystem::path working_folder;
};

PosServerCommand pos_server_command(const std::filesystem::path& executable, int port,
                                    const std::filesystem::path& data_root);

// Step 1 alone: false when a server was already listening, true when one was
// started. Throws what starting the process throws.
bool start_pos_server_unless_listening(const PosServerCommand& command, int port);

// Steps 1 to 3 on a detached thread, for this executable and the current
// data root.
void schedule_pos_role_switch(int port);

}  // namespace tikro::services
