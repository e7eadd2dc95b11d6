#include "app/pipeline/rdl/emit.h"

#include <mutex>
#include <utility>
#include <vector>

#include "app/pipeline/rdl/context.h"
#include "app/pipeline/rdl/queue_files.h"
#include "core/logging/logging.h"
#include "core/rdl/producer/health.h"
#include "core/rdl/producer/limits.h"

namespace rdl {
namespace {

struct Parked {
  RdlEvent event;
  std::int64_t at_ms;
  std::shared_ptr<EmitTrack> track;  // when the emitter follows the event
};

struct SideBuffer {
  std::mutex mu;
  std::vector<Parked> entries;
};

struct EarlyDrops {
  std::mutex mu;
  producer::CountMap counts;
};

SideBuffer& side_buffer() {
  static SideBuffer b;
  return b;
}

EarlyDrops& early() {
  static EarlyDrops d;
  return d;
}

void count_early_drop(std::string_view event_type) {
  EarlyDrops& d = early();
  std::lock_guard lock(d.mu);
  auto it = d.counts.find(event_type);
  if (it == d.counts.end()) it = d.counts.emplace(std::string(event_type), 0).first;
  it->second += 1;
}

void mark_queued(EmitTrack& track, const ProducerSlot& slot, const producer::Producer& p) {
  track.fate = EmitTrack::Fate::queued;
  track.generation = slot.generation;
  track.change_count = p.change_count;
}

TrackedOutcome emit_impl(RdlEvent event, bool tracked) {
  if (!source_enabled(event.collector)) return {EmitOutcome::not_produced(), nullptr};
  std::int64_t now = wall_now_ms();
  if (auto lock = try_lock_slot()) {
    producer::Producer* p = lock->producer();
    if (!p) return {EmitOutcome::not_produced(), nullptr};
    drain_side_buffer(*p);
    auto outcome = producer::enqueue(*p, std::move(event), now);
    std::shared_ptr<EmitTrack> track;
    if (tracked && outcome && outcome->is_queued()) {
      track = std::make_shared<EmitTrack>();
      mark_queued(*track, lock->slot(), *p);
    }
    log_quarantine_notices(*p);
    append_journal(lock->slot());
    return {outcome ? std::move(*outcome) : EmitOutcome::not_produced(), std::move(track)};
  }
  if (!producer_open()) {
    // The first open may be running right now: the event is not kept, but counted, so
    // the next overflow report names it.
    if (slot_detail::producer_opening_flag().load(std::memory_order_acquire) && !event.event_type.empty())
      count_early_drop(event.event_type);
    return {EmitOutcome::not_produced(), nullptr};
  }
  SideBuffer& b = side_buffer();
  std::lock_guard lock(b.mu);
  if (b.entries.size() < kSideBufferCapacity) {
    auto track = tracked ? std::make_shared<EmitTrack>() : nullptr;
    b.entries.push_back(Parked{std::move(event), now, track});
    return {EmitOutcome::buffered(), std::move(track)};
  }
  count_early_drop(event.event_type);
  return {EmitOutcome::not_produced(), nullptr};
}

}  // namespace

EmitOutcome emit(RdlEvent event) { return emit_impl(std::move(event), false).outcome; }

TrackedOutcome emit_tracked(RdlEvent event) { return emit_impl(std::move(event), true); }

TrackState track_state(const EmitTrack& track) {
  auto lock = try_lock_slot();
  if (!lock) return TrackState::busy;
  switch (track.fate) {
    case EmitTrack::Fate::parked: return TrackState::parked;
    case EmitTrack::Fate::refused: return TrackState::lost;
    case EmitTrack::Fate::queued: break;
  }
  const ProducerSlot& slot = lock->slot();
  // A close drops what only memory held; the snapshot counters start again with the next
  // producer, so they say nothing about this event any more.
  if (slot.generation != track.generation || !slot.producer) return TrackState::lost;
  return slot.snapshot_change_count >= track.change_count ? TrackState::on_disk : TrackState::queued;
}

void drain_side_buffer(producer::Producer& p) {
  std::vector<Parked> taken;
  {
    SideBuffer& b = side_buffer();
    std::lock_guard lock(b.mu);
    taken.swap(b.entries);
  }
  std::size_t refused = 0;
  for (auto& entry : taken) {
    auto r = producer::enqueue(p, std::move(entry.event), entry.at_ms);
    if (!r || r->kind == EmitOutcome::Kind::not_produced) ++refused;
    if (entry.track) {
      if (r && r->is_queued()) {
        // The caller holds the producer mutex: this lock only names the slot.
        mark_queued(*entry.track, lock_slot().slot(), p);
      } else {
        entry.track->fate = EmitTrack::Fate::refused;
      }
    }
  }
  if (refused != 0)
    logging::warn(kLogTarget, "rdl: " + std::to_string(refused) +
                                  " deferred event(s) arrived after their collector's flag went off");
  producer::CountMap drops;
  {
    EarlyDrops& d = early();
    std::lock_guard lock(d.mu);
    drops.swap(d.counts);
  }
  for (const auto& [type, count] : drops) producer::record_overflow_drops(p, type, count);
}

void log_quarantine_notices(producer::Producer& p) {
  std::vector<producer::QuarantineNotice> notices;
  notices.swap(p.notices);
  if (notices.empty() || !logging::enabled(logging::Level::Warn, kLogTarget)) return;
  for (const auto& n : notices) {
    if (n.event_id) {
      logging::warn(kLogTarget, "rdl: not queued again until restart: event_type=" + n.event_type +
                                    " event_id=" + *n.event_id + " (rejected by the server: code=" + n.code + ")");
    } else {
      logging::warn(kLogTarget, "rdl: not queued again until restart: every event of event_type=" + n.event_type +
                                    " (rejected by the server: code=" + n.code + ")");
    }
  }
}

void report_collector_error(std::string_view code, std::optional<std::string_view> detail) {
  std::int64_t now = wall_now_ms();
  auto lock = lock_slot();
  producer::Producer* p = lock.producer();
  if (!p) return;
  producer::queue_collector_error(*p, code, detail, now);
  append_journal(lock.slot());
}

void count_collector_anomaly(std::string_view name, std::uint64_t count) {
  auto lock = lock_slot();
  if (producer::Producer* p = lock.producer()) producer::count_anomaly(*p, name, count);
}

namespace emit_detail {

std::size_t side_buffer_size() {
  SideBuffer& b = side_buffer();
  std::lock_guard lock(b.mu);
  return b.entries.size();
}

producer::CountMap early_drops() {
  EarlyDrops& d = early();
  std::lock_guard lock(d.mu);
  return d.counts;
}

void clear_side_buffer() {
  std::vector<Parked> dropped;
  {
    SideBuffer& b = side_buffer();
    std::lock_guard lock(b.mu);
    dropped.swap(b.entries);
  }
  // The tracks' fate is read under the producer mutex (track_state).
  auto slot = lock_slot();
  for (auto& entry : dropped)
    if (entry.track) entry.track->fate = EmitTrack::Fate::refused;
}

void reset_for_tests() {
  clear_side_buffer();
  EarlyDrops& d = early();
  std::lock_guard lock(d.mu);
  d.counts.clear();
}

}  // namespace emit_detail
}  // namespace rdl
