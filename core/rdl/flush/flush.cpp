#include "core/rdl/flush/flush.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <set>
#include <unordered_map>

#include "core/codec/codec.h"
#include "core/rdl/envelope.h"
#include "core/rdl/ids.h"
#include "core/rdl/producer/health.h"
#include "core/rdl/producer/limits.h"
#include "core/rdl/producer/records.h"

namespace rdl::flush {
namespace {

using producer::Producer;
using producer::QueuedEvent;

std::int64_t sat_add(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  if (__builtin_add_overflow(a, b, &out)) return b > 0 ? std::numeric_limits<std::int64_t>::max()
                                                       : std::numeric_limits<std::int64_t>::min();
  return out;
}

// A non-negative JSON integer as unsigned 64-bit.
std::optional<std::uint64_t> as_u64(const base::Json* v) {
  if (!v) return std::nullopt;
  if (v->is_number_unsigned()) return v->get<std::uint64_t>();
  if (v->is_number_integer()) {
    auto i = v->get<std::int64_t>();
    if (i >= 0) return static_cast<std::uint64_t>(i);
  }
  return std::nullopt;
}

Hash content_hash(const std::vector<const QueuedEvent*>& events) {
  Hash out{};
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  if (!ctx) return out;
  unsigned int len = 0;
  if (EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) == 1) {
    for (const QueuedEvent* e : events) {
      EVP_DigestUpdate(ctx, e->event_id.data(), e->event_id.size());
      EVP_DigestUpdate(ctx, e->json_text().data(), e->json_text().size());
    }
    EVP_DigestFinal_ex(ctx, out.data(), &len);
  }
  EVP_MD_CTX_free(ctx);
  return out;
}

// The oldest events (up to `limit`) whose type the filter accepts.
std::vector<const QueuedEvent*> select_events(const Producer& p, const TypeFilter& filter, std::uint64_t limit) {
  std::vector<const QueuedEvent*> out;
  for (const QueuedEvent& e : p.events) {
    if (out.size() >= limit) break;
    if (filter && !filter(e.event_type)) continue;
    out.push_back(&e);
  }
  return out;
}

FlushOutcome backoff_outcome(FlushState& state, TokenEnvironment& env, std::int64_t now,
                             FlushOutcome::Kind kind = FlushOutcome::Kind::backoff) {
  FlushOutcome o;
  o.kind = kind;
  o.next_attempt_ms = apply_backoff(state, env.random(), now);
  return o;
}

FlushOutcome simple(FlushOutcome::Kind kind) {
  FlushOutcome o;
  o.kind = kind;
  return o;
}

// The key's parts around its "#".
std::string_view key_id(std::string_view key) {
  auto hash = key.find('#');
  return hash == std::string_view::npos ? key : key.substr(0, hash);
}
std::string_view key_revision_text(std::string_view key) {
  auto hash = key.find('#');
  return hash == std::string_view::npos ? std::string_view() : key.substr(hash + 1);
}
std::optional<std::uint64_t> key_revision(std::string_view key) {
  std::string_view t = key_revision_text(key);
  if (t.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return std::nullopt;
    if (__builtin_mul_overflow(v, 10u, &v) || __builtin_add_overflow(v, static_cast<unsigned>(c - '0'), &v))
      return std::nullopt;
  }
  return v;
}

// Envelope members a 403 may name for removal.
constexpr std::array<std::string_view, 14> kStrippable{
    "model",      "span_id",    "turn_id",        "trace_id",        "agent_id",       "provider",
    "tool_slug",  "dedupe_key", "source_ref",     "session_id",      "data_types",     "parent_span_id",
    "policy_decision", "runtime_location"};

bool is_strippable(std::string_view name) {
  return std::find(kStrippable.begin(), kStrippable.end(), name) != kStrippable.end();
}

}  // namespace

std::string_view outcome_name(FlushOutcome::Kind kind) {
  switch (kind) {
    case FlushOutcome::Kind::accepted: return "Accepted";
    case FlushOutcome::Kind::continue_now: return "Continue";
    case FlushOutcome::Kind::backoff: return "Backoff";
    case FlushOutcome::Kind::retry_after: return "RetryAfter";
    case FlushOutcome::Kind::split: return "Split";
    case FlushOutcome::Kind::repaired: return "Repaired";
    case FlushOutcome::Kind::held: return "Held";
  }
  return "Backoff";
}

