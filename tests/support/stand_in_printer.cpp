/*
 * Runs a fake network printer: the constructor binds a loopback socket to a free port, listens and
 * starts serve on a thread. serve polls the listener and the open connections, answers status
 * queries, and records the remaining bytes as a job when the sender closes. jobs_ is shared with
 * the test thread under mutex_, while stopping_ and connections_ are atomics.
 */
#include "tests/support/stand_in_printer.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <stdexcept>

#include "tests/support/eventually.hpp"

namespace tikro::testing {
namespace {

constexpr std::string_view kStatusQuery = "\x10\x04\x04";

int bound_loopback_socket(int& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // The zeroed port lets the kernel choose a free one, which getsockname reads back into port.
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error("stand-in printer: no loopback port");
  }
  port = ntohs(address.sin_port);
  return fd;
}

}  // namespace

StandInPrinter::StandInPrinter(Behaviour behaviour) : behaviour_(behaviour) {
  listener_ = bound_loopback_socket(port_);
  if (::listen(listener_, 16) != 0) throw std::runtime_error("stand-in printer: listen failed");
  // The thread starts last, so listener_ and port_ are set before serve uses them.
  thread_ = std::thread([this] { serve(); });
}

StandInPrinter::~StandInPrinter() {
  // serve checks stopping_ once per pass, so the join waits for at most one 20 ms poll and the
  // work of that pass; the listener is closed only after the thread has ended.
  stopping_ = true;
  thread_.join();
  ::close(listener_);
}

std::vector<std::string> StandInPrinter::jobs() const {
  std::lock_guard lock(mutex_);
  return jobs_;
}

bool StandInPrinter::wait_for_jobs(std::size_t count, std::chrono::milliseconds limit) const {
  return eventually([&] { return jobs().size() >= count; }, limit);
}

void StandInPrinter::serve() {
  std::map<int, std::string> open;  // connection -> bytes so far
  while (!stopping_) {
    std::vector<pollfd> watched{{listener_, POLLIN, 0}};
    // A silent printer accepts connections but never polls them, so it reads nothing, never
    // answers and records no job.
    if (behaviour_ != Behaviour::silent) {
      for (const auto& [fd, bytes] : open) watched.push_back({fd, POLLIN, 0});
    }
    // The 20 ms timeout bounds how late the loop notices stopping_; timeouts and poll errors
    // simply start the next pass.
    if (::poll(watched.data(), watched.size(), 20) <= 0) continue;
    if (watched[0].revents & POLLIN) {
      const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) {
        // open[fd] creates an empty buffer, so the connection is watched from the next pass on.
        open[fd];
        ++connections_;
      }
    }
    for (std::size_t i = 1; i < watched.size(); ++i) {
      // POLLHUP and POLLERR count too, so a closed peer is read; recv then returns 0 or -1, which
      // ends the connection.
      if (!(watched[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const int fd = watched[i].fd;
      char buffer[4096];
      const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
      std::string& bytes = open[fd];
      if (got > 0) {
        bytes.append(buffer, static_cast<std::size_t>(got));
        // A query is answered and removed only when it starts the buffered bytes, so a job that
        // began with a query records just the bytes after it.
        if (bytes.starts_with(kStatusQuery)) {
          // paper_out answers with its paper-end status byte, and the other behaviours answer with
          // the ready byte.
          const char status = behaviour_ == Behaviour::paper_out ? '\x72' : '\x12';
          ::send(fd, &status, 1, MSG_NOSIGNAL);
          bytes.erase(0, kStatusQuery.size());
        }
        continue;
      }
      {
        // The peer closed or recv failed: whatever bytes are left become one job, even when there
        // are none.
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(bytes));
      }
      open.erase(fd);
      ::close(fd);
    }
  }
  // Connections still open at stop are closed without recording a job.
  for (const auto& [fd, bytes] : open) ::close(fd);
}

int closed_loopback_port() {
  int port = 0;
  const int fd = bound_loopback_socket(port);
  ::close(fd);  // bound, never listened: nothing takes this port now
  return port;
}

}  // namespace tikro::testing
