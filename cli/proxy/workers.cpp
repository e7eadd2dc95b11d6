#include "cli/proxy/workers.h"

#include <malloc.h>
#include <pthread.h>

#include <mutex>
#include <system_error>

namespace proxy {
namespace {

// A process that serves connections for as long as its agent runs keeps one malloc arena
// for all its threads, set once before its first worker starts: memory that one worker
// frees is reused by the other, where with an arena a thread each kept its own high-water
// mark, and a trim (malloc_trim) reaches all of it.
void settle_allocator() {
  static std::once_flag once;
  std::call_once(once, [] { (void)::mallopt(M_ARENA_MAX, 1); });
}

}  // namespace

void run_spinning(boost::asio::io_context& io, std::chrono::microseconds spin) {
  using Clock = std::chrono::steady_clock;
  auto last = Clock::now();
  while (!io.stopped()) {
    if (io.poll() > 0) {
      last = Clock::now();
    } else if (Clock::now() - last > spin) {
      if (io.run_one() == 0) break;
      last = Clock::now();
    }
  }
}

Workers::Workers(std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    io_.push_back(std::make_unique<boost::asio::io_context>(1));
    work_.push_back(boost::asio::make_work_guard(*io_.back()));
  }
}

Workers::~Workers() {
  stop_and_join();
  work_.clear();
}

std::size_t Workers::start(const char* name) {
  settle_allocator();
  for (auto& io : io_) {
    try {
      std::lock_guard lock(mu_);
      threads_.emplace_back([this, io = io.get(), name] {
        pthread_setname_np(pthread_self(), name);
        try {
          run_spinning(*io, kWorkerSpin);
        } catch (...) {
        }
        std::lock_guard lock(mu_);
        --running_;
        cv_.notify_all();
      });
      ++running_;
    } catch (const std::system_error&) {
      break;  // the contexts with a thread stay the first ones
    }
  }
  return threads_.size();
}

boost::asio::io_context& Workers::next() {
  // Only contexts with a thread take connections.
  const std::size_t n = threads_.empty() ? io_.size() : threads_.size();
  return *io_[turn_++ % n];
}

void Workers::release(std::chrono::milliseconds limit) {
  work_.clear();
  std::unique_lock lock(mu_);
  cv_.wait_for(lock, limit, [this] { return running_ == 0; });
}

void Workers::stop_and_join() {
  for (auto& io : io_) io->stop();
  for (auto& t : threads_)
    if (t.joinable()) t.join();
}

}  // namespace proxy
