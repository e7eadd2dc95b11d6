#include "core/usage/ledger.h"

#include <algorithm>
#include <array>
#include <functional>
#include <limits>

namespace usage {
namespace {

constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

std::int64_t sat_sub(std::int64_t a, std::int64_t b) {
  std::int64_t r;
  if (__builtin_sub_overflow(a, b, &r)) return b > 0 ? kMin : kMax;
  return r;
}
std::int64_t sat_plus(std::int64_t a, std::int64_t b) {
  std::int64_t r;
  if (__builtin_add_overflow(a, b, &r)) return b > 0 ? kMax : kMin;
  return r;
}

template <class E>
struct Names {
  std::array<std::string_view, 4> texts;
  std::size_t count;
};
constexpr Names<UsageTool> kTools{{"claude-code", "codex", "codex-cli", "gemini"}, 4};
constexpr Names<UsageSource> kSources{{"transcript", "provider-api", "estimate", "unavailable"}, 4};
constexpr Names<UsageExactness> kExactness{{"exact", "partial", "none", ""}, 3};

template <class E>
std::string_view text_of(const Names<E>& n, E e) {
  const auto i = static_cast<std::size_t>(e);
  return i < n.count ? n.texts[i] : std::string_view{};
}
template <class E>
std::optional<E> from_text(const Names<E>& n, std::string_view t) {
  for (std::size_t i = 0; i < n.count; ++i)
    if (n.texts[i] == t) return static_cast<E>(i);
  return std::nullopt;
}

// The oldest kept key forgotten.
void forget_oldest(UsageLedger& l) {
  l.seen.erase(l.seen_order.front().second);
  std::pop_heap(l.seen_order.begin(), l.seen_order.end(), std::greater<>());
  l.seen_order.pop_back();
}

void expire_keys(UsageLedger& l, std::int64_t cutoff) {
  while (!l.seen_order.empty() && l.seen_order.front().first < cutoff) forget_oldest(l);
}

}  // namespace

std::string_view tool_text(UsageTool t) { return text_of(kTools, t); }
std::optional<UsageTool> tool_from_text(std::string_view t) { return from_text(kTools, t); }
std::string_view source_text(UsageSource s) { return text_of(kSources, s); }
std::optional<UsageSource> source_from_text(std::string_view t) { return from_text(kSources, t); }
std::string_view exactness_text(UsageExactness e) { return text_of(kExactness, e); }
std::optional<UsageExactness> exactness_from_text(std::string_view t) { return from_text(kExactness, t); }

std::int64_t hour_start(std::int64_t t) {
  std::int64_t q = t / kBucketSecs;
  if (t % kBucketSecs < 0) --q;
  return q * kBucketSecs;
}

std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) {
  std::uint64_t r;
  return __builtin_add_overflow(a, b, &r) ? std::numeric_limits<std::uint64_t>::max() : r;
}

UsageLedger new_ledger(std::int64_t window_secs, std::uint64_t dedupe_cap) {
  UsageLedger l;
  l.window_secs = window_secs;
  l.dedupe_cap = dedupe_cap == 0 ? 1 : dedupe_cap;
  return l;
}

bool remember_dedupe_key(UsageLedger& l, std::uint64_t key, std::int64_t time) {
  if (l.seen.contains(key)) return false;
  l.seen.emplace(key, time);
  l.seen_order.emplace_back(time, key);
  std::push_heap(l.seen_order.begin(), l.seen_order.end(), std::greater<>());
  while (l.seen.size() > l.dedupe_cap) {
    forget_oldest(l);
    ++l.dedupe_overflowed;
  }
  return true;
}