std::int64_t apply_backoff(FlushState& state, double r, std::int64_t now) {
  if (state.attempts < std::numeric_limits<std::uint32_t>::max()) state.attempts += 1;
  std::uint32_t e = std::min(state.attempts - 1, kMaxDoublings);
  std::int64_t delay = std::min<std::int64_t>(std::int64_t{1000} << e, kMaxBackoffMs);
  if (!(r >= 0.0)) r = 0.0;  // also NaN
  if (r > 1.0) r = 1.0;
  auto jitter = static_cast<std::int64_t>(std::trunc(static_cast<double>(delay) * 0.25 * r));
  state.next_attempt_ms = sat_add(sat_add(now, delay), jitter);
  return state.next_attempt_ms;
}

std::string reduce_code(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (out.size() >= kMaxCodeChars) break;
    bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                c == '.' || c == ':' || c == '_';
    if (keep) out.push_back(c);
  }
  return out;
}

std::uint64_t quarantined_record_bytes(const producer::Quarantined& record) {
  return record.event.size + record.code.size();
}

std::string batch_body_json(std::string_view batch_id, const std::vector<const QueuedEvent*>& events,
                            std::int64_t now) {
  std::size_t reserve = 96;
  for (const QueuedEvent* e : events) reserve += e->json_text().size() + 1;
  std::string out;
  out.reserve(reserve);
  out += "{\"batch_id\":";
  producer::append_json_string(out, batch_id);
  out += ",\"content\":[],\"events\":[";
  bool first = true;
  for (const QueuedEvent* e : events) {
    if (!first) out += ',';
    first = false;
    out += e->json_text();
  }
  out += "],\"sent_at\":";
  producer::append_json_string(out, envelope::format_rfc3339_ms(now));
  out += '}';
  return out;
}

std::optional<FlushBatch> build_batch(FlushState& state, Producer& p, TokenEnvironment& env,
                                      const TypeFilter& filter, std::int64_t now, const BatchLimits& limits) {
  if (state.next_attempt_ms > sat_add(now, kMaxAheadMs)) state.next_attempt_ms = now;
  if (now < state.next_attempt_ms || p.events.empty()) return std::nullopt;
  std::uint64_t limit = std::min<std::uint64_t>(state.batch_size, limits.max_events);
  if (state.batch_cap) limit = std::min(limit, *state.batch_cap);
  limit = std::max<std::uint64_t>(limit, 1);

  for (;;) {
    std::vector<const QueuedEvent*> selected = select_events(p, filter, limit);
    if (selected.empty()) return std::nullopt;
    std::size_t n = selected.size();
    std::optional<FlushBatch> built;
    bool dropped_single = false;
    for (;;) {
      std::vector<const QueuedEvent*> part(selected.begin(), selected.begin() + static_cast<std::ptrdiff_t>(n));
      std::string batch_id = ids::to_text(producer::new_random_id(p, now));
      auto gz = codec::gzip(batch_body_json(batch_id, part, now));
      if (!gz) {
        // Compression failed (out of memory): try again after a back-off.
        apply_backoff(state, env.random(), now);
        return std::nullopt;
      }
      if (gz->size() <= limits.max_body_bytes) {
        FlushBatch b;
        b.batch_id = std::move(batch_id);
        b.body = std::move(*gz);
        b.count = n;
        b.keys.reserve(n);
        b.event_types.reserve(n);
        for (const QueuedEvent* e : part) {
          b.keys.push_back(producer::queue_key(*e));
          b.event_types.push_back(e->event_type);
        }
        b.content_hash = content_hash(part);
        built = std::move(b);
        break;
      }
      if (n == 1) {
        drop_events(p, {producer::queue_key(*part.front())}, "payload_too_large", now);
        dropped_single = true;
        break;
      }
      n = (n + 1) / 2;
    }
    if (dropped_single) continue;
    if (state.refused_batch_hash && *state.refused_batch_hash == built->content_hash) {
      apply_backoff(state, env.random(), now);
      return std::nullopt;
    }
    return built;
  }
}

