// The sealing thread of the proxies' TLS streams: one private thread per worker context
// that encrypts the large writes of that worker's streams and hands their records to the
// socket, so that a connection decrypts and parses what one side sends on its worker while
// the other side's bytes are sealed beside it. A connection that relays a fast stream has
// the work of two TLS sessions; one thread alone cannot keep pace with its two peers.
//
// Like Asio's own resolver, which runs getaddrinfo on a private thread, the thread belongs
// to the context as a service: it is started by the first write that needs it and joined
// when the context shuts down, before the context destroys the handlers it still holds.
// tls_stream.h decides what goes there and keeps each stream's OpenSSL state behind its
// lock.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include <boost/asio/execution_context.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

namespace proxy {

class TlsOffload : public boost::asio::execution_context::service {
 public:
  using Executor = boost::asio::io_context::executor_type;
  static inline boost::asio::execution_context::id id;

  explicit TlsOffload(boost::asio::execution_context& owner);
  TlsOffload(const TlsOffload&) = delete;
  TlsOffload& operator=(const TlsOffload&) = delete;
  ~TlsOffload() override;

  // The sealing thread's executor, its thread started on the first call; none when the
  // thread cannot start or the owner is shutting down (the caller then seals in place).
  std::optional<Executor> executor();

 private:
  void shutdown() override;

  std::mutex mu_;
  bool stopped_ = false;
  bool failed_ = false;
  std::unique_ptr<boost::asio::io_context> io_;
  std::optional<boost::asio::executor_work_guard<Executor>> work_;
  std::thread thread_;
};

}  // namespace proxy
