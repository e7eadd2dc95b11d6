// The one call every collector hands its events to, and the side buffer that keeps
// events arriving while another thread holds the producer.
//
// Emit never waits for the producer mutex: it tests the flags (under their own lock),
// then only tries the mutex. When the mutex is busy and a producer is open, the event is
// parked in the side buffer (at most 10,000 events; beyond that only a count per event
// type survives, the early drops) and admitted, with its emit time, by the next thread
// that holds the mutex and drains the buffer.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/pipeline/rdl/slot.h"
#include "core/rdl/event.h"
#include "core/rdl/producer/producer.h"

namespace rdl {

inline constexpr std::size_t kSideBufferCapacity = 10'000;
inline constexpr std::string_view kLogTarget = "tarvik_desktop_lib::rdl";

// Hands one event to the pipeline. Never blocks on the producer mutex.
EmitOutcome emit(RdlEvent event);

// What became of one event handed to `emit_tracked`: parked in the side buffer, admitted
// to the queue, or refused there (gone). An admitted event carries the producer's
// generation and change count just after its admission, so that a later written snapshot
// can be told to hold it. Written and read under the producer mutex.
struct EmitTrack {
  enum class Fate : std::uint8_t { parked, queued, refused };
  Fate fate = Fate::parked;
  std::uint64_t generation = 0;
  std::uint64_t change_count = 0;
};

struct TrackedOutcome {
  EmitOutcome outcome;
  // With a queued or buffered outcome; none otherwise.
  std::shared_ptr<EmitTrack> track;
};

// `emit`, with the event followed until it is admitted or refused and then until the
// queue's state on disk holds it (the caller asks `track_state`).
TrackedOutcome emit_tracked(RdlEvent event);

enum class TrackState : std::uint8_t {
  parked,   // still in the side buffer
  queued,   // admitted; only memory holds it yet
  on_disk,  // a snapshot written after its admission holds it (or it was delivered before)
  lost,     // refused when it left the side buffer, or the producer closed before a snapshot held it
  busy,     // the producer mutex is held elsewhere: ask again later
};

// Where a tracked event stands. Only tries the producer mutex.
TrackState track_state(const EmitTrack& track);

// Admits the side buffer's events in arrival order and hands the early drops to the
// producer's overflow report. The caller holds the producer mutex.
void drain_side_buffer(producer::Producer& p);

// Takes the producer's quarantine notices and logs each at Warn.
void log_quarantine_notices(producer::Producer& p);

// Queues a `system.collector.error` in the open producer and journals it; nothing when the
// producer is closed.
void report_collector_error(std::string_view code, std::optional<std::string_view> detail);

// Adds to the open producer's named anomaly counts (at most 32 names).
void count_collector_anomaly(std::string_view name, std::uint64_t count);

namespace emit_detail {
std::size_t side_buffer_size();
// The early drops (event type -> count), a copy.
producer::CountMap early_drops();
void clear_side_buffer();
void reset_for_tests();
}  // namespace emit_detail

}  // namespace rdl
