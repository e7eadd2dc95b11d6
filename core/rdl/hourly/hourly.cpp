#include "core/rdl/hourly/hourly.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/identity/identity.h"
#include "core/rdl/envelope.h"
#include "base/unicode.h"

namespace rdl::hourly {
namespace {

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

void add_sat(std::int64_t& total, std::int64_t v) {
  if (__builtin_add_overflow(total, v, &total)) total = v > 0 ? kMax : kMin;
}

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// The attribute as a signed 64-bit JSON integer (an unsigned one above the signed range
// does not count).
std::optional<std::int64_t> int_attr(const RdlEvent& ev, std::string_view key) {
  auto it = ev.attributes.find(std::string(key));
  if (it == ev.attributes.end()) return std::nullopt;
  const base::Json& v = it->second;
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(kMax)) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (v.is_number_integer()) return v.get<std::int64_t>();
  return std::nullopt;
}

std::int64_t token_attr(const RdlEvent& ev, std::string_view key) {
  auto v = int_attr(ev, key);
  return v && *v >= 1 ? *v : 0;
}

// Nearest index, halves away from zero.
std::size_t pct_index(std::size_t n, double q) {
  return static_cast<std::size_t>(std::llround(static_cast<double>(n - 1) * q));
}

bool signed_decimal(std::string_view s, std::int64_t& out) {
  if (s.empty()) return false;
  bool neg = false;
  if (s.front() == '+' || s.front() == '-') {
    neg = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return false;
  std::int64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    int d = c - '0';
    if (__builtin_mul_overflow(v, 10, &v)) return false;
    if (neg ? __builtin_sub_overflow(v, d, &v) : __builtin_add_overflow(v, d, &v)) return false;
  }
  out = v;
  return true;
}

}  // namespace

std::string bucket_id(const Key& key) {
  std::string id;
  id.reserve(key.tool_slug.size() + key.provider.size() + key.model.size() + key.account.size() + 24);
  id += key.tool_slug;
  id += '|';
  id += key.provider;
  id += '|';
  id += key.model;
  id += '|';
  id += key.account;
  id += '|';
  id += std::to_string(key.hour_ms);
  return id;
}

std::string account_text(std::optional<std::string_view> account_email, std::string_view device_salt) {
  if (!account_email || account_email->find('@') == std::string_view::npos) return "unknown";
  const std::string address = base::ascii::lower(identity::trim_unicode_space(*account_email));
  auto at = address.rfind('@');
  if (at == std::string::npos) return "unknown";
  std::string out = address.substr(at + 1);
  out += '#';
  // Without a device salt no key is made: an unsalted digest of the address would be a
  // stable, guessable pseudonym.
  if (!device_salt.empty()) out += identity::account_key(device_salt, "account", address);
  return out;
}

bool record_model_request(HourlyState& state, const RdlEvent& event, std::optional<std::string_view> account_email,
                          std::string_view device_salt) {
  if (event.event_type != kCompletedType) return false;
  const std::int64_t hour = floor_div(event.occurred_at_ms, kHourMs) * kHourMs;

  if (event.dedupe_key) {
    std::string key = std::to_string(hour) + "|" + *event.dedupe_key;
    if (state.seen.contains(key)) return false;
    state.seen.insert(std::move(key));
    if (state.seen.size() > kMaxSeen) {
      auto end = state.seen.begin();
      std::advance(end, static_cast<std::ptrdiff_t>(kSeenTrim));
      state.seen.erase(state.seen.begin(), end);
    }
  }

  Key key{event.tool_slug.value_or(""), event.provider.value_or(""), event.model.value_or(""),
          account_text(account_email, device_salt), hour};
  const std::string id = bucket_id(key);
  auto it = state.buckets.find(id);
  if (it == state.buckets.end()) {
    if (state.buckets.size() >= kMaxBuckets) return false;
    it = state.buckets.emplace(id, Bucket{std::move(key), Sums{}}).first;
  }
  Sums& s = it->second.sums;
  add_sat(s.input, token_attr(event, "gen_ai.usage.input_tokens"));
  add_sat(s.output, token_attr(event, "gen_ai.usage.output_tokens"));
  add_sat(s.cache_read, token_attr(event, "gen_ai.usage.cache_read.input_tokens"));
  add_sat(s.cache_write, token_attr(event, "gen_ai.usage.cache_write.input_tokens"));
  add_sat(s.cache_write_5m, token_attr(event, "morvenet.usage.cache_write_5m_tokens"));
  add_sat(s.cache_write_1h, token_attr(event, "morvenet.usage.cache_write_1h_tokens"));
  add_sat(s.reasoning, token_attr(event, "gen_ai.usage.reasoning.output_tokens"));

  if (auto d = int_attr(event, "morvenet.timing.duration_ms")) {
    std::int64_t v = std::max<std::int64_t>(*d, 0);
    add_sat(s.duration_ms, v);
    add_sat(s.duration_count, 1);
    if (s.durations.size() < kMaxDurations) s.durations.push_back(v);
  }
  if (auto c = int_attr(event, "morvenet.reported.cost_micro_usd")) {
    add_sat(s.cost_micro_usd, std::max<std::int64_t>(*c, 0));
    s.has_cost = true;
  }
  add_sat(s.requests, 1);
  s.dirty = true;
  return true;
}

