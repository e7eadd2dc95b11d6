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
#include <optional>
#include <span>

#include "app/observe/otlp/shared.h"
#include "platform/unique_fd.h"

namespace otlp {

// Whole requests served at once.
inline constexpr std::size_t kMaxWorkers = kMaxConnections;
// Whole requests waiting for a worker; one more is answered 503 "busy".
inline constexpr std::size_t kMaxWaitingRequests = 64;
// Open connections the listener holds; at this count a new one makes room by closing one
// whose request has not arrived (see `admit_connection`), or is answered 503 "busy".
inline constexpr std::size_t kMaxOpenConnections = 256;
// Of the open connections, this many are kept for the agent's own user: connections of
// other users (or of a user not known) hold at most kMaxOpenConnections - kOwnUserShare.
inline constexpr std::size_t kOwnUserShare = 64;
// A new connection of the own user that has sent nothing yet is not closed to make room
// before it has had this long to send its request.
inline constexpr std::int64_t kNewConnectionGraceMs = 500;
// Bytes of requests held over all connections; a read beyond them is answered 503 "busy".
inline constexpr std::size_t kMaxHeldBytes = 64u << 20;
// Answered requests whose records wait to be mapped; a worker waits for room.
inline constexpr std::size_t kMaxMappingQueue = 256;

// What the listener weighs of an open connection when a new one wants a slot.
struct OpenConnection {
  bool own_user = false;   // the agent's own user holds the client end
  bool started = false;    // a request of it has begun (its first byte came)
  bool head_done = false;  // the head of that request has arrived whole; its body arrives
  bool answered = false;   // a request of it was answered before (a kept-alive exporter)
  std::uint64_t idle_order = 0;  // smaller: accepted or last answered earlier
  std::int64_t idle_since_mono_ms = 0;  // when it was accepted or last answered
};

struct Admission {
  bool admit = false;
  std::optional<std::size_t> shed;  // the open connection to close first
  // Not admitted: when a new connection of the own user could first make room.
  std::optional<std::int64_t> retry_at_mono_ms;
};

// Whether a new connection (of the agent's own user or not) gets a slot among `open` at
// `now_mono_ms`.
// Below the cap, and for another user below that user's share, it is simply taken.
// Otherwise one open connection makes room, the one waiting the longest of the first
// group that has one: another user's connections whose head is unfinished (or that sent
// nothing), then another user's whose head is whole; then, for the own user only, the own
// connections never answered whose head has begun and is unfinished, then those never
// answered that sent nothing yet (an exporter's new connection before its request) once
// they had kNewConnectionGraceMs to send it, then the kept-alive ones between or within
// their heads, but only when no new one is still in its grace (the new connection then
// waits for it). An own connection whose head is whole is never closed for another.
// Another user's connection only ever makes room among other users'.
Admission admit_connection(std::span<const OpenConnection> open, bool own_user, std::int64_t now_mono_ms);

// Serves the listener's connections until the shared stop: the body of "otlp-accept".
// At the stop, requests still arriving are answered 408 "read", idle connections are
// closed, and whole requests are still answered and their records mapped.
void serve_connections(platform::UniqueFd listener, std::shared_ptr<ReceiverShared> shared);

}  // namespace otlp
