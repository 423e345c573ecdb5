#pragma once
// A network thermal printer on a free loopback port, for tests: it answers
// the paper status query (DLE EOT 4) and records, for each connection, the
// bytes that came after it. A printer out of paper answers the query with
// the paper-end bits; a silent one accepts connections and never reads.
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tikro::testing {

class StandInPrinter {
 public:
  enum class Behaviour { prints, paper_out, silent };

  explicit StandInPrinter(Behaviour behaviour = Behaviour::prints);
  ~StandInPrinter();
  StandInPrinter(const StandInPrinter&) = delete;
  StandInPrinter& operator=(const StandInPrinter&) = delete;

  int port() const { return port_; }
  // The bytes of each finished connection (closed by the sender), in order.
  std::vector<std::string> jobs() const;
  std::size_t connections() const { return connections_; }
  // True once `count` jobs are recorded, false when `limit` passes first.
  bool wait_for_jobs(std::size_t count, std::chrono::milliseconds limit) const;

 private:
  void serve();

  Behaviour behaviour_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<std::size_t> connections_{0};
  mutable std::mutex mutex_;
  std::vector<std::string> jobs_;
  std::thread thread_;
};

// A loopback port on which nothing listens (connections are refused).
int closed_loopback_port();

}  // namespace tikro::testing