void drop_events(Producer& p, const std::vector<std::string>& keys, std::string_view code, std::int64_t now) {
  std::vector<QueuedEvent> taken = producer::take_events_by_key(p, keys);
  if (taken.empty()) return;
  const std::string stored_code = producer::first_scalars(code, kMaxCodeChars);
  std::uint64_t bytes = 0;
  for (const auto& q : p.quarantine) bytes += quarantined_record_bytes(q);
  for (QueuedEvent& e : taken) {
    producer::Quarantined record{std::move(e), stored_code, now};
    bytes += quarantined_record_bytes(record);
    p.quarantine.push_back(std::move(record));
  }
  while (p.quarantine.size() > kMaxQuarantineRecords ||
         (p.quarantine.size() >= 2 && bytes > kMaxQuarantineBytes)) {
    std::uint64_t size = quarantined_record_bytes(p.quarantine.front());
    bytes = bytes > size ? bytes - size : 0;
    p.quarantine.pop_front();
  }
  p.quarantined_bytes = bytes;
  p.change_count += 1;
}

bool strip_refused_fields(Producer& p, std::string_view key, const std::vector<std::string>& names) {
  auto it = std::find_if(p.events.begin(), p.events.end(),
                         [&](const QueuedEvent& e) { return producer::queue_key(e) == key; });
  if (it == p.events.end()) return false;
  base::Json env = it->json();
  if (!env.is_object()) return false;
  std::vector<std::string> noted;
  for (const std::string& name : names) {
    std::string_view n = name;
    bool removed = false;
    if (n.starts_with("attributes.")) {
      auto attrs = env.find("attributes");
      if (attrs != env.end() && attrs->is_object()) removed = attrs->erase(std::string(n.substr(11))) > 0;
    } else if (is_strippable(n)) {
      removed = env.erase(name) > 0;
    }
    if (removed) noted.push_back(name);
  }
  if (noted.empty()) return false;
  if (auto q = env.find("quality"); q != env.end() && q->is_object()) {
    if (auto df = q->find("dropped_fields"); df != q->end() && df->is_array()) {
      for (const std::string& name : noted) {
        bool present = std::any_of(df->begin(), df->end(),
                                   [&](const base::Json& v) { return v.is_string() && v.get_ref<const std::string&>() == name; });
        if (!present) df->push_back(name);
      }
    }
  }
  std::uint64_t old_size = it->size;
  it->set_json(env);
  it->size = it->json_text().size();
  p.queued_bytes = p.queued_bytes + it->size >= old_size ? p.queued_bytes + it->size - old_size : 0;
  p.change_count += 1;
  return true;
}

FlushOutcome apply_accepted(FlushState& state, Producer& p, const FlushBatch& batch, const base::Json& body,
                            std::int64_t now) {
  FlushOutcome out;
  out.kind = FlushOutcome::Kind::accepted;
  out.accepted = as_u64(base::find_member(body, "accepted")).value_or(0);
  out.duplicates = as_u64(base::find_member(body, "duplicates")).value_or(0);

  std::set<std::size_t> dropped_positions;
  if (const base::Json* rejected = base::find_member(body, "rejected"); rejected && rejected->is_array()) {
    std::size_t seen = 0;
    for (const base::Json& entry : *rejected) {
      if (seen++ >= kMaxRejectedEntries) break;
      std::optional<std::uint64_t> index = as_u64(base::find_member(entry, "index"));
      const std::string* event_id = base::find_string(entry, "event_id");
      std::optional<std::uint64_t> revision = as_u64(base::find_member(entry, "revision"));
      const std::string* code_p = base::find_string(entry, "code");
      const std::string code = code_p ? *code_p : std::string("rejected");

      std::optional<std::size_t> pos;
      if (index && *index < batch.count) {
        pos = static_cast<std::size_t>(*index);
      } else if (event_id) {
        const std::string rev_text = revision ? std::to_string(*revision) : std::string();
        for (std::size_t i = 0; i < batch.keys.size(); ++i) {
          if (key_id(batch.keys[i]) != *event_id) continue;
          if (revision && key_revision_text(batch.keys[i]) != rev_text) continue;
          pos = i;
          break;
        }
      }

      RejectionRecord record;
      record.index = index;
      record.code = reduce_code(code);
      if (pos) {
        const std::string& key = batch.keys[*pos];
        // An event named twice in one answer is quarantined and counted once.
        if (dropped_positions.insert(*pos).second) {
          drop_events(p, {key}, code, now);
          out.rejected_found += 1;
        }
        record.revision = key_revision(key);
        record.event_type = batch.event_types[*pos];
        record.event_id = std::string(key_id(key));
      } else {
        record.revision = revision;
        if (event_id) {
          std::string reduced = reduce_code(*event_id);
          if (!reduced.empty()) record.event_id = std::move(reduced);
        }
      }
      out.rejections.push_back(std::move(record));
    }
  }

  producer::take_events_by_key(p, batch.keys);
  if (const std::string* level = base::find_string(body, "level")) state.server_level = *level;

  state.attempts = 0;
  state.bad_request_drops = 0;
  state.next_attempt_ms = 0;
  state.batch_size = kMaxBatchEvents;
  state.token_retried = false;
  state.refused_batch_hash.reset();
  if (p.events.empty()) state.batch_cap.reset();
  return out;
}

