// The hourly usage roll-up of the OpenTelemetry receiver: completed model requests are
// summed into buckets (one per tool, provider, model, account and hour), and the buckets
// that changed become `ai.usage.hourly` events. Every sending of a bucket carries the same
// natural key, so the producer treats it as a new revision of one event. The state lives in
// `otlp-hourly.json`; the receiver guards it with its own lock and does the file I/O.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/rdl/event.h"

namespace rdl::hourly {

inline constexpr std::int64_t kHourMs = 3'600'000;
inline constexpr std::int64_t kRetentionMs = 172'800'000;  // 48 hours
inline constexpr std::size_t kMaxBuckets = 2000;
inline constexpr std::size_t kMaxSeen = 20'000;
inline constexpr std::size_t kSeenTrim = 5000;
inline constexpr std::size_t kMaxDurations = 1000;
inline constexpr std::string_view kCompletedType = "ai.model_request.completed";
inline constexpr std::string_view kHourlyType = "ai.usage.hourly";
inline constexpr std::string_view kCollector = "otel.receiver";

struct Key {
  std::string tool_slug;
  std::string provider;
  std::string model;
  std::string account;  // "<domain>#<salted account key>" or "unknown"
  std::int64_t hour_ms = 0;

  friend bool operator==(const Key&, const Key&) = default;
};

struct Sums {
  std::int64_t input = 0;
  std::int64_t output = 0;
  std::int64_t cache_read = 0;
  std::int64_t cache_write = 0;
  std::int64_t cache_write_5m = 0;
  std::int64_t cache_write_1h = 0;
  std::int64_t reasoning = 0;
  std::int64_t requests = 0;
  std::int64_t duration_ms = 0;
  std::int64_t duration_count = 0;
  std::vector<std::int64_t> durations;  // the first 1,000 counted
  std::int64_t cost_micro_usd = 0;
  bool has_cost = false;
  bool dirty = false;

  friend bool operator==(const Sums&, const Sums&) = default;
};

struct Bucket {
  Key key;
  Sums sums;

  friend bool operator==(const Bucket&, const Bucket&) = default;
};

struct HourlyState {
  std::map<std::string, Bucket, std::less<>> buckets;  // by bucket id
  std::set<std::string, std::less<>> seen;             // "<hour_ms>|<dedupe key>"

  friend bool operator==(const HourlyState&, const HourlyState&) = default;
};

// tool_slug|provider|model|account|hour_ms, without escaping.
std::string bucket_id(const Key& key);

// The account text of an e-mail address: its domain, "#" and the salted account key of the
// trimmed, lower-cased address (identity::account_key with `device_salt` and the name
// space "account"); "unknown" without an address holding "@". The address is not kept.
std::string account_text(std::optional<std::string_view> account_email, std::string_view device_salt);

// Counts one completed model request; false when the event is not one, was counted
// before (same dedupe key in the same hour), or its bucket cannot be created.
bool record_model_request(HourlyState& state, const RdlEvent& event, std::optional<std::string_view> account_email,
                          std::string_view device_salt);

// One `ai.usage.hourly` event per dirty bucket, in bucket id order, with its account hint
// ("x@" and the account's domain; none for "unknown"); the buckets become clean.
std::vector<std::pair<RdlEvent, std::optional<std::string>>> flush_buckets(HourlyState& state, std::int64_t now);

// Drops clean buckets older than 48 hours and the de-duplication keys of hours that are
// gone (and every key whose hour is not a number).
void prune(HourlyState& state, std::int64_t now);

// The file text (compact JSON, members in their fixed order); empty when it cannot be made.
std::string state_to_json(const HourlyState& state);

// The state of a file text; the empty state when the text cannot be read.
HourlyState state_from_json(std::string_view text);

}  // namespace rdl::hourly
