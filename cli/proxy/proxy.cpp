#include "cli/proxy/proxy.h"

#include <malloc.h>
#include <pthread.h>

#include <condition_variable>
#include <exception>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/post.hpp>

#include "cli/proxy/state.h"
#include "cli/proxy/workers.h"

namespace proxy {

struct ShutdownShared {
  std::mutex mu;
  bool fired = false;
  std::function<void()> wake;
};

ShutdownSender& ShutdownSender::operator=(ShutdownSender&& other) noexcept {
  if (this != &other) {
    send();
    shared_ = std::move(other.shared_);
  }
  return *this;
}

ShutdownSender::~ShutdownSender() { send(); }

void ShutdownSender::send() {
  if (!shared_) return;
  std::lock_guard lock(shared_->mu);
  if (!shared_->fired) {
    shared_->fired = true;
    if (shared_->wake) shared_->wake();
  }
}

bool ShutdownReceiver::fired() const {
  std::lock_guard lock(shared_->mu);
  return shared_->fired;
}

void ShutdownReceiver::on_fire(std::function<void()> wake) {
  std::lock_guard lock(shared_->mu);
  shared_->wake = std::move(wake);
  if (shared_->fired && shared_->wake) shared_->wake();
}

std::pair<ShutdownSender, ShutdownReceiver> new_shutdown_signal() {
  auto shared = std::make_shared<ShutdownShared>();
  return {ShutdownSender(shared), ShutdownReceiver(shared)};
}

// What the proxy thread owns: the two workers and the accept loop's own context.
struct Runtime {
  Workers workers{2};
  asio::io_context accept_io{1};
  std::optional<tcp::acceptor> acceptor;
};

namespace {

void name_thread() { pthread_setname_np(pthread_self(), "morvenet-proxy"); }

asio::awaitable<void> accept_loop(tcp::acceptor& acceptor, std::shared_ptr<const ProxyState> state,
                                  ShutdownReceiver& receiver, Workers& workers) {
  asio::steady_timer pause(acceptor.get_executor());
  while (!receiver.fired()) {
    auto [ec, socket] =
        co_await acceptor.async_accept(workers.next().get_executor(), asio::as_tuple(asio::use_awaitable));
    if (receiver.fired()) break;
    if (ec) {
      pause.expires_after(kAcceptPause);
      co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
      continue;
    }
    auto executor = socket.get_executor();
    asio::co_spawn(executor, handle_connection(std::move(socket), state), asio::detached);
  }
}

void proxy_thread_main(std::unique_ptr<Runtime> runtime, std::shared_ptr<const ProxyState> state,
                       ShutdownReceiver receiver) {
  name_thread();
  const bool serving = runtime->workers.start("morvenet-proxy") > 0;
  tcp::acceptor& acceptor = *runtime->acceptor;
  receiver.on_fire([&runtime] {
    asio::post(runtime->accept_io, [&runtime] {
      boost::system::error_code ignored;
      runtime->acceptor->close(ignored);
    });
  });
  if (serving) {
    asio::co_spawn(runtime->accept_io, accept_loop(acceptor, state, receiver, runtime->workers), asio::detached);
    try {
      runtime->accept_io.run();
    } catch (...) {
    }
  }
  receiver.on_fire(nullptr);
  boost::system::error_code ignored;
  acceptor.close(ignored);
  // Cancel every connection task, then give the runtime at most 2 s to finish.
  state->registry->close_all();
  runtime->workers.release(kStopWait);
  runtime->workers.stop_and_join();
  // Destroying the context destroys the coroutines that were still suspended.
  runtime.reset();
}

}  // namespace

ProxyHandle& ProxyHandle::operator=(ProxyHandle&& other) noexcept {
  if (this != &other) {
    stop_proxy(*this);
    port = other.port;
    shutdown = std::move(other.shutdown);
    thread = std::move(other.thread);
    other.shutdown.reset();
    other.thread.reset();
  }
  return *this;
}

ProxyHandle::~ProxyHandle() { stop_proxy(*this); }

base::Result<ProxyHandle> start_proxy(const adapter_contract::AgentAdapter& adapter, const LeafCertificate& leaf,
                                      std::optional<pipe_sink::RdlSink> sink, ProxyOptions options) {
  auto leaf_server = leaf_tls_server_config(leaf);
  if (!leaf_server) return std::unexpected(leaf_server.error());
  auto upstream_h1 = upstream_tls_config(options.extra_roots);
  if (!upstream_h1) return std::unexpected(upstream_h1.error());
  // Both verify against the same roots, in one store.
  auto upstream_h2 = upstream_tls_config_sharing(*upstream_h1, {"h2"});
  if (!upstream_h2) return std::unexpected(upstream_h2.error());
  // What reading the configurations used and freed goes back to the system at once.
  (void)::malloc_trim(0);

  auto runtime = std::make_unique<Runtime>();
  auto acceptor = listen_on_loopback(runtime->accept_io, "the proxy");
  if (!acceptor) return std::unexpected(acceptor.error());
  const auto local = acceptor->local_endpoint();
  runtime->acceptor.emplace(std::move(*acceptor));

  auto state = std::make_shared<ProxyState>();
  state->adapter = adapter;
  state->leaf_server = *leaf_server;
  state->upstream_h1 = *upstream_h1;
  state->upstream_h2 = *upstream_h2;
  state->sink = std::move(sink);
  state->options = std::move(options);

  auto [sender, receiver] = new_shutdown_signal();
  ProxyHandle handle;
  handle.port = local.port();
  try {
    handle.thread.emplace(proxy_thread_main, std::move(runtime), std::shared_ptr<const ProxyState>(state),
                          std::move(receiver));
  } catch (const std::exception& e) {
    return base::fail(std::string("the proxy thread cannot start: ") + e.what());
  }
  handle.shutdown.emplace(std::move(sender));
  return handle;
}

base::Result<tcp::acceptor> listen_on_loopback(asio::io_context& io, std::string_view who) {
  boost::system::error_code ec;
  tcp::acceptor acceptor(io);
  const tcp::endpoint where(asio::ip::address_v4::loopback(), 0);
  acceptor.open(where.protocol(), ec);
  if (!ec) acceptor.bind(where, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return base::fail(std::string(who) + " cannot listen on 127.0.0.1: " + ec.message());
  (void)acceptor.local_endpoint(ec);
  if (ec) return base::fail(std::string(who) + " has no local port: " + ec.message());
  acceptor.non_blocking(true, ec);
  if (ec) return base::fail(std::string(who) + " socket cannot be set up: " + ec.message());
  return acceptor;
}

void stop_proxy(ProxyHandle& handle) {
  if (auto sender = std::exchange(handle.shutdown, std::nullopt)) sender->send();
  if (auto thread = std::exchange(handle.thread, std::nullopt))
    if (thread->joinable()) thread->join();
}

}  // namespace proxy
