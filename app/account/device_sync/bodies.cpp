#include "app/account/device_sync/bodies.h"

#include <algorithm>

#include "base/time_text.h"

namespace device_sync {

bool usage_row_sendable(const UsageRow& r, std::int64_t now_secs) {
  for (std::uint64_t v : {r.input_tokens, r.output_tokens, r.cache_read_tokens, r.cache_write_5m_tokens,
                          r.cache_write_1h_tokens, r.reasoning_tokens})
    if (v > kMaxTokensPerRow) return false;
  if (r.requests > kMaxRequestsPerRow) return false;
  const auto start = usage::parse_rfc3339_secs(r.bucket_start);
  if (!start) return false;
  return *start >= now_secs - kRowPastSecs && *start <= now_secs + kRowFutureSecs;
}

std::vector<UsageRow> filter_usage_rows(const std::vector<UsageRow>& rows, std::int64_t now_secs) {
  std::vector<UsageRow> out;
  for (const auto& r : rows)
    if (usage_row_sendable(r, now_secs)) out.push_back(r);
  return out;
}

std::vector<std::vector<UsageRow>> chunk_usage_rows(const std::vector<UsageRow>& rows, std::size_t budget) {
  std::vector<std::vector<UsageRow>> chunks;
  std::size_t bytes = 0;
  for (const auto& row : rows) {
    const std::size_t size = serialize_usage_row(row).size() + 1;
    if (chunks.empty() || chunks.back().size() >= kMaxRowsPerBody ||
        (bytes + size > budget && !chunks.back().empty())) {
      chunks.emplace_back();
      bytes = 0;
    }
    chunks.back().push_back(row);
    bytes += size;
  }
  return chunks;
}

Snapshot strip_hashed_sections(Snapshot s) {
  for (std::string_view name : kHashedSections) {
    auto it = s.sections.find(name);
    if (it != s.sections.end()) s.sections.erase(it);
  }
  s.snapshot_hash.reset();
  return s;
}

std::size_t serialized_len(const Snapshot& s) { return serialize_snapshot(s).size(); }

bool carries_full_sections(const Snapshot& body) {
  return body.sections.contains(std::string_view("status")) || body.sections.contains(std::string_view("apps")) ||
         body.sections.contains(std::string_view("inventory"));
}

std::vector<Snapshot> assemble_sections(Snapshot snapshot) {
  std::vector<UsageRow> rows = snapshot.usage_buckets.value_or(std::vector<UsageRow>{});
  snapshot.usage_buckets.reset();
  const Snapshot templ = strip_hashed_sections(snapshot);
  const auto budget_of = [](std::size_t len) { return len >= kBodyBudgetBytes ? 0 : kBodyBudgetBytes - len; };
  const std::size_t first_budget = budget_of(serialized_len(snapshot));
  const std::size_t rest_budget = budget_of(serialized_len(templ));

  auto chunks = chunk_usage_rows(rows, first_budget);
  std::vector<Snapshot> bodies;
  Snapshot first = std::move(snapshot);
  if (!chunks.empty() && !chunks.front().empty()) first.usage_buckets = chunks.front();
  if (!first.sections.empty() || first.usage_buckets) bodies.push_back(std::move(first));
  if (!rows.empty() && chunks.size() > 1) {
    std::vector<UsageRow> rest;
    for (std::size_t i = 1; i < chunks.size(); ++i)
      rest.insert(rest.end(), std::make_move_iterator(chunks[i].begin()), std::make_move_iterator(chunks[i].end()));
    for (auto& chunk : chunk_usage_rows(rest, rest_budget)) {
      Snapshot body = templ;
      body.usage_buckets = std::move(chunk);
      bodies.push_back(std::move(body));
    }
  }
  return bodies;
}

}  // namespace device_sync