FlushOutcome apply_response(FlushState& state, Producer& p, const FlushBatch& batch, const BatchResponse& response,
                            TokenEnvironment& env, std::int64_t now) {
  using Kind = FlushOutcome::Kind;
  const std::uint64_t c = batch.count;
  if (response.transport_error) return backoff_outcome(state, env, now);
  const std::uint16_t status = response.status;

  if (status >= 200 && status <= 299) {
    const std::string* id = base::find_string(response.body, "batch_id");
    auto accepted = as_u64(base::find_member(response.body, "accepted"));
    if (id && *id == batch.batch_id && accepted) return apply_accepted(state, p, batch, response.body, now);
    return backoff_outcome(state, env, now);
  }

  if (status == 400 || status == 422) {
    if (c > 1) {
      state.batch_cap = c / 2;
      FlushOutcome o = simple(Kind::split);
      o.new_size = c / 2;
      return o;
    }
    if (state.bad_request_drops >= kMaxBadRequestDrops) return backoff_outcome(state, env, now);
    state.bad_request_drops += 1;
    state.batch_cap.reset();
    drop_events(p, batch.keys, "http_" + std::to_string(status), now);
    return simple(Kind::continue_now);
  }

  if (status == 401) {
    if (!state.token_retried && env.refresh()) {
      state.token_retried = true;
      return simple(Kind::continue_now);
    }
    state.token_retried = false;
    return backoff_outcome(state, env, now);
  }

  if (status == 403) {
    if (const std::string* level = base::find_string(response.body, "level")) state.server_level = *level;
    std::uint64_t repaired = 0;
    std::vector<std::string> drop_list;
    std::set<std::uint64_t> handled;
    if (const base::Json* refused = base::find_member(response.body, "refused"); refused && refused->is_array()) {
      for (const base::Json& entry : *refused) {
        auto index = as_u64(base::find_member(entry, "index"));
        if (!index || *index >= c) continue;
        // A second entry for the same event would drop the event just repaired.
        if (!handled.insert(*index).second) continue;
        const std::string& key = batch.keys[static_cast<std::size_t>(*index)];
        std::vector<std::string> names;
        if (const base::Json* fields = base::find_member(entry, "fields"); fields && fields->is_array())
          for (const base::Json& f : *fields)
            if (f.is_string()) names.push_back(f.get<std::string>());
        if (!names.empty() && strip_refused_fields(p, key, names)) {
          repaired += 1;
        } else {
          drop_list.push_back(key);
        }
      }
    }
    const std::uint64_t dropped = drop_list.size();
    if (!drop_list.empty()) drop_events(p, drop_list, "above_collection_level", now);
    if (repaired + dropped > 0) {
      state.refused_batch_hash.reset();
      FlushOutcome o = simple(Kind::repaired);
      o.repaired = repaired + dropped;
      return o;
    }
    state.refused_batch_hash = batch.content_hash;
    return backoff_outcome(state, env, now, Kind::held);
  }

  if (status == 413) {
    if (c > 1) {
      state.batch_size = c / 2;
      FlushOutcome o = simple(Kind::split);
      o.new_size = c / 2;
      return o;
    }
    drop_events(p, batch.keys, "payload_too_large", now);
    state.batch_size = kMaxBatchEvents;
    return simple(Kind::continue_now);
  }

  if (status == 429) {
    std::int64_t wait = 1000;
    if (response.retry_after_secs && *response.retry_after_secs > 0)
      wait = static_cast<std::int64_t>(std::min<std::uint64_t>(*response.retry_after_secs, 900)) * 1000;
    state.next_attempt_ms = sat_add(now, wait);
    FlushOutcome o = simple(Kind::retry_after);
    o.next_attempt_ms = state.next_attempt_ms;
    return o;
  }

  return backoff_outcome(state, env, now);
}

}  // namespace rdl::flush
