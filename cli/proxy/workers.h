// The worker threads of a proxy's connection tasks. Each worker runs an io_context of its
// own, and a connection is given to one in turn and stays there, so its steps never pass
// between threads (a hand-over per piece of a body costs more than the piece). Before the
// first worker of the process starts, its allocator is set to one arena for all threads.
// A worker looks for its next handler for kWorkerSpin before it sleeps (`run_spinning`).
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

namespace proxy {

// Runs `io` until it stops or runs out of work. After each handler the thread looks for the
// next one for `spin` before it sleeps in the reactor: a relay whose peer answers within
// that time (the next window of a stream, the next job of a lane) costs neither side a
// wake-up, which on a virtual machine can take longer than the work itself.
void run_spinning(boost::asio::io_context& io, std::chrono::microseconds spin);

class Workers {
 public:
  // About one turn of a stream that its client opens 32 KiB at a time.
  static constexpr std::chrono::microseconds kWorkerSpin{100};

  explicit Workers(std::size_t count);
  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;
  // Stops and joins; the contexts (and the tasks still suspended in them) go last.
  ~Workers();

  // Starts one thread a context, each named `name` (at most 15 bytes); how many started.
  std::size_t start(const char* name);
  // The context of the next connection, in turn. Called from one thread only.
  boost::asio::io_context& next();
  // Lets each context end once it has no work left, and waits at most `limit` for all.
  void release(std::chrono::milliseconds limit);
  // Stops every context where it is and joins the threads.
  void stop_and_join();

 private:
  std::vector<std::unique_ptr<boost::asio::io_context>> io_;
  std::vector<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_;
  std::vector<std::thread> threads_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::size_t running_ = 0;
  std::size_t turn_ = 0;
};

}  // namespace proxy
