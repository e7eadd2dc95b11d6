#include "app/observe/otlp/receiver.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <system_error>

#include "app/observe/otlp/connection.h"
#include "app/observe/otlp/http.h"
#include "app/observe/otlp/serve.h"
#include "app/agent/services/standing.h"
#include "core/logging/logging.h"
#include "core/rdl/redact/hosts/hosts.h"
#include "platform/atomic_write.h"
#include "platform/read_file.h"
#include "platform/wake_fd.h"

namespace otlp {
namespace {

constexpr std::size_t kMaxHourlyFileBytes = 64u << 20;

void name_this_thread(const char* name) { (void)::pthread_setname_np(::pthread_self(), name); }

std::string addr_text(std::uint16_t port) { return "127.0.0.1:" + std::to_string(port); }


// The report of the failure path: the pending one, else a bind failure; delivered only
// while the latch is clear.
std::optional<ReceiverReport> latch(ReceiverSlot& slot, std::optional<ReceiverReport> report) {
  if (!report) return std::nullopt;
  if (slot.latched) return std::nullopt;
  slot.latched = true;
  return report;
}

}  // namespace

platform::Result<platform::UniqueFd> loopback_bind(std::uint16_t port) {
  platform::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return platform::last_os_error();
  const int one = 1;
  if (::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0) return platform::last_os_error();
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) return platform::last_os_error();
  if (::listen(fd.get(), 128) != 0) return platform::last_os_error();
  return fd;
}

bool loopback_probe(std::uint16_t port, int timeout_ms) {
  platform::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) return true;
  if (errno != EINPROGRESS) return false;
  pollfd p{fd.get(), POLLOUT, 0};
  int r;
  do r = ::poll(&p, 1, timeout_ms);
  while (r < 0 && errno == EINTR);
  if (r <= 0) return false;
  int err = 0;
  socklen_t len = sizeof err;
  if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &err, &len) != 0) return false;
  return err == 0;
}

std::optional<ReceiverReport> bind_listener(ReceiverSlot& slot, std::uint16_t port, rdl::hourly::HourlyState hourly,
                                            std::optional<ReceiverReport> pending,
                                            std::shared_ptr<const Ports> ports) {
  auto failure = [&](const std::string& error) {
    // The hourly state handed in is dropped with this frame.
    if (!pending) pending = ReceiverReport{kBindFailed, addr_text(port) + ": " + error};
    return latch(slot, std::move(pending));
  };

  auto sock = slot.bind(port);
  if (!sock) return failure(sock.error().message);
  sockaddr_in bound{};
  socklen_t len = sizeof bound;
  if (::getsockname(sock->get(), reinterpret_cast<sockaddr*>(&bound), &len) != 0)
    return failure(platform::last_os_error().error().message);
  const int flags = ::fcntl(sock->get(), F_GETFL);
  if (flags < 0 || ::fcntl(sock->get(), F_SETFL, flags | O_NONBLOCK) != 0)
    return failure(platform::last_os_error().error().message);

  auto shared = std::make_shared<ReceiverShared>(std::move(ports), std::move(hourly), ntohs(bound.sin_port));
  if (!shared->wake) return failure(shared->wake.error().message);
  std::thread accept_thread;
  try {
    accept_thread = std::thread(accept_loop, std::move(*sock), shared);
  } catch (const std::system_error& e) {
    return failure(e.what());
  }

  if (slot.running) stop_listener(std::move(*slot.running));
  slot.running = ListenerHandle{std::move(shared), std::move(accept_thread)};
  slot.running_port = port;
  slot.failed_probes = 0;
  return latch(slot, std::move(pending));
}

void accept_loop(platform::UniqueFd listener, std::shared_ptr<ReceiverShared> shared) {
  name_this_thread("otlp-accept");
  struct EndMark {
    ReceiverShared& s;
    ~EndMark() { s.accept_ended.store(true); }
  } end_mark{*shared};
  try {
    serve_connections(std::move(listener), shared);
  } catch (...) {
  }
}

void stop_listener(ListenerHandle handle) {
  handle.shared->request_stop();
  if (handle.accept_thread.joinable()) handle.accept_thread.join();
  // Requests still arriving end at once with the wake; whole ones are still answered, and
  // what has been answered is still mapped and emitted: the stop waits for it (at most a
  // request's deadline).
  (void)handle.shared->wait_connections_done(handle.shared->ports->io_timeout_ms);
}

Supervisor::Supervisor(std::shared_ptr<const Ports> ports) : Supervisor(std::move(ports), Options{}) {}

Supervisor::Supervisor(std::shared_ptr<const Ports> ports, Options options)
    : ports_(std::move(ports)), probe_(std::move(options.probe)) {
  slot_.bind = std::move(options.bind);
  hourly_timer_mono_ms_ = ports_->clock->monotonic_ms();
}

Supervisor::~Supervisor() { stop(); }

void Supervisor::stop() {
  if (!slot_.running) return;
  stop_listener(std::move(*slot_.running));
  slot_.running.reset();
}

std::shared_ptr<ReceiverShared> Supervisor::shared() const {
  return slot_.running ? slot_.running->shared : nullptr;
}

std::optional<std::uint16_t> Supervisor::running_port() const {
  if (!slot_.running) return std::nullopt;
  return slot_.running_port;
}

