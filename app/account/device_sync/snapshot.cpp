#include "app/account/device_sync/snapshot.h"

#include "core/snapshot_model/usage_wire.h"

#include "base/json.h"
#include "base/time_text.h"

namespace device_sync {
namespace {

void add_text(std::string& out, std::string_view key, std::string_view value) {
  out += '"';
  out += key;
  out += "\":";
  out += base::dump_compact(base::Json(std::string(value)));
}

void add_number(std::string& out, std::string_view key, std::uint64_t value) {
  out += '"';
  out += key;
  out += "\":";
  out += std::to_string(value);
}

// The members both row forms share: the key (the snapshot's tool slug, "chatgpt",
// "gemini-cli", …) and the counts.
template <class From, class To>
void copy_key_and_counts(const From& r, To& o) {
  o.tool = r.tool;
  o.account_key = r.account_key;
  o.model = r.model;
  o.bucket_start = r.bucket_start;
  o.input_tokens = r.input_tokens;
  o.output_tokens = r.output_tokens;
  o.cache_read_tokens = r.cache_read_tokens;
  o.cache_write_5m_tokens = r.cache_write_5m_tokens;
  o.cache_write_1h_tokens = r.cache_write_1h_tokens;
  o.reasoning_tokens = r.reasoning_tokens;
  o.requests = r.requests;
}

}  // namespace

UsageRow usage_row_from_bucket(const usage::UsageBucket& b) { return usage_row_from_model(usage::bucket_to_wire(b)); }

UsageRow usage_row_from_model(const snapshot_model::UsageBucketRow& r) {
  UsageRow o;
  copy_key_and_counts(r, o);
  o.source = std::string(snapshot_model::usage_source_text(r.source));
  o.exactness = std::string(snapshot_model::exactness_text(r.exactness));
  return o;
}

snapshot_model::UsageBucketRow usage_row_to_model(const UsageRow& r) {
  snapshot_model::UsageBucketRow o;
  copy_key_and_counts(r, o);
  using S = snapshot_model::UsageSource;
  o.source = r.source == "provider-api" ? S::provider_api
             : r.source == "estimate"   ? S::estimate
             : r.source == "unavailable" ? S::unavailable
                                         : S::transcript;
  using E = snapshot_model::BucketExactness;
  o.exactness = r.exactness == "partial" ? E::partial : r.exactness == "none" ? E::none : E::exact;
  return o;
}

std::string serialize_usage_row(const UsageRow& r) {
  std::string out = "{";
  add_text(out, "tool", r.tool);
  out += ',';
  add_text(out, "account_key", r.account_key);
  out += ',';
  add_text(out, "model", r.model);
  out += ',';
  add_text(out, "bucket_start", r.bucket_start);
  out += ',';
  add_number(out, "input_tokens", r.input_tokens);
  out += ',';
  add_number(out, "output_tokens", r.output_tokens);
  out += ',';
  add_number(out, "cache_read_tokens", r.cache_read_tokens);
  out += ',';
  add_number(out, "cache_write_5m_tokens", r.cache_write_5m_tokens);
  out += ',';
  add_number(out, "cache_write_1h_tokens", r.cache_write_1h_tokens);
  out += ',';
  add_number(out, "reasoning_tokens", r.reasoning_tokens);
  out += ',';
  add_number(out, "requests", r.requests);
  out += ',';
  add_text(out, "source", r.source);
  out += ',';
  add_text(out, "exactness", r.exactness);
  out += '}';
  return out;
}

std::string serialize_snapshot(const Snapshot& s) {
  std::string out = "{\"schema\":1,\"org_attested\":true,";
  add_text(out, "collection_level", s.collection_level);
  if (s.snapshot_hash) {
    out += ',';
    add_text(out, "snapshot_hash", *s.snapshot_hash);
  }
  for (std::string_view name : kSectionOrder) {
    if (name == "usage_buckets") {
      if (!s.usage_buckets) continue;
      out += ",\"usage_buckets\":[";
      bool first = true;
      for (const auto& row : *s.usage_buckets) {
        if (!first) out += ',';
        first = false;
        out += serialize_usage_row(row);
      }
      out += ']';
      continue;
    }
    auto it = s.sections.find(name);
    if (it == s.sections.end()) continue;
    out += ",\"";
    out += name;
    out += "\":";
    out += it->second;
  }
  out += '}';
  return out;
}

std::string_view snapshot_level_name(std::uint8_t rank) {
  switch (rank) {
    case 0: return "off";
    case 1: return "apps";
    case 2: return "accounts";
    case 3: return "usage";
    default: return "activity";
  }
}

}  // namespace device_sync
