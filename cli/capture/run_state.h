// The state one capture run shares between its main thread and the proxy's tasks: the
// run's CA, the upstream TLS client configuration, the leaf cache and the log of what
// was intercepted.
//
// The log holds at most 2,000 connections and 2,000 exchanges in all, the first that
// finished; once it holds 2,000 exchanges, a new exchange is forwarded without being
// recorded. The leaf cache holds at most 256 server configurations (host in lower case,
// HTTP/2 or not), never evicted. Each lock is held for one look-up, one insertion or one
// append, never across a network wait, and no two of them are ever held together.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/result.h"
#include "cli/capture/openings.h"
#include "cli/capture_shape/document.h"
#include "cli/cert/cert.h"
#include "cli/proxy/tls.h"

namespace capture {

using capture_shape::CaptureShape;
using capture_shape::ConnectionOutcome;
using capture_shape::ConnectionShape;
using capture_shape::ExchangeShape;

// The bounds of one run. Only tests lower them.
struct Limits {
  std::size_t connections = 2000;  // ConnectionShape entries in the log
  std::size_t exchanges = 2000;    // ExchangeShape entries in the log, all connections together
  std::size_t leaves = 256;        // cached leaf configurations
  std::size_t in_progress = 256;   // client connections being handled at once
};

class CaptureLog {
 public:
  explicit CaptureLog(const Limits& limits)
      : exchanges_full_(limits.exchanges == 0),
        connection_limit_(limits.connections),
        exchange_limit_(limits.exchanges) {}

  // Appends a connection while fewer than the limit are held: (true, its index); else
  // (false, the count).
  std::pair<bool, std::size_t> add_connection(ConnectionShape shape);
  // Appends an exchange to connection `index`; dropped when the run already holds the
  // most exchanges or the index names no connection.
  void add_exchange(std::size_t index, ExchangeShape exchange);
  // The run holds the most exchanges: every later one would be dropped, so none is
  // recorded (no copy of its bodies, no shapes).
  bool exchanges_full() const { return exchanges_full_.load(std::memory_order_relaxed); }
  // Takes both fields out at once, leaving the log empty.
  std::pair<std::vector<ConnectionShape>, std::size_t> take();

 private:
  std::mutex mu_;
  std::vector<ConnectionShape> connections_;
  std::size_t exchange_count_ = 0;
  std::atomic<bool> exchanges_full_{false};
  std::size_t connection_limit_;
  std::size_t exchange_limit_;
};

struct LeafKey {
  std::string host;  // ASCII lower case
  bool http2 = false;
  friend bool operator==(const LeafKey&, const LeafKey&) = default;
};

// Hashes with a key drawn once per process, so that hosts an agent names cannot be
// chosen to collide.
struct LeafKeyHash {
  std::size_t operator()(const LeafKey& key) const;
};

struct CaptureState {
  cert::CaptureCa ca;
  proxy::TlsContext upstream;  // base client configuration; its ALPN list is set per connection
  Limits limits;
  std::shared_ptr<CaptureLog> log;
  const base::Clock* clock = &base::system_clock();
  std::atomic<std::size_t> in_progress{0};
  // The connections among them still in their opening, which a new one may take the place of.
  Openings openings;
  // Counts the leaves issued, for tests of the cache.
  std::atomic<std::size_t> leaves_issued{0};

  std::mutex leaf_mu;
  std::unordered_map<LeafKey, proxy::TlsContext, LeafKeyHash> leaves;
};

// The name an ALPN id is recorded as: "h2", "h3", "http/1.0" and "http/1.1" as they are,
// every other id "other".
std::string alpn_name(std::string_view id);

// What the upstream is offered: "h2" and "http/1.1" as far as the client offered them, in
// its order, each once; "http/1.1" alone when it offered neither.
std::vector<std::string> upstream_alpn_offer(const std::vector<std::string>& client_ids);

// The entry of one decided connection. The target is kept in lower case when it is a
// plain host name or a bracketed address with a port of 1 to 65535, at most 260 bytes;
// otherwise it is the literal "{target}".
ConnectionShape new_connection_shape(std::string_view target, const std::vector<std::string>& client_ids,
                                     const std::optional<std::string>& selected,
                                     const std::optional<std::string>& upstream, ConnectionOutcome outcome);

// The server configuration presenting a leaf for `host` (lower-cased here) that offers
// "h2" alone when `http2`, else "http/1.1" alone; cached while the cache has room.
base::Result<proxy::TlsContext> leaf_for_host(CaptureState& state, std::string_view host, bool http2);

// The document before its connections: the agent version found in the probe text, the
// system text and the date when they have their forms, else "unknown".
CaptureShape new_document(std::string_view probe, std::string_view system, std::string_view date);

// The first dotted version in `probe` (digit groups joined by single dots, at most 32
// bytes), or none.
std::optional<std::string> find_version(std::string_view probe);

}  // namespace capture
