#pragma once
// Calls to other machines (the update check, the cloud connection check, and
// later the payment provider, relay, support desk and assistant) run on one
// small pool of their own, never on the threads that answer requests: a slow
// or silent upstream then holds a pool thread for its time limit, and nothing
// else. Each call keeps its own time limit (its HTTP request's).
//
// SharedCall runs one call of its kind at a time. Whoever asks while it is
// in flight is given its result; a result younger than `reuse_for` is given
// again without calling. No lock is held while the call runs, and the
// callbacks run on the pool's thread (or on the caller's, with a reused
// result).
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace tikro::core {

inline constexpr std::size_t kOutboundThreads = 4;

// Runs `task` on the outbound pool (started on first use). A task that
// throws is logged and otherwise ignored.
void run_outbound(std::function<void()> task);

// Logs an outbound call's unexpected failure once (never sent to a client).
void log_outbound_failure(const char* call, const char* what);

template <class T>
class SharedCall {
 public:
  using Clock = std::chrono::steady_clock;
  using Done = std::function<void(const T&)>;

  // `name` names the call in the log; `on_failure` is the result given when
  // the call throws. The object may go before a call in flight ends.
  SharedCall(const char* name, Clock::duration reuse_for, std::function<T()> on_failure)
      : state_(std::make_shared<State>()) {
    state_->name = name;
    state_->reuse_for = reuse_for;
    state_->on_failure = std::move(on_failure);
  }

  // Gives `done` the result of the call in flight, of the last one when it
  // is recent enough, or of `call`, started now on the pool.
  void run(std::function<T()> call, Done done) {
    std::unique_lock lock(state_->mutex);
    if (state_->in_flight) {
      state_->waiting.push_back(std::move(done));
      return;
    }
    if (state_->last && Clock::now() - state_->last_at < state_->reuse_for) {
      T last = *state_->last;
      lock.unlock();
      done(last);
      return;
    }
    state_->in_flight = true;
    state_->waiting.push_back(std::move(done));
    lock.unlock();
    run_outbound([state = state_, call = std::move(call)] { finish(*state, call); });
  }

  // Runs the call (or joins it) and waits for its result: for callers that
  // already are on the pool, or have nothing else to do.
  T wait(std::function<T()> call) {
    auto done_mutex = std::make_shared<std::mutex>();
    auto ready = std::make_shared<std::condition_variable>();
    auto result = std::make_shared<std::optional<T>>();
    run(std::move(call), [=](const T& value) {
      std::lock_guard lock(*done_mutex);
      *result = value;
      ready->notify_all();
    });
    std::unique_lock lock(*done_mutex);
    ready->wait(lock, [&] { return result->has_value(); });
    return **result;
  }

  // The next call asks again, whatever the age of the last result.
  void forget() {
    std::lock_guard lock(state_->mutex);
    state_->last.reset();
  }

 private:
  struct State {
    const char* name = "";
    Clock::duration reuse_for{};
    std::function<T()> on_failure;
    std::mutex mutex;
    bool in_flight = false;
    std::vector<Done> waiting;
    std::optional<T> last;
    Clock::time_point last_at{};
  };

  static void finish(State& state, const std::function<T()>& call) {
    std::optional<T> result;
    try {
      result = call();
    } catch (const std::exception& error) {
      log_outbound_failure(state.name, error.what());
    } catch (...) {
      log_outbound_failure(state.name, "unknown exception");
    }
    if (!result) result = state.on_failure();
    std::vector<Done> waiting;
    {
      std::lock_guard lock(state.mutex);
      state.last = *result;
      state.last_at = Clock::now();
      state.in_flight = false;
      waiting.swap(state.waiting);
    }
    for (auto& done : waiting) {
      try {
        done(*result);
      } catch (const std::exception& error) {
        log_outbound_failure(state.name, error.what());
      }
    }
  }

  std::shared_ptr<State> state_;
};

}  // namespace tikro::core
