// What the OTLP receiver's supervisor, accept thread and connection threads share, and the
// neighbours they call (session, event pipeline, state folder, accounts, peer checks),
// reached through `Ports` so that tests replace each one.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "core/rdl/event.h"
#include "core/rdl/hourly/hourly.h"
#include "core/rdl/mapping/operations.h"
#include "platform/wake_fd.h"

namespace otlp {

inline constexpr std::string_view kLogTarget = "tarvik_desktop_lib::otlp";
inline constexpr std::string_view kSource = "otel.receiver";
inline constexpr std::string_view kHourlyFile = "otlp-hourly.json";
inline constexpr std::uint64_t kMaxConnections = 16;
inline constexpr std::int64_t kAccountsMaxAgeMs = 60'000;

// An AI-tool account seen on the device.
struct AccountRow {
  std::string tool_slug;
  std::optional<std::string> email;
};

// The process behind the client end of a loopback connection.
struct PeerIdentity {
  std::optional<std::filesystem::path> image;  // none when the process or its image is unknown
  std::uint32_t pid = 0;                       // 0 when not found
  std::optional<std::uint32_t> uid;            // the connection's user; none when unknown
};

struct Ports {
  // --- session ---
  std::function<bool()> is_enrolled;
  std::function<std::pair<bool, std::uint16_t>()> otlp_port;  // (valid, port)
  std::function<std::optional<std::string>()> device_id;
  // --- event pipeline ---
  std::function<bool(std::string_view source)> source_enabled;
  std::function<bool(const rdl::RdlEvent&)> policy_admits_event;
  std::function<void(rdl::RdlEvent)> emit;
  std::function<void(std::string_view code, std::string_view detail)> report_collector_error;
  std::function<void(std::string_view name, std::uint64_t count)> count_collector_anomaly;
  // --- files ---
  std::function<std::optional<std::filesystem::path>()> state_dir;
  // The salt of account keys in the hourly sums; empty when unknown.
  std::function<std::string()> device_salt;
  // --- accounts and peers ---
  // The AI-tool accounts of the device (blocking); none counts as an empty list.
  std::function<std::optional<std::vector<AccountRow>>()> load_ai_accounts;
  // The peer at `peer_address` (IPv4, host order) and `client_port`, connected to the
  // listener at `server_port`.
  std::function<PeerIdentity(std::uint32_t peer_address, std::uint16_t client_port, std::uint16_t server_port)>
      peer_identity;
  // The user holding the client end of the connection from `peer_address` (IPv4, host
  // order) and `client_port` to the listener at `server_port`; none when unknown. Asked
  // once per accepted connection: the agent's own user keeps a share of the listener's
  // connections. When unset, every connection counts as one of the agent's own user.
  std::function<std::optional<std::uint32_t>(std::uint32_t peer_address, std::uint16_t client_port,
                                             std::uint16_t server_port)>
      peer_uid;
  // True when the peer's image is a build of the tool.
  std::function<bool(const PeerIdentity&, std::string_view tool_slug)> peer_is_tool_build;
  // The agent's own user: records of a connection owned by any other user are dropped.
  std::uint32_t own_uid = 0;
  // --- timing ---
  // Wall clock of the records and flushes, monotonic clock of the accounts cache and the
  // hourly timer; must outlive every thread of the receiver.
  const base::Clock* clock = nullptr;
  // A request (head and body) must have arrived this long after its first byte; each
  // answer has as long to be written. A stop waits as long for the requests in flight.
  int io_timeout_ms = 10'000;
  // A request's head must have arrived this long after its first byte (when shorter than
  // io_timeout_ms): a connection that trickles its head holds its slot no longer.
  int head_timeout_ms = 2'000;
  // A new connection is closed when its first byte has not come this long after the
  // accept; a kept-alive one when its next request has not begun this long after its
  // last answer.
  int first_byte_timeout_ms = 2'000;
  int keep_alive_idle_ms = 30'000;
  int probe_timeout_ms = 500;
};

// Answers the AI-tool accounts of the device (blocking); none counts as an empty list.
using AccountsLoader = std::function<std::optional<std::vector<AccountRow>>()>;

// The agent's neighbours, on `clock`, with the accounts from `load_ai_accounts` (the
// program's account scan; an empty loader knows no accounts).
std::shared_ptr<const Ports> default_ports(const base::Clock& clock, AccountsLoader load_ai_accounts);

// The state of one listener, shared by the supervisor, the accept thread and every
// connection thread; connection threads may outlive a stopped listener.
struct ReceiverShared {
  ReceiverShared(std::shared_ptr<const Ports> ports, rdl::hourly::HourlyState hourly, std::uint16_t port);

  std::shared_ptr<const Ports> ports;

  std::mutex accounts_mu;
  std::int64_t accounts_loaded_mono_ms = 0;  // set 61 s back at creation
  std::vector<AccountRow> accounts;

  // Requests begun (their first byte arrived) and not yet done: refused, or answered and
  // their records mapped and routed.
  std::atomic<std::uint64_t> in_flight{0};

  std::mutex mapping_mu;
  rdl::mapping::MappingState mapping;

  std::mutex hourly_mu;
  rdl::hourly::HourlyState hourly;
  bool hourly_poisoned = false;  // an update of the sums was interrupted by an exception

  const std::uint16_t port;  // the port the socket is really bound to
  std::atomic<bool> stop{false};
  std::atomic<bool> accept_ended{false};
  // Signalled with the stop: ends the accept loop's wait and the connections' reads at
  // once. A listener is started only when it could be made.
  platform::Result<platform::WakeFd> wake;

  // Sets the stop flag and signals the wake.
  void request_stop();
  // Takes a request out of the in-flight count once it is done.
  void connection_done();
  // Waits at most `max_ms` until no request is in flight; true when none is.
  bool wait_connections_done(std::int64_t max_ms);

 private:
  std::mutex done_mu_;
  std::condition_variable done_cv_;
};

// The wall clock of the ports in ms, 0 before 1970.
std::int64_t wall_now_ms(const Ports& ports);

}  // namespace otlp
