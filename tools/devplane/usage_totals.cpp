#include "tools/devplane/usage_totals.h"

#include <cstdio>
#include <map>
#include <set>
#include <tuple>

#include "core/rdl/contract.h"

namespace devplane {
namespace {

using base::Json;

std::string text(const Json& obj, std::string_view key) {
  const std::string* s = base::find_string(obj, key);
  return s ? *s : std::string();
}

std::int64_t count(const Json& attrs, std::string_view key) {
  const Json* v = base::find_member(attrs, key);
  if (!v || !v->is_number_integer()) return 0;
  return v->is_number_unsigned() ? static_cast<std::int64_t>(v->get<std::uint64_t>()) : v->get<std::int64_t>();
}

bool names(const std::string& entry, const std::string& collector) {
  if (entry.ends_with(".*")) return collector.starts_with(entry.substr(0, entry.size() - 1));
  return entry == collector;
}

// The rank of a collector in a list of names; collectors the list does not name come last.
std::size_t rank(const Json& list, const std::string& collector) {
  if (!list.is_array()) return 0;
  for (std::size_t i = 0; i < list.size(); ++i)
    if (list.at(i).is_string() && names(list.at(i).get<std::string>(), collector)) return i;
  return list.size();
}

const Json& member_or_null(const Json& obj, std::string_view key) {
  static const Json null;
  const Json* m = base::find_member(obj, key);
  return m ? *m : null;
}

// "2026-01-02T03:04:05.678Z" -> "2026-01-02T03:00:00.000Z".
std::string hour_of(const std::string& at) {
  if (at.size() < 13) return at;
  return at.substr(0, 13) + ":00:00.000Z";
}

// The account part of an hourly dedupe key (device|tool|account|model|hour, "|" and "%"
// escaped in the parts), or "unknown".
std::string account_of(const Json& envelope) {
  const std::string key = text(envelope, "dedupe_key");
  std::vector<std::string> parts(1);
  for (char c : key) {
    if (c == '|') parts.emplace_back();
    else parts.back() += c;
  }
  if (parts.size() != 5) return "unknown";
  std::string out;
  const std::string& p = parts[2];
  for (std::size_t i = 0; i < p.size(); ++i) {
    int hex = 0;
    if (p[i] == '%' && i + 2 < p.size() && std::sscanf(p.c_str() + i + 1, "%2x", &hex) == 1) {
      out += static_cast<char>(hex);
      i += 2;
    } else {
      out += p[i];
    }
  }
  return out;
}

struct Sum {
  std::int64_t input = 0, output = 0, cache_read = 0, reasoning = 0, requests = 0;
  std::set<std::string> collectors;
  std::vector<std::string> keys;
  void add(const Json& attrs, std::int64_t n) {
    input += count(attrs, "gen_ai.usage.input_tokens");
    output += count(attrs, "gen_ai.usage.output_tokens");
    cache_read += count(attrs, "gen_ai.usage.cache_read.input_tokens");
    reasoning += count(attrs, "gen_ai.usage.reasoning.output_tokens");
    requests += n;
  }
  Json counts() const {
    return {{"cache_read_tokens", cache_read}, {"input_tokens", input}, {"output_tokens", output},
            {"reasoning_tokens", reasoning}, {"requests", requests}};
  }
};

std::string joined(const std::set<std::string>& s) {
  std::string out;
  for (const std::string& c : s) out += (out.empty() ? "" : ",") + c;
  return out;
}

// Latest revision of every event id of one type.
std::vector<const DeviceEvent*> latest(const std::vector<DeviceEvent>& events, std::string_view type) {
  std::map<std::string, std::pair<std::int64_t, const DeviceEvent*>> by_id;
  std::vector<const DeviceEvent*> without_id;
  for (const DeviceEvent& e : events) {
    if (text(e.envelope, "event_type") != type) continue;
    const std::string id = text(e.envelope, "event_id");
    const std::int64_t rev = count(e.envelope, "revision");
    if (id.empty()) {
      without_id.push_back(&e);
      continue;
    }
    auto [it, fresh] = by_id.try_emplace(id, rev, &e);
    if (!fresh && rev >= it->second.first) it->second = {rev, &e};
  }
  for (auto& [id, entry] : by_id) without_id.push_back(entry.second);
  return without_id;
}

}  // namespace

const Json& usage_counting_rule() {
  static const Json rule = [] {
    auto doc = base::parse_strict(rdl::contract::document_text());
    return doc ? member_or_null(*doc, "usageCounting") : Json();
  }();
  return rule;
}

Json hourly_totals(const std::vector<DeviceEvent>& events, const Json& rule) {
  const Json& precedence = member_or_null(member_or_null(rule, "ai.usage.hourly"), "precedence");
  const auto kept = latest(events, "ai.usage.hourly");
  using Group = std::tuple<std::string, std::string, std::string>;  // device, tool, hour
  std::map<Group, std::size_t> best;
  auto group_of = [](const DeviceEvent& e) {
    return Group{e.device, text(e.envelope, "tool_slug"),
                 text(member_or_null(e.envelope, "attributes"), "morvenet.usage.bucket_start")};
  };
  for (const DeviceEvent* e : kept) {
    const std::size_t r = rank(precedence, text(e->envelope, "collector"));
    auto [it, fresh] = best.try_emplace(group_of(*e), r);
    if (!fresh && r < it->second) it->second = r;
  }
  std::map<std::tuple<std::string, std::string, std::string, std::string>, Sum> rows;
  for (const DeviceEvent* e : kept) {
    const std::string collector = text(e->envelope, "collector");
    const Group g = group_of(*e);
    if (rank(precedence, collector) != best.at(g)) continue;
    const Json& attrs = member_or_null(e->envelope, "attributes");
    Sum& s = rows[{std::get<1>(g), text(e->envelope, "model"), account_of(e->envelope), std::get<2>(g)}];
    s.add(attrs, count(attrs, "morvenet.usage.request_count"));
    s.collectors.insert(collector);
  }
  Json out = Json::array();
  for (const auto& [k, s] : rows) {
    Json row = s.counts();
    row["tool_slug"] = std::get<0>(k);
    row["model"] = std::get<1>(k);
    row["account"] = std::get<2>(k);
    row["hour"] = std::get<3>(k);
    row["collector"] = joined(s.collectors);
    out.push_back(std::move(row));
  }
  return out;
}

Json request_totals(const std::vector<DeviceEvent>& events, const Json& rule) {
  const Json& complete = member_or_null(member_or_null(rule, "ai.model_request.completed"), "complete");
  const std::size_t not_complete = complete.is_array() ? complete.size() : 0;
  const auto kept = latest(events, "ai.model_request.completed");
  using Group = std::tuple<std::string, std::string, std::string>;  // device, tool, hour
  auto group_of = [](const DeviceEvent& e) {
    return Group{e.device, text(e.envelope, "tool_slug"), hour_of(text(e.envelope, "occurred_at"))};
  };
  std::map<Group, std::set<std::string>> collectors;
  for (const DeviceEvent* e : kept) collectors[group_of(*e)].insert(text(e->envelope, "collector"));
  std::map<Group, bool> has_complete;
  for (const auto& [g, cs] : collectors)
    for (const std::string& c : cs) has_complete[g] = has_complete[g] || rank(complete, c) < not_complete;

  std::map<std::tuple<std::string, std::string, std::string>, Sum> rows;
  std::set<std::pair<std::string, std::string>> counted_keys;  // device, dedupe key
  for (const DeviceEvent* e : kept) {
    const Group g = group_of(*e);
    const std::string collector = text(e->envelope, "collector");
    const Json& attrs = member_or_null(e->envelope, "attributes");
    if (has_complete[g]) {
      if (rank(complete, collector) >= not_complete) continue;
    } else {
      const std::string preferred = text(attrs, "morvenet.usage.preferred_collector");
      if (!preferred.empty() && preferred != collector && collectors[g].contains(preferred)) continue;
    }
    const std::string key = text(e->envelope, "dedupe_key");
    if (!key.empty() && !counted_keys.emplace(e->device, key).second) continue;
    Sum& s = rows[{std::get<1>(g), text(e->envelope, "model"), std::get<2>(g)}];
    s.add(attrs, 1);
    s.collectors.insert(collector);
    if (!key.empty()) s.keys.push_back(key);
  }
  Json out = Json::array();
  for (const auto& [k, s] : rows) {
    Json row = s.counts();
    row["tool_slug"] = std::get<0>(k);
    row["model"] = std::get<1>(k);
    row["hour"] = std::get<2>(k);
    row["collector"] = joined(s.collectors);
    row["dedupe_keys"] = s.keys;
    out.push_back(std::move(row));
  }
  return out;
}

}  // namespace devplane
