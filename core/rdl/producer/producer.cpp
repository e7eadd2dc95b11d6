#include "core/rdl/producer/producer.h"

#include <array>
#include <limits>
#include <utility>

#include "core/rdl/envelope.h"
#include "core/rdl/producer/health.h"
#include "core/rdl/producer/limits.h"

namespace rdl::producer {
namespace {

constexpr std::size_t kMaxUnknownTypes = 64;
constexpr std::size_t kMaxNotices = 64;
constexpr std::size_t kUnknownTypeDetailScalars = 128;

// A clock that reads one fixed wall time: the UUID v7 of an admission carries `now`.
class FixedClock final : public base::Clock {
 public:
  explicit FixedClock(std::int64_t now) : now_(now) {}
  std::int64_t now_ms() const override { return now_; }
  std::int64_t monotonic_ms() const override { return 0; }
  std::int64_t boot_ms() const override { return 0; }

 private:
  std::int64_t now_;
};


std::string random_device_salt(const ids::RandomFill& random) {
  std::array<std::uint8_t, 32> bytes{};
  random(bytes);
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

void bump(CountMap& map, std::string_view key, std::uint64_t by = 1) {
  auto it = map.find(key);
  if (it == map.end()) it = map.emplace(std::string(key), 0).first;
  it->second += by;
}

void notice(Producer& p, QuarantineEntry& entry, std::string_view event_type, std::optional<std::string> id) {
  if (entry.notified) return;
  entry.notified = true;
  if (p.notices.size() < kMaxNotices)
    p.notices.push_back(QuarantineNotice{std::string(event_type), entry.code, std::move(id)});
}

}  // namespace

Uuid new_random_id(const Producer& p, std::int64_t now) {
  FixedClock clock(now);
  return ids::uuid_v7(clock, p.random);
}

QueuedEvent stamp_event(const Producer& p, const RdlEvent& event, const Uuid& id, std::uint64_t sequence,
                        std::uint32_t revision, std::int64_t now) {
  EnvelopeStamp stamp;
  stamp.collector_version = p.collector_version;
  stamp.event_id = id;
  stamp.sequence = sequence;
  stamp.observed_at_ms = now;
  stamp.clock_offset_ms = p.clock_offset_ms;
  stamp.revision = revision;
  base::Json envelope = envelope::to_json_value(event, stamp);
  return new_queued_event(ids::to_text(id), event.event_type, now, envelope);
}

Producer new_producer(Identity identity, Snapshot state, Bounds bounds, const ids::RandomFill& random) {
  Producer p;
  p.random = random;
  p.org_id = std::move(identity.org_id);
  p.device_id = std::move(identity.device_id);
  p.collector_version = std::move(identity.collector_version);
  p.max_bytes = bounds.max_bytes;
  p.max_age_ms = bounds.max_age_ms;
  p.last_heartbeat_ms = state.last_heartbeat_ms;
  p.events = std::move(state.events);
  p.quarantine = std::move(state.quarantine);
  p.sequences = std::move(state.sequences);
  p.revisions = std::move(state.revisions);
  p.pending_drops = std::move(state.pending_drops);
  p.dropped_total = state.dropped_total;
  p.sequence_floor = state.sequence_floor;
  p.revision_floor = state.revision_floor;
  p.drops_by_collector = std::move(state.drops_by_collector);
  for (const auto& e : p.events) {
    p.queued_bytes += e.size;
    if (e.event_type == kOverflowType) ++p.overflow_events_queued;
  }
  for (const auto& q : p.quarantine) p.quarantined_bytes += q.event.size + q.code.size();  // what is stored: the event and its code
  p.path_salt.device_salt = random_device_salt(random);
  return p;
}

Producer new_with_error(Identity identity, Bounds bounds, std::string_view code, std::int64_t now,
                        const ids::RandomFill& random) {
  Snapshot state;
  std::int64_t floor = now < 0 ? 0 : now;
  state.sequence_floor = static_cast<std::uint64_t>(floor);
  std::int64_t secs = floor / 1000;
  state.revision_floor = secs > static_cast<std::int64_t>(std::numeric_limits<std::uint32_t>::max())
                             ? std::numeric_limits<std::uint32_t>::max()
                             : static_cast<std::uint32_t>(secs);
  Producer p = new_producer(std::move(identity), std::move(state), bounds, random);
  queue_collector_error(p, code, std::nullopt, now);
  return p;
}

std::optional<EmitOutcome> enqueue(Producer& p, RdlEvent event, std::int64_t now) {
  if (event.event_type.empty() || event.collector.empty()) return std::nullopt;
  if (!source_enabled_by_flags(p.flags, event.collector)) return EmitOutcome::not_produced();
  std::string event_type = event.event_type;

  GateResult verdict = p.gate(std::move(event), p.redaction_policy, p.account_classifier.get(), p.path_salt);
  if (!verdict) {
    DropReason r = verdict.error();
    bump(p.gate_drops, drop_reason_name(r));
    if (r == DropReason::unknown_type && p.unknown_types_seen.size() < kMaxUnknownTypes) {
      if (p.unknown_types_seen.insert(event_type).second) {
        queue_collector_error(p, "unknown_event_type", first_scalars(event_type, kUnknownTypeDetailScalars), now);
      }
    }
    if (r == DropReason::special_category) ++p.special_category_drops;
    return EmitOutcome::dropped(r);
  }
  RdlEvent cleaned = std::move(*verdict);

  if (auto it = p.quarantined_types.find(event_type); it != p.quarantined_types.end()) {
    notice(p, it->second, event_type, std::nullopt);
    bump(p.gate_drops, drop_reason_name(DropReason::rejected_by_server));
    return EmitOutcome::dropped(DropReason::rejected_by_server);
  }

  Uuid id;
  std::uint32_t revision = 0;
  if (!cleaned.natural_key) {
    id = new_random_id(p, now);
  } else {
    if (cleaned.id_from_dedupe_key && cleaned.dedupe_key) {
      id = envelope::uuid_v5_chain(event_type, *cleaned.dedupe_key);
    } else {
      std::vector<std::string> parts;
      parts.reserve(cleaned.natural_key->size() + 2);
      parts.push_back(p.org_id);
      parts.push_back(p.device_id);
      for (const auto& part : *cleaned.natural_key) parts.push_back(part);
      id = envelope::uuid_v5_joined(event_type, parts);
    }
    std::string id_text = ids::to_text(id);
    if (auto it = p.quarantined_ids.find(id_text); it != p.quarantined_ids.end()) {
      notice(p, it->second, event_type, id_text);
      bump(p.gate_drops, drop_reason_name(DropReason::rejected_by_server));
      return EmitOutcome::dropped(DropReason::rejected_by_server);
    }
    revision = next_revision(p, id_text, now);
  }
  std::uint64_t sequence = next_sequence(p, cleaned.collector);
  QueuedEvent queued = stamp_event(p, cleaned, id, sequence, revision, now);
  std::string id_text = queued.event_id;
  push_queued(p, std::move(queued));
  check_overflow(p, now);
  return EmitOutcome::queued(std::move(id_text), sequence, revision);
}

void enqueue_system_event(Producer& p, RdlEvent event, std::int64_t now) {
  event.quality.redactions += scrub_system_attributes(p.path_salt, event.attributes);
  std::uint64_t sequence = next_sequence(p, event.collector);
  Uuid id = new_random_id(p, now);
  push_queued(p, stamp_event(p, event, id, sequence, 0, now));
}

std::uint64_t next_sequence(Producer& p, std::string_view collector) {
  ++p.change_count;
  auto it = p.sequences.find(collector);
  if (it == p.sequences.end()) it = p.sequences.emplace(std::string(collector), p.sequence_floor).first;
  it->second += 1;
  return it->second;
}

std::uint32_t next_revision(Producer& p, std::string_view event_id, std::int64_t now) {
  ++p.change_count;
  auto it = p.revisions.find(event_id);
  if (it != p.revisions.end()) {
    it->second.revision += 1;
    it->second.seen_ms = now;
    return it->second.revision;
  }
  p.revisions.emplace(std::string(event_id), RevisionEntry{p.revision_floor, now});
  return p.revision_floor;
}

QueuedEvent new_queued_event(std::string event_id, std::string event_type, std::int64_t now,
                             const base::Json& envelope) {
  QueuedEvent e;
  e.event_id = std::move(event_id);
  e.event_type = std::move(event_type);
  e.enqueued_ms = now;
  e.set_json(envelope);
  e.size = e.json_text().size();
  return e;
}

bool is_journaled_type(std::string_view t) {
  return t.size() >= 7 && (t.starts_with("policy.") || t.starts_with("access.") || t.starts_with("system."));
}

void push_queued(Producer& p, QueuedEvent event) {
  if (is_journaled_type(event.event_type)) p.journal_pending.push_back(event);
  append_bounded(p, std::move(event));
}

void set_org_id(Producer& p, std::string org_id) { p.org_id = std::move(org_id); }
void set_redaction_policy(Producer& p, RedactionPolicy policy) { p.redaction_policy = std::move(policy); }
void set_salt(Producer& p, std::string device_salt) { p.path_salt.device_salt = std::move(device_salt); }
void set_account_classifier(Producer& p, std::shared_ptr<const AccountClassifier> classifier) {
  p.account_classifier = std::move(classifier);
}
void set_flags(Producer& p, RdlFlags flags) { p.flags = std::move(flags); }

}  // namespace rdl::producer