std::vector<std::pair<RdlEvent, std::optional<std::string>>> flush_buckets(HourlyState& state, std::int64_t now) {
  std::vector<std::pair<RdlEvent, std::optional<std::string>>> out;
  for (auto& [id, bucket] : state.buckets) {
    Sums& s = bucket.sums;
    if (!s.dirty) continue;
    s.dirty = false;
    const Key& k = bucket.key;
    const std::int64_t last = k.hour_ms > kMax - (kHourMs - 1) ? kMax : k.hour_ms + kHourMs - 1;
    const std::int64_t at = std::clamp(now, k.hour_ms, last);

    RdlEvent ev = envelope::new_event(kHourlyType, kCollector, Surface::desktop, at);
    if (!k.tool_slug.empty()) ev.tool_slug = k.tool_slug;
    if (!k.provider.empty()) ev.provider = k.provider;
    if (!k.model.empty()) ev.model = k.model;
    ev.attributes["morvenet.usage.bucket_start"] = envelope::format_rfc3339_ms(k.hour_ms);
    ev.attributes["gen_ai.usage.input_tokens"] = s.input;
    ev.attributes["gen_ai.usage.output_tokens"] = s.output;
    ev.attributes["morvenet.usage.request_count"] = s.requests;
    ev.attributes["gen_ai.operation.name"] = "chat";
    auto positive = [&](const char* name, std::int64_t v) {
      if (v > 0) ev.attributes[name] = v;
    };
    positive("gen_ai.usage.cache_read.input_tokens", s.cache_read);
    positive("gen_ai.usage.cache_write.input_tokens", s.cache_write);
    positive("morvenet.usage.cache_write_5m_tokens", s.cache_write_5m);
    positive("morvenet.usage.cache_write_1h_tokens", s.cache_write_1h);
    positive("gen_ai.usage.reasoning.output_tokens", s.reasoning);
    if (s.has_cost) ev.attributes["morvenet.reported.cost_micro_usd"] = s.cost_micro_usd;
    if (s.duration_count >= 1) {
      std::int64_t p50 = 0, p95 = 0;
      if (!s.durations.empty()) {
        std::vector<std::int64_t> sorted = s.durations;
        std::sort(sorted.begin(), sorted.end());
        p50 = sorted[pct_index(sorted.size(), 0.5)];
        p95 = sorted[pct_index(sorted.size(), 0.95)];
      } else {
        // A state read from elsewhere may count durations without listing any: the mean
        // stands in for both percentiles.
        p50 = p95 = s.duration_ms / s.duration_count;
      }
      ev.attributes["morvenet.usage.duration_ms"] =
          base::Json{{"count", s.duration_count}, {"p50", p50}, {"p95", p95}, {"sum", s.duration_ms}};
    }
    ev.natural_key = std::vector<std::string>{k.tool_slug, k.account, k.model, std::to_string(k.hour_ms)};

    std::optional<std::string> hint;
    std::string_view account = k.account;
    std::string_view part = account.substr(0, account.find('#'));
    if (part != "unknown") hint = "x@" + std::string(part);
    out.emplace_back(std::move(ev), std::move(hint));
  }
  return out;
}

void prune(HourlyState& state, std::int64_t now) {
  std::int64_t cutoff = 0;
  if (__builtin_sub_overflow(now, kRetentionMs, &cutoff)) cutoff = kMin;
  std::set<std::int64_t> hours;
  for (auto it = state.buckets.begin(); it != state.buckets.end();) {
    if (it->second.key.hour_ms < cutoff && !it->second.sums.dirty) {
      it = state.buckets.erase(it);
    } else {
      hours.insert(it->second.key.hour_ms);
      ++it;
    }
  }
  for (auto it = state.seen.begin(); it != state.seen.end();) {
    std::string_view text = *it;
    std::int64_t hour = 0;
    bool keep = signed_decimal(text.substr(0, text.find('|')), hour) && (hours.contains(hour) || hour >= cutoff);
    it = keep ? std::next(it) : state.seen.erase(it);
  }
}

}  // namespace rdl::hourly
