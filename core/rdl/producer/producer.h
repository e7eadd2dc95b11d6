// The producer: the one in-memory owner of the events on their way to the server — the
// queue of admitted events, the per-collector sequences, the revisions of revisable
// events, the drop counters, the server's quarantine and the identity texts of every
// envelope. It is not synchronised: every operation runs while the caller holds the
// producer mutex of the app side.
//
// Admission (`enqueue`): source flags, event gate, quarantine, identity, revision,
// sequence, envelope, queue. The queue's bounds are in limits.h, its persisted form in
// records.h and snapshot.h, the journal in journal.h, the producer's own events in health.h.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/rdl/event.h"
#include "core/rdl/ids.h"
#include "core/rdl/producer/flags.h"
#include "core/rdl/producer/gate_link.h"
#include "core/rdl/producer/records.h"

namespace rdl {

// The outcome of handing one event to the pipeline.
struct EmitOutcome {
  enum class Kind : std::uint8_t { not_produced, dropped, buffered, queued };
  Kind kind = Kind::not_produced;
  DropReason reason = DropReason::unknown_type;  // with `dropped`
  std::string event_id;                          // with `queued`
  std::uint64_t sequence = 0;                    // with `queued`
  std::uint32_t revision = 0;                    // with `queued`

  static EmitOutcome not_produced() { return {}; }
  static EmitOutcome buffered() { return {Kind::buffered, DropReason::unknown_type, {}, 0, 0}; }
  static EmitOutcome dropped(DropReason r) { return {Kind::dropped, r, {}, 0, 0}; }
  static EmitOutcome queued(std::string id, std::uint64_t seq, std::uint32_t rev) {
    return {Kind::queued, DropReason::unknown_type, std::move(id), seq, rev};
  }
  bool is_queued() const { return kind == Kind::queued; }
};

namespace producer {

inline constexpr std::uint64_t kMaxBytes = 52'428'800;
inline constexpr std::int64_t kMaxAgeMs = 2'592'000'000;
inline constexpr std::string_view kCollectorVersion = "tarvik-desktop@0.1.129";
inline constexpr std::string_view kOverflowType = "system.queue.overflow";

struct QuarantineEntry {
  std::string code;
  bool notified = false;
};

struct QuarantineNotice {
  std::string event_type;
  std::string code;
  std::optional<std::string> event_id;  // absent when a whole type is quarantined
};

struct Identity {
  std::string org_id;
  std::string device_id;
  std::string collector_version = std::string(kCollectorVersion);
};

struct Bounds {
  std::uint64_t max_bytes = kMaxBytes;
  std::int64_t max_age_ms = kMaxAgeMs;
};

struct Producer {
  // Persisted (the snapshot's fields).
  std::optional<std::int64_t> last_heartbeat_ms;
  std::deque<QueuedEvent> events;
  std::deque<Quarantined> quarantine;
  CountMap sequences;
  TextMap<RevisionEntry> revisions;
  DropReport pending_drops;
  std::uint64_t dropped_total = 0;
  std::uint64_t sequence_floor = 0;
  std::uint32_t revision_floor = 0;
  CountMap drops_by_collector;

  // Bounds and derived totals.
  std::uint64_t max_bytes = kMaxBytes;
  std::int64_t max_age_ms = kMaxAgeMs;
  std::uint64_t queued_bytes = 0;
  std::uint64_t quarantined_bytes = 0;
  std::uint64_t overflow_events_queued = 0;

  // Process lifetime.
  std::uint64_t change_count = 0;
  std::int64_t last_revision_sweep_ms = 0;
  std::optional<OverheadReport> pending_overhead;
  std::string org_id;
  std::string device_id;
  std::string collector_version;
  std::vector<QueuedEvent> journal_pending;
  RedactionPolicy redaction_policy;
  PathSalt path_salt;
  TextMap<QuarantineEntry> quarantined_types;
  TextMap<QuarantineEntry> quarantined_ids;
  std::deque<std::string> quarantined_id_order;
  std::vector<QuarantineNotice> notices;
  RdlFlags flags;
  std::int64_t clock_offset_ms = 0;
  std::shared_ptr<const AccountClassifier> account_classifier;
  CountMap gate_drops;
  std::uint64_t events_sent = 0;
  std::uint64_t special_category_drops = 0;
  std::set<std::string, std::less<>> unknown_types_seen;
  CountMap collector_anomalies;

  // Seams: the random source (ids, device salt) and the gate.
  ids::RandomFill random = ids::system_random;
  GateFn gate = default_gate;
};

// A producer over `state` (fresh or decoded from a snapshot); derived totals are
// recomputed from it. The device salt is 32 fresh random bytes.
Producer new_producer(Identity identity, Snapshot state, Bounds bounds,
                      const ids::RandomFill& random = ids::system_random);

// A producer with an empty state whose floors come from the clock (`now`), holding one
// `system.collector.error` event with `code` and no detail.
Producer new_with_error(Identity identity, Bounds bounds, std::string_view code, std::int64_t now,
                        const ids::RandomFill& random = ids::system_random);

// Admits one event. Nothing when the event has an empty type or collector.
std::optional<EmitOutcome> enqueue(Producer& p, RdlEvent event, std::int64_t now);

// Admits one of the producer's own events (heartbeat, collector error) without flags,
// gate, quarantine or overflow check; its attributes are scrubbed at level activity.
void enqueue_system_event(Producer& p, RdlEvent event, std::int64_t now);

std::uint64_t next_sequence(Producer& p, std::string_view collector);
std::uint32_t next_revision(Producer& p, std::string_view event_id, std::int64_t now);

QueuedEvent new_queued_event(std::string event_id, std::string event_type, std::int64_t now,
                             const base::Json& envelope);

// A new time-ordered (version 7) id at `now` from the producer's random source.
Uuid new_random_id(const Producer& p, std::int64_t now);

// The stamped envelope of `event` as a queued event (not yet queued).
QueuedEvent stamp_event(const Producer& p, const RdlEvent& event, const Uuid& id, std::uint64_t sequence,
                        std::uint32_t revision, std::int64_t now);

// Journals a copy when the type begins with "policy.", "access." or "system.", then
// appends with the size bound.
void push_queued(Producer& p, QueuedEvent event);

// True for the types that are journaled.
bool is_journaled_type(std::string_view event_type);

void set_org_id(Producer& p, std::string org_id);
void set_redaction_policy(Producer& p, RedactionPolicy policy);
void set_salt(Producer& p, std::string device_salt);
void set_account_classifier(Producer& p, std::shared_ptr<const AccountClassifier> classifier);
void set_flags(Producer& p, RdlFlags flags);

}  // namespace producer
}  // namespace rdl