std::optional<std::filesystem::path> Supervisor::hourly_path() const {
  auto dir = ports_->state_dir ? ports_->state_dir() : std::nullopt;
  if (!dir) return std::nullopt;
  return *dir / kHourlyFile;
}

void Supervisor::deliver(std::optional<ReceiverReport> report) {
  if (!report) return;
  if (logging::enabled(logging::Level::Warn, kLogTarget))
    logging::warn(kLogTarget, "otlp receiver: " + std::string(report->code) + " (" + report->detail + ")");
  ports_->report_collector_error(report->code, report->detail);
}

void Supervisor::start(std::uint16_t port) {
  rdl::hourly::HourlyState state;
  if (auto path = hourly_path())
    if (auto text = platform::read_file_bounded(*path, kMaxHourlyFileBytes, platform::Follow::no_links)) state = rdl::hourly::state_from_json(*text);
  deliver(bind_listener(slot_, port, std::move(state), std::nullopt, ports_));
}

void Supervisor::health_check() {
  ReceiverShared& sh = *slot_.running->shared;
  std::optional<ReceiverReport> pending;
  if (sh.accept_ended.load()) {
    pending = ReceiverReport{kReceiverDown, "the listener thread on " + addr_text(sh.port) + " ended"};
  } else if (probe_(sh.port, ports_->probe_timeout_ms)) {
    slot_.failed_probes = 0;
    slot_.latched = false;
    return;
  } else if (++slot_.failed_probes < 2) {
    return;
  } else {
    pending = ReceiverReport{kReceiverUnreachable, addr_text(sh.port) + " does not accept connections"};
  }

  // Restart on the same port, carrying the sums over. They are taken once the old
  // listener's connections are done, so that no request they were still counting is lost.
  ListenerHandle old = std::move(*slot_.running);
  slot_.running.reset();
  std::shared_ptr<ReceiverShared> old_shared = old.shared;
  stop_listener(std::move(old));
  std::string text;
  {
    std::lock_guard lock(old_shared->hourly_mu);
    if (!old_shared->hourly_poisoned) text = rdl::hourly::state_to_json(old_shared->hourly);
  }
  old_shared.reset();
  deliver(bind_listener(slot_, slot_.running_port, rdl::hourly::state_from_json(text), std::move(pending), ports_));
}

void Supervisor::hourly_flush() {
  ReceiverShared& sh = *slot_.running->shared;
  const std::int64_t now = wall_now_ms(*ports_);
  std::vector<std::pair<rdl::RdlEvent, std::optional<std::string>>> flushed;
  {
    std::lock_guard lock(sh.hourly_mu);
    rdl::hourly::prune(sh.hourly, now);
    flushed = rdl::hourly::flush_buckets(sh.hourly, now);
  }
  for (auto& [event, hint] : flushed) {
    if (hint) event.account_email_domain = rdl::normalize_host_name(*hint);
    event.source_ref = base::Json{{"aggregated_from", "otel"}};
    ports_->emit(std::move(event));
  }
  if (flushed.empty()) return;
  std::string text;
  {
    std::lock_guard lock(sh.hourly_mu);
    text = rdl::hourly::state_to_json(sh.hourly);
  }
  auto path = hourly_path();
  if (path && !text.empty()) (void)atomic_json::write_file_atomically(*path, text);
}

void Supervisor::cycle() {
  // 1. Gate and port.
  const bool enrolled = ports_->is_enrolled();
  std::optional<std::uint16_t> port;
  if (enrolled && ports_->source_enabled(kSource)) {
    const auto [valid, p] = ports_->otlp_port();
    if (valid && p >= 1024) port = p;
  }
  // 2., 3. and 4.
  if (slot_.running) {
    if (port && *port == slot_.running_port) {
      health_check();
    } else {
      stop();
      slot_.failed_probes = 0;
      slot_.latched = false;
      if (port) {
        start(*port);
      } else if (!enrolled) {
        if (auto path = hourly_path()) {
          std::error_code ec;
          std::filesystem::remove(*path, ec);
        }
      }
    }
  } else if (port) {
    start(*port);
  }
  // 5. Hourly work.
  const std::int64_t mono = ports_->clock->monotonic_ms();
  if (mono - hourly_timer_mono_ms_ >= kFlushMs) {
    if (slot_.running) hourly_flush();
    hourly_timer_mono_ms_ = mono;
  }
}

void Supervisor::run(const services::ThreadEnv& env) {
  hourly_timer_mono_ms_ = ports_->clock->monotonic_ms();
  // A change of the session or policy ends the sleep, so a listener that is now wanted
  // starts at once rather than at the next period.
  services::standing::Waiter waiter(env.stop);
  while (!env.stop.stop_requested()) {
    cycle();
    if (!waiter.sleep_ms(env.sleeper, kCycleMs)) break;
  }
  stop();
}

void run_receiver(const services::ThreadEnv& env, AccountsLoader load_ai_accounts) {
  static std::atomic<bool> started{false};
  if (started.exchange(true)) return;
  Supervisor supervisor(default_ports(env.clock, std::move(load_ai_accounts)));
  supervisor.run(env);
}

}  // namespace otlp
