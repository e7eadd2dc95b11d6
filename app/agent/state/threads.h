// The agent's background threads. Each runs its body with the agent's clock, sleeper and
// one shared stop signal, and is detached at once: the agent never joins them, they end
// with the process. request_stop() ends every wait of every body early; wait_until_ended()
// lets tests (and an orderly exit) wait for the bodies to return.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "app/agent/services/services.h"
#include "base/clock.h"
#include "base/result.h"

namespace lib {

class Threads {
 public:
  Threads(base::Clock& clock, base::Sleeper& sleeper);
  ~Threads();
  Threads(const Threads&) = delete;
  Threads& operator=(const Threads&) = delete;

  // Starts a detached thread that runs `body`. `name` becomes the thread's system name
  // (cut to 15 bytes); `stack_bytes` 0 keeps the default stack size. An exception that
  // leaves the body is caught and ends the thread. Fails when the thread cannot be made.
  base::Status spawn(std::string name, std::function<void(const services::ThreadEnv&)> body,
                     std::size_t stack_bytes = 0);

  base::StopSignal& stop() { return stop_; }
  void request_stop() { stop_.request_stop(); }
  // Waits until every body has returned, at most `timeout_ms` of real time; true when
  // none runs any more.
  bool wait_until_ended(std::int64_t timeout_ms);
  std::size_t running() const;
  // Names of every thread started, in start order.
  std::vector<std::string> started() const;

 private:
  struct Start;
  static void* entry(void* arg);
  void ended();

  base::Clock& clock_;
  base::Sleeper& sleeper_;
  base::StopSignal stop_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::size_t running_ = 0;
  std::vector<std::string> started_;
};

// Runs `body` on a new thread with a stack of `stack_bytes` and waits for it. Fails when
// the thread cannot be made.
base::Status run_on_thread_with_stack(std::size_t stack_bytes, const std::function<void()>& body);

}  // namespace lib
