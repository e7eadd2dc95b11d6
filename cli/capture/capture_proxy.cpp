#include "cli/capture/capture_proxy.h"

#include <malloc.h>
#include <pthread.h>

#include <exception>
#include <future>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "cli/capture/capture.h"
#include "cli/capture/proxy_internal.h"
#include "cli/proxy/workers.h"

namespace capture {
namespace {

void name_thread() { pthread_setname_np(pthread_self(), "morvenet-captur"); }

// Closes the openings whose part has run out, each when it is due: running while any
// opening is registered, on the accept loop's context.
class OpeningTimer {
 public:
  OpeningTimer(asio::io_context& io, CaptureState& state) : timer_(io), state_(state) {}
  // After an opening was registered. A new opening is due after every other one, so a
  // running timer already wakes in time for it.
  void arm() {
    if (armed_ || stopped_) return;
    armed_ = true;
    wait(kOpeningPartMs);
  }
  void stop() {
    stopped_ = true;
    timer_.cancel();
  }

 private:
  void wait(std::int64_t ms) {
    timer_.expires_after(std::chrono::milliseconds(ms));
    timer_.async_wait([this](const boost::system::error_code& ec) {
      armed_ = false;
      if (ec || stopped_) return;
      if (const auto next = state_.openings.expire(state_.clock->monotonic_ms())) {
        armed_ = true;
        wait(*next);
      }
    });
  }

  asio::steady_timer timer_;
  CaptureState& state_;
  bool armed_ = false;
  bool stopped_ = false;
};

// Destroyed from the last member up: the timer before the context it waits in, both
// before the workers, whose contexts hold the tasks.
struct Runtime {
  proxy::Workers workers{2};
  asio::io_context accept_io{1};
  std::optional<tcp::acceptor> acceptor;
  std::optional<OpeningTimer> opening_timer;
};

// Gives the slot of one connection in progress back, and ends its opening, when its task
// ends. The last one to end gives the process's free heap pages back to the system, where
// the allocator would keep them for the next connections.
struct InProgress {
  std::shared_ptr<CaptureState> state;
  std::uint64_t opening;
  InProgress(std::shared_ptr<CaptureState> s, std::uint64_t o) : state(std::move(s)), opening(o) {}
  InProgress(const InProgress&) = delete;
  ~InProgress() {
    state->openings.remove(opening);
    if (state->in_progress.fetch_sub(1) == 1) (void)::malloc_trim(0);
  }
};

asio::awaitable<void> run_connection(Socket socket, std::shared_ptr<CaptureState> state, std::uint64_t opening) {
  InProgress held{state, opening};
  co_await handle_connection(std::move(socket), std::move(state), opening);
}

asio::awaitable<void> accept_loop(tcp::acceptor& acceptor, std::shared_ptr<CaptureState> state,
                                  proxy::ShutdownReceiver& receiver, proxy::Workers& workers, OpeningTimer& timer) {
  asio::steady_timer pause(acceptor.get_executor());
  while (!receiver.fired()) {
    auto [ec, socket] =
        co_await acceptor.async_accept(workers.next().get_executor(), asio::as_tuple(asio::use_awaitable));
    if (receiver.fired()) break;
    if (ec) {
      pause.expires_after(proxy::kAcceptPause);
      co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
      continue;
    }
    // With every slot taken, the oldest connection still in its opening gives its slot
    // to this one (it ends as soon as its worker runs it); only when none is, this one is
    // closed.
    if (state->in_progress.fetch_add(1) >= state->limits.in_progress && !state->openings.shed_oldest()) {
      state->in_progress.fetch_sub(1);
      boost::system::error_code ignored;
      socket.close(ignored);
      continue;
    }
    auto executor = socket.get_executor();
    const std::uint64_t opening = state->openings.open(state->clock->monotonic_ms());
    timer.arm();
    asio::co_spawn(executor, run_connection(std::move(socket), state, opening), asio::detached);
  }
  timer.stop();
}

void capture_thread_main(std::unique_ptr<Runtime> runtime, std::shared_ptr<CaptureState> state,
                         proxy::ShutdownReceiver receiver) {
  name_thread();
  const std::size_t started = runtime->workers.start("morvenet-captur");
  tcp::acceptor& acceptor = *runtime->acceptor;
  OpeningTimer& timer = runtime->opening_timer.emplace(runtime->accept_io, *state);
  receiver.on_fire([&runtime] {
    asio::post(runtime->accept_io, [&runtime] {
      boost::system::error_code ignored;
      runtime->acceptor->close(ignored);
    });
  });
  if (started > 0) {
    asio::co_spawn(runtime->accept_io, accept_loop(acceptor, state, receiver, runtime->workers, timer),
                   asio::detached);
    try {
      runtime->accept_io.run();
    } catch (...) {
    }
  }
  receiver.on_fire(nullptr);
  boost::system::error_code ignored;
  acceptor.close(ignored);
  // No grace period: the run has ended. Every task stops where it is; the workers return
  // after the handler they are in.
  runtime->workers.stop_and_join();
  // Destroying the contexts here destroys the suspended coroutines, whose response
  // bodies finish their exchanges into the log before the thread ends.
  runtime.reset();
}

}  // namespace

CaptureProxy::~CaptureProxy() { stop_capture_proxy(*this); }

base::Result<CaptureProxy> start_capture_proxy(CaptureOptions options) {
  auto ca = cert::make_capture_ca();
  if (!ca) return std::unexpected(ca.error());
  auto upstream = proxy::upstream_tls_config();
  if (!upstream) return std::unexpected(upstream.error());

  auto runtime = std::make_unique<Runtime>();
  auto acceptor = proxy::listen_on_loopback(runtime->accept_io, "the capture proxy");
  if (!acceptor) return std::unexpected(acceptor.error());
  const auto local = acceptor->local_endpoint();
  runtime->acceptor.emplace(std::move(*acceptor));

  auto state = std::make_shared<CaptureState>();
  state->ca = std::move(*ca);
  state->upstream = *upstream;
  state->limits = options.limits;
  state->clock = options.clock;
  state->log = std::make_shared<CaptureLog>(options.limits);

  auto [sender, receiver] = proxy::new_shutdown_signal();
  CaptureProxy handle;
  handle.port = local.port();
  handle.state = state;
  try {
    handle.thread.emplace(capture_thread_main, std::move(runtime), state, std::move(receiver));
  } catch (const std::exception& e) {
    return base::fail(std::string("the capture proxy thread cannot start: ") + e.what());
  }
  handle.shutdown.emplace(std::move(sender));
  return handle;
}

void stop_capture_proxy(CaptureProxy& proxy) {
  if (auto sender = std::exchange(proxy.shutdown, std::nullopt)) sender->send();
  if (auto thread = std::exchange(proxy.thread, std::nullopt)) join_thread(*thread);
}

CaptureShape stop_and_collect(CaptureProxy proxy, std::string_view probe, std::string_view system,
                              std::string_view date) {
  stop_capture_proxy(proxy);
  auto [connections, count] = proxy.state->log->take();
  CaptureShape doc = new_document(probe, system, date);
  for (auto& c : connections) doc.connections.push_back(std::move(c));
  return doc;
}

}  // namespace capture
