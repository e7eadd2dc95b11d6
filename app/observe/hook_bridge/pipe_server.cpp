#include "app/observe/hook_bridge/pipe_server.h"

#include <poll.h>
#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "core/logging/logging.h"
#include "core/rdl/events/hook_wire.h"
#include "platform/pipe.h"
#include "platform/unique_fd.h"
#include "platform/wake_fd.h"

namespace hook_bridge {
namespace {

using SteadyClock = std::chrono::steady_clock;

void name_thread(const std::string& name) { pthread_setname_np(pthread_self(), name.substr(0, 15).c_str()); }

// Each instance thread tells the starter once that it is about to wait for clients; the
// starter also learns when no thread is left that could still tell it.
struct Readiness {
  std::mutex mu;
  std::condition_variable cv;
  std::size_t signalled = 0;
  std::size_t senders = 1;  // the "hook-bridge" thread's own, until it has started the instances

  void add_sender() {
    std::lock_guard lock(mu);
    ++senders;
  }
  void drop_sender(bool signal) {
    std::lock_guard lock(mu);
    if (signal) ++signalled;
    --senders;
    cv.notify_all();
  }
  // Waits until `want` signals came, no sender is left, or the time is up.
  std::size_t wait(std::size_t want, std::chrono::milliseconds within) {
    std::unique_lock lock(mu);
    cv.wait_for(lock, within, [&] { return signalled >= want || senders == 0; });
    return signalled;
  }
};

timespec to_timespec(SteadyClock::duration d) {
  if (d < SteadyClock::duration::zero()) d = SteadyClock::duration::zero();
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(d);
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(d - secs);
  return {static_cast<time_t>(secs.count()), static_cast<long>(nanos.count())};
}

}  // namespace

struct HookPipeServer::Shared {
  platform::UniqueFd listener;
  // Signalled with the stop flag: ends the instance threads' waits for clients.
  platform::WakeFd wake;
  platform::pipe::SidBytes agent_user;
  FrameSink handler;
  BridgeStats* stats = nullptr;
  std::atomic<bool> stop{false};
  std::atomic<bool> ended{false};
  std::atomic<bool> faulted{false};
  Readiness ready;

  Shared(platform::UniqueFd fd, platform::WakeFd w, platform::pipe::SidBytes user)
      : listener(std::move(fd)), wake(std::move(w)), agent_user(user) {}

