// The OTLP receiver's supervisor and listener: whether the loopback listener runs and on
// which port, its start, stop and restart, its health probe, its failures reported as
// collector errors, and every 30 s the hourly usage sums turned into `ai.usage.hourly`
// events and saved to `otlp-hourly.json` in the state folder.
//
// Threads: the supervisor (`run_receiver`), one "otlp-accept" thread per running listener
// (`accept_loop`) and one "otlp-conn" thread per accepted connection, at most 16 at once.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "app/observe/otlp/shared.h"
#include "app/agent/services/services.h"
#include "platform/error.h"
#include "platform/unique_fd.h"

namespace otlp {

inline constexpr std::int64_t kCycleMs = 5000;
inline constexpr std::int64_t kFlushMs = 30'000;

inline constexpr std::string_view kBindFailed = "otlp_bind_failed";
inline constexpr std::string_view kReceiverDown = "otlp_receiver_down";
inline constexpr std::string_view kReceiverUnreachable = "otlp_receiver_unreachable";

// Binds a listening socket at the port.
using BindOperation = std::function<platform::Result<platform::UniqueFd>(std::uint16_t port)>;
// True when a connection to 127.0.0.1 at the port opens within the time-out (ms).
using ProbeOperation = std::function<bool(std::uint16_t port, int timeout_ms)>;

// Listens on 127.0.0.1 at the port (backlog 128). SO_REUSEADDR is set so that a restart
// on the same port is not refused while connections of the previous listener linger in
// TIME_WAIT; a port another socket listens on is still refused.
platform::Result<platform::UniqueFd> loopback_bind(std::uint16_t port);

// Opens and at once closes a connection to 127.0.0.1 at the port.
bool loopback_probe(std::uint16_t port, int timeout_ms);

struct ReceiverReport {
  std::string_view code;
  std::string detail;
};

struct ListenerHandle {
  std::shared_ptr<ReceiverShared> shared;
  std::thread accept_thread;
};

// The supervisor's record of its listener (the supervisor's alone).
struct ReceiverSlot {
  BindOperation bind = loopback_bind;
  std::optional<ListenerHandle> running;
  std::uint16_t running_port = 0;  // as requested
  std::uint32_t failed_probes = 0;
  bool latched = false;  // while set, further reports are dropped
};

// Starts a listener on 127.0.0.1:port with the hourly state; returns the report the
// supervisor must deliver now (the pending one, or a bind failure), or none.
std::optional<ReceiverReport> bind_listener(ReceiverSlot& slot, std::uint16_t port, rdl::hourly::HourlyState hourly,
                                            std::optional<ReceiverReport> pending,
                                            std::shared_ptr<const Ports> ports);

// Body of "otlp-accept": accepts until the shared stop flag is set, waiting in poll on the
// listening socket and the shared wake (no time slices).
void accept_loop(platform::UniqueFd listener, std::shared_ptr<ReceiverShared> shared);

// Sets the stop flag, signals the wake and waits for the accept thread, then for the
// connections in flight (at most `io_timeout_ms`): requests still being read end at once,
// answered ones finish being mapped and emitted.
void stop_listener(ListenerHandle handle);

class Supervisor {
 public:
  struct Options {
    BindOperation bind = loopback_bind;
    ProbeOperation probe = loopback_probe;
  };
  explicit Supervisor(std::shared_ptr<const Ports> ports);
  Supervisor(std::shared_ptr<const Ports> ports, Options options);
  ~Supervisor();
  Supervisor(const Supervisor&) = delete;
  Supervisor& operator=(const Supervisor&) = delete;

  // One cycle: gate, start/stop/restart, health check, hourly work, reports.
  void cycle();
  // Cycles at once and then after every 5 s sleep until `env.stop`; then stops the
  // listener. A standing change (`services::standing::changed()`) ends the sleep early.
  void run(const services::ThreadEnv& env);
  // Stops a running listener (its unsaved sums are dropped).
  void stop();

  // --- for tests ---
  std::shared_ptr<ReceiverShared> shared() const;
  std::optional<std::uint16_t> running_port() const;

 private:
  void deliver(std::optional<ReceiverReport> report);
  void start(std::uint16_t port);
  void health_check();
  void hourly_flush();
  std::optional<std::filesystem::path> hourly_path() const;

  std::shared_ptr<const Ports> ports_;
  ProbeOperation probe_;
  ReceiverSlot slot_;
  std::int64_t hourly_timer_mono_ms_;
};

// The supervisor thread's body with the agent's neighbours and the device's AI-tool
// accounts from `load_ai_accounts`. Only the first call of the process runs; it returns
// when `env.stop` is requested.
void run_receiver(const services::ThreadEnv& env, AccountsLoader load_ai_accounts);

}  // namespace otlp