bool observe_record(UsageLedger& l, const UsageRecord& r, std::string_view account_key, std::int64_t now_secs) {
  const std::int64_t t = r.timestamp_secs;
  const std::int64_t cutoff = sat_sub(now_secs, l.window_secs);
  if (t < cutoff || t > sat_plus(now_secs, kFutureSlackSecs)) return false;
  expire_keys(l, cutoff);
  if (!remember_dedupe_key(l, r.dedupe_key, t)) return false;

  BucketId id{r.tool, std::string(account_key), r.model, hour_start(t)};
  auto it = l.buckets.find(id);
  if (it == l.buckets.end()) {
    UsageBucket b;
    b.tool = id.tool;
    b.account_key = id.account_key;
    b.model = id.model;
    b.bucket_start = id.bucket_start;
    it = l.buckets.emplace(id, std::move(b)).first;
  }
  UsageBucket& b = it->second;
  b.input_tokens = sat_add(b.input_tokens, r.input_tokens);
  b.output_tokens = sat_add(b.output_tokens, r.output_tokens);
  b.cache_read_tokens = sat_add(b.cache_read_tokens, r.cache_read_tokens);
  b.cache_write_5m_tokens = sat_add(b.cache_write_5m_tokens, r.cache_write_5m_tokens);
  b.cache_write_1h_tokens = sat_add(b.cache_write_1h_tokens, r.cache_write_1h_tokens);
  b.reasoning_tokens = sat_add(b.reasoning_tokens, r.reasoning_tokens);
  b.requests = sat_add(b.requests, r.requests);
  l.dirty.insert(std::move(id));
  return true;
}

void prune_buckets(UsageLedger& l, std::int64_t now_secs) {
  const std::int64_t cutoff = hour_start(sat_sub(now_secs, l.window_secs));
  for (auto it = l.buckets.begin(); it != l.buckets.end();) {
    if (it->first.bucket_start < cutoff) it = l.buckets.erase(it);
    else ++it;
  }
  for (auto it = l.dirty.begin(); it != l.dirty.end();) {
    if (!l.buckets.contains(*it)) it = l.dirty.erase(it);
    else ++it;
  }
}

std::vector<UsageBucket> all_buckets(const UsageLedger& l) {
  std::vector<UsageBucket> out;
  out.reserve(l.buckets.size());
  for (const auto& [id, b] : l.buckets) out.push_back(b);
  return out;
}

std::vector<UsageBucket> dirty_buckets(const UsageLedger& l) {
  std::vector<UsageBucket> out;
  for (const auto& id : l.dirty)
    if (auto it = l.buckets.find(id); it != l.buckets.end()) out.push_back(it->second);
  return out;
}

void mark_buckets_reported(UsageLedger& l, const std::vector<UsageBucket>& sent) {
  for (const auto& s : sent) {
    const BucketId id = s.id();
    auto it = l.buckets.find(id);
    if (it != l.buckets.end() && it->second == s) l.dirty.erase(id);
  }
}

UsageLedger restore_ledger(const LedgerState& state, std::int64_t window_secs, std::uint64_t dedupe_cap) {
  UsageLedger l = new_ledger(window_secs, dedupe_cap);
  for (UsageBucket b : state.buckets) {
    if (!state.catalog_v2 && b.tool == UsageTool::codex) b.legacy_slug = true;
    BucketId id = b.id();
    l.buckets.insert_or_assign(std::move(id), std::move(b));
  }
  for (const auto& id : state.dirty)
    if (l.buckets.contains(id)) l.dirty.insert(id);
  const std::uint64_t overflowed = l.dedupe_overflowed;
  for (const auto& [key, time] : state.seen) remember_dedupe_key(l, key, time);
  l.dedupe_overflowed = overflowed + state.dedupe_overflowed;
  return l;
}

LedgerState export_ledger_state(const UsageLedger& l) {
  LedgerState s;
  s.buckets = all_buckets(l);
  s.dirty.assign(l.dirty.begin(), l.dirty.end());
  auto order = l.seen_order;
  std::sort(order.begin(), order.end());
  s.seen.reserve(order.size());
  for (const auto& [time, key] : order) s.seen.emplace_back(key, time);
  s.dedupe_overflowed = l.dedupe_overflowed;
  s.catalog_v2 = true;
  return s;
}

}  // namespace usage