  void request_stop() {
    stop.store(true);
    wake.signal();
  }
};

namespace {

using Shared = HookPipeServer::Shared;

void serve_client(Shared& s, platform::pipe::AcceptedClient client) {
  const auto deadline = SteadyClock::now() + kFrameReadDeadline;
  if (!(client.peer.user == s.agent_user)) {
    s.stats->refused.fetch_add(1);
    return;  // closed without reading
  }
  FrameLineRead read = read_frame_line(client.fd.get(), kFrameReadLimit, deadline);
  if (read.kind != FrameLineKind::line && read.kind != FrameLineKind::full) return;
  auto frame = hook_wire::parse_frame(read.bytes);
  if (!frame) {
    s.stats->malformed.fetch_add(1);
    return;
  }
  s.handler(*frame, false);
}

// One instance thread: waits for a client (or the stop), serves it, closes it, until the
// stop flag is seen.
void serve_instance(Shared& s) {
  bool signalled = false;
  while (!s.stop.load()) {
    if (!signalled) {
      signalled = true;
      s.ready.drop_sender(true);
    }
    auto accepted = platform::pipe::accept_client(s.listener.get(), s.wake);
    if (!accepted) {
      std::this_thread::sleep_for(kConnectErrorPause);
      continue;
    }
    if (!*accepted) continue;
    serve_client(s, std::move(**accepted));
  }
  if (!signalled) s.ready.drop_sender(false);
}

// The "hook-bridge" thread: starts the instance threads, waits for all of them, then
// closes the listening socket.
void serve_pipes(std::shared_ptr<Shared> s) {
  name_thread("hook-bridge");
  std::vector<std::thread> threads;
  for (std::size_t n = 0; n < kInstances; ++n) {
    s->ready.add_sender();
    try {
      threads.emplace_back([s, n] {
        name_thread("hook-pipe-" + std::to_string(n));
        try {
          serve_instance(*s);
        } catch (...) {
          // A fault ends the whole server; the supervisor starts a new one.
          s->faulted.store(true);
          s->request_stop();
        }
      });
    } catch (...) {
      s->ready.drop_sender(false);
      s->request_stop();
      break;
    }
  }
  s->ready.drop_sender(false);
  for (auto& t : threads) t.join();
  if (s->faulted.load()) logging::warn(kLogTarget, "hook bridge: a pipe thread failed; the server ended");
  s->listener.reset();
  s->ended.store(true);
}

}  // namespace

HookPipeServer::~HookPipeServer() {
  if (thread_.joinable()) stop_pipe_server(*this);
}

bool HookPipeServer::ended() const { return !shared_ || shared_->ended.load(); }

base::Result<HookPipeServer> start_pipe_server(FrameSink handler, PipeServerOptions options) {
  auto path = options.path ? options.path() : platform::pipe::hook_pipe_path();
  if (!path) return std::unexpected<base::Error>(path.error());
  platform::pipe::SidBytes user = platform::local_system_sid();
  if (options.agent_user) {
    user = *options.agent_user;
  } else {
    auto sid = platform::windows::util::current_user_sid();
    if (!sid) return std::unexpected<base::Error>(sid.error());
    user = *sid;
  }
  auto wake = platform::WakeFd::create();
  if (!wake) return std::unexpected<base::Error>(wake.error());
  auto listener = platform::pipe::listen_hook_socket(*path, kBacklog);
  if (!listener) return std::unexpected<base::Error>(listener.error());

  auto shared = std::make_shared<Shared>(std::move(*listener), std::move(*wake), user);
  shared->handler = std::move(handler);
  shared->stats = options.stats ? options.stats : &bridge_stats();

  HookPipeServer server;
  server.path_ = *path;
  try {
    server.thread_ = std::thread(serve_pipes, shared);
  } catch (const std::exception& e) {
    return base::fail(std::string("the hook-bridge thread could not start: ") + e.what());
  }
  server.shared_ = shared;
  server.ready_ = shared->ready.wait(kInstances, kReadyWait);
  return server;
}

void stop_pipe_server(HookPipeServer& server) {
  if (server.shared_) server.shared_->request_stop();
  if (server.thread_.joinable()) server.thread_.join();
}

FrameLineRead read_frame_line(int fd, std::size_t limit, SteadyClock::time_point deadline) {
  FrameLineRead out;
  char scratch[4096];
  for (;;) {
    if (out.bytes.size() >= limit) {
      out.kind = FrameLineKind::full;
      return out;
    }
    const auto left = deadline - SteadyClock::now();
    if (left <= SteadyClock::duration::zero()) return {FrameLineKind::timed_out, {}};
    pollfd p{fd, POLLIN, 0};
    const timespec ts = to_timespec(left);
    const int r = ::ppoll(&p, 1, &ts, nullptr);
    if (r < 0) {
      if (errno == EINTR) continue;
      return {FrameLineKind::failed, {}};
    }
    if (r == 0) return {FrameLineKind::timed_out, {}};
    const std::size_t want = std::min(limit - out.bytes.size(), sizeof scratch);
    const ssize_t n = ::read(fd, scratch, want);
    if (n == 0) return {FrameLineKind::client_gone, {}};
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      if (errno == ECONNRESET || errno == EPIPE) return {FrameLineKind::client_gone, {}};
      return {FrameLineKind::failed, {}};
    }
    const std::size_t old = out.bytes.size();
    out.bytes.append(scratch, static_cast<std::size_t>(n));
    const auto lf = out.bytes.find('\n', old);
    if (lf != std::string::npos) {
      out.bytes.resize(lf + 1);
      out.kind = FrameLineKind::line;
      return out;
    }
  }
}

}  // namespace hook_bridge
