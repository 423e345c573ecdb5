/*
 * Finds loopback ports for tests. free_ports binds each socket to port 0 so the kernel picks the
 * port, and keeps every socket open until the last is bound so no port repeats.
 * wait_for_listening_port polls a child's log until its announcement line appears.
 */
#include "tests/support/ports.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <regex>
#include <stdexcept>
#include <string>
#include <thread>

#include "backend/core/read_file.hpp"

namespace tikro::testing {

std::vector<int> free_ports(std::size_t count) {
  std::vector<int> fds, ports;
  for (std::size_t i = 0; i < count; ++i) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // On any failure, every socket opened so far is closed before throwing, so no descriptor is
    // left open.
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      if (fd >= 0) ::close(fd);
      for (int open : fds) ::close(open);
      throw std::runtime_error("no free loopback port");
    }
    fds.push_back(fd);
    ports.push_back(ntohs(address.sin_port));
  }
  for (int fd : fds) ::close(fd);
  return ports;
}

int free_port() { return free_ports(1).front(); }

int wait_for_listening_port(const std::filesystem::path& log, core::ChildProcess& child,
                            std::chrono::milliseconds limit) {
  // The pattern is static, so it is compiled once for all calls.
  static const std::regex listening("listening on 127\\.0\\.0\\.1:(\\d+)");
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    std::smatch match;
    const std::string text = core::read_file(log).value_or("");
    if (std::regex_search(text, match, listening)) return std::stoi(match[1]);
    // A child that has exited can no longer announce a port, so the wait stops with 0.
    if (child.poll()) return 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return 0;
}

}  // namespace tikro::testing
