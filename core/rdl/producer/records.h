// The queue's records: one admitted event (`QueuedEvent`), an event the sender gave up on
// (`Quarantined`), unreported drops (`DropReport`), the revision state of a deterministic
// event id (`RevisionEntry`) and the whole persisted state (`Snapshot`), with their compact
// JSON writers, their strict readers and the queue key.
//
// A queued event keeps its envelope as compact JSON text, not as a JSON tree: a full queue
// of 52,428,800 bytes of envelopes then costs little more than those bytes. The text is
// spliced into the snapshot and the journal as an embedded JSON value.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"

namespace rdl::producer {

template <class V>
using TextMap = std::map<std::string, V, std::less<>>;
using CountMap = TextMap<std::uint64_t>;

class QueuedEvent {
 public:
  std::string event_id;    // UUID text, 36 characters
  std::string event_type;
  std::int64_t enqueued_ms = 0;
  std::uint64_t size = 0;  // byte length of the envelope's compact text at admission

  QueuedEvent() = default;

  // The envelope's compact JSON text ("null" for a default-made record).
  const std::string& json_text() const { return json_; }
  // The envelope as a JSON value (parsed from the kept text; null if it cannot be read).
  base::Json json() const;
  // Replaces the envelope. Does not touch `size`.
  void set_json(const base::Json& value);
  // Replaces the envelope by a compact JSON text that the caller vouches for (it was
  // written by dump_compact or read back by the strict reader).
  void set_json_text(std::string compact_text);

  // The envelope's `revision` when it is an integer that fits unsigned 64-bit, else 0.
  std::uint64_t key_revision() const { return key_revision_; }
  // The envelope's `collector` when it is a string.
  const std::optional<std::string>& envelope_collector() const { return collector_; }
  // The envelope's `sequence` when it is an integer that fits unsigned 64-bit.
  std::optional<std::uint64_t> envelope_sequence() const;

 private:
  void derive(const base::Json& value);

  std::string json_ = "null";
  std::uint64_t key_revision_ = 0;
  std::optional<std::string> collector_;
};

struct Quarantined {
  QueuedEvent event;
  std::string code;
  std::int64_t at_ms = 0;
};

struct DropReport {
  CountMap overflow;
  CountMap expired;
  bool empty() const { return overflow.empty() && expired.empty(); }
};

struct RevisionEntry {
  std::uint32_t revision = 0;
  std::int64_t seen_ms = 0;
};

// The persisted state of the producer, as the snapshot carries it.
struct Snapshot {
  std::uint32_t version = 1;
  std::deque<QueuedEvent> events;
  CountMap sequences;
  TextMap<RevisionEntry> revisions;
  DropReport pending_drops;
  std::uint64_t dropped_total = 0;
  std::deque<Quarantined> quarantine;
  std::uint64_t sequence_floor = 0;
  std::uint32_t revision_floor = 0;
  std::optional<std::int64_t> last_heartbeat_ms;
  CountMap drops_by_collector;
};

// The queue key: event id, "#", and the envelope's revision (0 when it has none usable).
std::string queue_key(const QueuedEvent& event);

// Compact writers, members in the records' fixed order; the text is appended to `out`.
void write_queued_event(std::string& out, const QueuedEvent& event);
void write_quarantined(std::string& out, const Quarantined& record);
void write_drop_report(std::string& out, const DropReport& report);
void write_revision_entry(std::string& out, const RevisionEntry& entry);

// The snapshot text of any state that has the snapshot's fields (a Snapshot or a Producer).
template <class State>
std::string write_snapshot_text(const State& state);

namespace detail {
void write_count_map(std::string& out, const CountMap& map);
void write_revision_map(std::string& out, const TextMap<RevisionEntry>& map);
}  // namespace detail

// Strict readers: one JSON value of the record's kind and nothing but JSON white space
// after it; unknown members skipped, a repeated member refused (inside maps the last value
// wins), wrong kinds and integers out of range refused, missing required members named.
base::Result<QueuedEvent> read_queued_event(std::string_view text);
base::Result<Snapshot> read_snapshot(std::string_view text);

// Appends `text` as a JSON string literal.
void append_json_string(std::string& out, std::string_view text);

template <class State>
std::string write_snapshot_text(const State& state) {
  std::size_t reserve = 256;
  for (const auto& e : state.events) reserve += e.json_text().size() + e.event_type.size() + 96;
  std::string out;
  out.reserve(reserve);
  out += "{\"version\":1,\"events\":[";
  bool first = true;
  for (const auto& e : state.events) {
    if (!first) out += ',';
    first = false;
    write_queued_event(out, e);
  }
  out += "],\"sequences\":";
  detail::write_count_map(out, state.sequences);
  out += ",\"revisions\":";
  detail::write_revision_map(out, state.revisions);
  out += ",\"pending_drops\":";
  write_drop_report(out, state.pending_drops);
  out += ",\"dropped_total\":";
  out += std::to_string(state.dropped_total);
  out += ",\"quarantine\":[";
  first = true;
  for (const auto& q : state.quarantine) {
    if (!first) out += ',';
    first = false;
    write_quarantined(out, q);
  }
  out += "],\"sequence_floor\":";
  out += std::to_string(state.sequence_floor);
  out += ",\"revision_floor\":";
  out += std::to_string(state.revision_floor);
  out += ",\"last_heartbeat_ms\":";
  out += state.last_heartbeat_ms ? std::to_string(*state.last_heartbeat_ms) : std::string("null");
  out += ",\"drops_by_collector\":";
  detail::write_count_map(out, state.drops_by_collector);
  out += '}';
  return out;
}

}  // namespace rdl::producer
