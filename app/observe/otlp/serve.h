// How the OTLP listener serves its connections.
//
// The accept thread ("otlp-accept") holds every open connection in one poll set, reads the
// bytes of their requests as they arrive (non-blocking) and frames each request; only a
// whole request takes a worker ("otlp-conn", at most `kMaxWorkers` at once), which reads it
// from memory, checks and decodes it, identifies the peer, and answers. A connection whose
// client lets it persist then goes back to the accept thread for its next request; the
// records go to one mapping thread ("otlp-map"), which maps and routes them after the
// answer. So an idle connection costs a descriptor and a poll entry, a slow one its bytes
// so far, and neither holds what a whole request needs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "app/observe/otlp/shared.h"
#include "platform/unique_fd.h"

namespace otlp {

// Whole requests served at once.
inline constexpr std::size_t kMaxWorkers = kMaxConnections;
// Whole requests waiting for a worker; one more is answered 503 "busy".
inline constexpr std::size_t kMaxWaitingRequests = 64;
// Open connections the listener holds; at this count a new one makes room by closing the
// connection idle the longest, or is answered 503 "busy" when none is idle.
inline constexpr std::size_t kMaxOpenConnections = 256;
// Bytes of requests held over all connections; a read beyond them is answered 503 "busy".
inline constexpr std::size_t kMaxHeldBytes = 64u << 20;
// Answered requests whose records wait to be mapped; a worker waits for room.
inline constexpr std::size_t kMaxMappingQueue = 256;

// Serves the listener's connections until the shared stop: the body of "otlp-accept".
// At the stop, requests still arriving are answered 408 "read", idle connections are
// closed, and whole requests are still answered and their records mapped.
void serve_connections(platform::UniqueFd listener, std::shared_ptr<ReceiverShared> shared);

}  // namespace otlp
