// The worker threads of a proxy's connection tasks. Each worker runs an io_context of its
// own, and a connection is given to one in turn and stays there, so its steps never pass
// between threads (a hand-over per piece of a body costs more than the piece). Before the
// first worker of the process starts, its allocator is set to one arena for all threads.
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

class Workers {
 public:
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
