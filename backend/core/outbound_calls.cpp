/*
 * Runs outbound tasks on kOutboundThreads detached workers that take posted tasks from one shared
 * queue in order, and logs outbound failures through log_error.
 */
#include "backend/core/outbound_calls.hpp"

#include <condition_variable>
#include <deque>
#include <string>
#include <thread>

#include "backend/core/log.hpp"

namespace tikro::core {
namespace {

// Never destroyed: a call still waiting on its upstream when the process
// ends must not find its pool gone.
class OutboundPool {
 public:
  OutboundPool() {
    // The detached workers loop forever and capture this, so the pool must outlive every thread.
    for (std::size_t i = 0; i < kOutboundThreads; ++i) std::thread([this] { work(); }).detach();
  }

  void post(std::function<void()> task) {
    {
      std::lock_guard lock(mutex_);
      tasks_.push_back(std::move(task));
    }
    posted_.notify_one();
  }

 private:
  void work() {
    while (true) {
      std::function<void()> task;
      {
        std::unique_lock lock(mutex_);
        // The predicate absorbs spurious wake-ups; the task runs after the lock is released so
        // other workers keep taking tasks.
        posted_.wait(lock, [this] { return !tasks_.empty(); });
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      try {
        task();
      } catch (const std::exception& error) {
        log_outbound_failure("outbound task", error.what());
      } catch (...) {
        log_outbound_failure("outbound task", "unknown exception");
      }
    }
  }

  std::mutex mutex_;
  std::condition_variable posted_;
  std::deque<std::function<void()>> tasks_;
};

}  // namespace

void run_outbound(std::function<void()> task) {
  // Created on first call by a thread-safe static initialisation and never deleted.
  static OutboundPool* pool = new OutboundPool();
  pool->post(std::move(task));
}

void log_outbound_failure(const char* call, const char* what) {
  log_error(std::string("outbound call failed (") + call + "): " + what);
}

}  // namespace tikro::core
