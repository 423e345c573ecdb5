/*
 * Checks whether a TCP listener answers at a numeric address by starting one non-blocking connect
 * and waiting for it to finish. Socket owns the descriptor and closes it on every return path of
 * accepts_connection, so no probe connection stays open.
 */
#include "backend/core/port_probe.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace tikro::core {
namespace {

class Socket {
 public:
  explicit Socket(int fd) : fd_(fd) {}
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

bool accepts_connection(const std::string& host, int port, std::chrono::milliseconds limit) {
  // Ports outside 1-65535 do not fit sin_port and are rejected before any socket is made.
  if (port <= 0 || port > 65535) return false;
  sockaddr_storage address{};
  socklen_t length = 0;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
  // IPv4 is tried first. A host name such as "localhost" parses as neither form and answers false.
  if (::inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(static_cast<std::uint16_t>(port));
    length = sizeof(sockaddr_in);
  } else if (::inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(static_cast<std::uint16_t>(port));
    length = sizeof(sockaddr_in6);
  } else {
    return false;
  }

  Socket socket(::socket(address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (socket.fd() < 0) return false;
  if (::connect(socket.fd(), reinterpret_cast<const sockaddr*>(&address), length) == 0) return true;
  // EINPROGRESS means the attempt goes on in the background; any other error fails at once.
  if (errno != EINPROGRESS) return false;

  pollfd waiting{socket.fd(), POLLOUT, 0};
  int ready;
  do {
    // After an interrupting signal the wait restarts with the full limit.
    ready = ::poll(&waiting, 1, static_cast<int>(limit.count()));
  } while (ready < 0 && errno == EINTR);
  if (ready <= 0) return false;
  int error = 0;
  socklen_t error_length = sizeof(error);
  // Becoming writable only means the attempt ended; SO_ERROR tells success from refusal.
  if (::getsockopt(socket.fd(), SOL_SOCKET, SO_ERROR, &error, &error_length) != 0) return false;
  return error == 0;
}

}  // namespace tikro::core
