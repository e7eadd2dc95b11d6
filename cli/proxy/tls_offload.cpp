#include "cli/proxy/tls_offload.h"

#include <pthread.h>

#include <chrono>
#include <system_error>

#include "cli/proxy/workers.h"

namespace proxy {

TlsOffload::TlsOffload(boost::asio::execution_context& owner) : boost::asio::execution_context::service(owner) {}

TlsOffload::~TlsOffload() { shutdown(); }

std::optional<TlsOffload::Executor> TlsOffload::executor() {
  std::lock_guard lock(mu_);
  if (stopped_ || failed_) return std::nullopt;
  if (!io_) {
    auto io = std::make_unique<boost::asio::io_context>(1);
    auto work = boost::asio::make_work_guard(*io);
    try {
      thread_ = std::thread([io = io.get()] {
        pthread_setname_np(pthread_self(), "morvenet-seal");
        try {
          // A relay hands its frames over one after another: the lane looks for its next
          // job for a while before it sleeps.
          run_spinning(*io, std::chrono::microseconds(50));
        } catch (...) {
        }
      });
    } catch (const std::system_error&) {
      failed_ = true;
      return std::nullopt;
    }
    io_ = std::move(io);
    work_.emplace(std::move(work));
  }
  return io_->get_executor();
}

void TlsOffload::shutdown() {
  std::unique_ptr<boost::asio::io_context> io;
  {
    std::lock_guard lock(mu_);
    stopped_ = true;
    if (!io_) return;
    work_.reset();
    io_->stop();
    io = std::move(io_);
  }
  if (thread_.joinable()) thread_.join();
  // The jobs it never ran go with it; their handlers belong to the owner, whose own
  // shutdown follows.
  io.reset();
}

}  // namespace proxy
