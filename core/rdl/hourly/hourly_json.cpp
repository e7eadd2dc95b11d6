// The file form of the hourly state: a compact writer with the members in their fixed
// order, and a strict reader that also takes each record as an array of its values.
#include <array>
#include <limits>

#include "base/json.h"
#include "base/result.h"
#include "core/rdl/hourly/hourly.h"

namespace rdl::hourly {
namespace {

void put_string(std::string& out, std::string_view s) { out += base::dump_compact(base::Json(std::string(s))); }

void put_int(std::string& out, std::string_view name, std::int64_t v, bool comma = true) {
  if (comma) out += ',';
  put_string(out, name);
  out += ':';
  out += std::to_string(v);
}

void write_key(std::string& out, const Key& k) {
  out += "{\"tool_slug\":";
  put_string(out, k.tool_slug);
  out += ",\"provider\":";
  put_string(out, k.provider);
  out += ",\"model\":";
  put_string(out, k.model);
  out += ",\"account\":";
  put_string(out, k.account);
  put_int(out, "hour_ms", k.hour_ms);
  out += '}';
}

void write_sums(std::string& out, const Sums& s) {
  out += '{';
  put_int(out, "input", s.input, false);
  put_int(out, "output", s.output);
  put_int(out, "cache_read", s.cache_read);
  put_int(out, "cache_write", s.cache_write);
  put_int(out, "cache_write_5m", s.cache_write_5m);
  put_int(out, "cache_write_1h", s.cache_write_1h);
  put_int(out, "reasoning", s.reasoning);
  put_int(out, "requests", s.requests);
  put_int(out, "duration_ms", s.duration_ms);
  put_int(out, "duration_count", s.duration_count);
  out += ",\"durations\":[";
  for (std::size_t i = 0; i < s.durations.size(); ++i) {
    if (i) out += ',';
    out += std::to_string(s.durations[i]);
  }
  out += ']';
  put_int(out, "cost_micro_usd", s.cost_micro_usd);
  out += s.has_cost ? ",\"has_cost\":true" : ",\"has_cost\":false";
  out += s.dirty ? ",\"dirty\":true}" : ",\"dirty\":false}";
}

// The members of a record, by name from an object or by position from an array.
template <std::size_t N>
base::Result<std::array<const base::Json*, N>> members(const base::Json& v, const std::array<const char*, N>& names,
                                                        std::string_view what) {
  std::array<const base::Json*, N> out{};
  if (v.is_object()) {
    for (std::size_t i = 0; i < N; ++i) {
      out[i] = base::find_member(v, names[i]);
      if (!out[i]) return base::fail(std::string(what) + " lacks " + names[i]);
    }
    return out;
  }
  if (v.is_array()) {
    if (v.size() != N) return base::fail(std::string(what) + " has the wrong number of values");
    for (std::size_t i = 0; i < N; ++i) out[i] = &v[i];
    return out;
  }
  return base::fail(std::string(what) + " is neither an object nor an array");
}

base::Result<std::int64_t> as_i64(const base::Json& v) {
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return base::fail("an integer is out of range");
    return static_cast<std::int64_t>(u);
  }
  if (v.is_number_integer()) return v.get<std::int64_t>();
  return base::fail("a value is not an integer");
}

base::Result<std::string> as_string(const base::Json& v) {
  if (!v.is_string()) return base::fail("a value is not a string");
  return v.get<std::string>();
}

base::Result<bool> as_bool(const base::Json& v) {
  if (!v.is_boolean()) return base::fail("a value is not a boolean");
  return v.get<bool>();
}

base::Result<Key> read_key(const base::Json& v) {
  auto m = members<5>(v, {"tool_slug", "provider", "model", "account", "hour_ms"}, "a key");
  if (!m) return std::unexpected(m.error());
  Key k;
  auto a = as_string(*(*m)[0]);
  auto b = as_string(*(*m)[1]);
  auto c = as_string(*(*m)[2]);
  auto d = as_string(*(*m)[3]);
  auto h = as_i64(*(*m)[4]);
  if (!a || !b || !c || !d || !h) return base::fail("a key member has the wrong kind");
  k.tool_slug = std::move(*a);
  k.provider = std::move(*b);
  k.model = std::move(*c);
  k.account = std::move(*d);
  k.hour_ms = *h;
  return k;
}

base::Result<Sums> read_sums(const base::Json& v) {
  auto m = members<14>(v,
                       {"input", "output", "cache_read", "cache_write", "cache_write_5m", "cache_write_1h", "reasoning",
                        "requests", "duration_ms", "duration_count", "durations", "cost_micro_usd", "has_cost",
                        "dirty"},
                       "sums");
  if (!m) return std::unexpected(m.error());
  Sums s;
  std::int64_t* ints[] = {&s.input,    &s.output,      &s.cache_read,     &s.cache_write,    &s.cache_write_5m,
                          &s.cache_write_1h, &s.reasoning, &s.requests,   &s.duration_ms,    &s.duration_count};
  for (std::size_t i = 0; i < 10; ++i) {
    auto n = as_i64(*(*m)[i]);
    if (!n) return std::unexpected(n.error());
    *ints[i] = *n;
  }
  const base::Json& durations = *(*m)[10];
  if (!durations.is_array()) return base::fail("durations is not an array");
  for (const base::Json& d : durations) {
    auto n = as_i64(d);
    if (!n) return std::unexpected(n.error());
    if (s.durations.size() < kMaxDurations) s.durations.push_back(*n);
  }
  auto cost = as_i64(*(*m)[11]);
  auto has_cost = as_bool(*(*m)[12]);
  auto dirty = as_bool(*(*m)[13]);
  if (!cost || !has_cost || !dirty) return base::fail("a sums member has the wrong kind");
  s.cost_micro_usd = *cost;
  s.has_cost = *has_cost;
  s.dirty = *dirty;
  return s;
}

base::Result<Bucket> read_bucket(const base::Json& v) {
  auto m = members<2>(v, {"key", "sums"}, "a bucket");
  if (!m) return std::unexpected(m.error());
  auto k = read_key(*(*m)[0]);
  if (!k) return std::unexpected(k.error());
  auto s = read_sums(*(*m)[1]);
  if (!s) return std::unexpected(s.error());
  return Bucket{std::move(*k), std::move(*s)};
}

base::Result<HourlyState> read_state(const base::Json& v) {
  auto m = members<2>(v, {"buckets", "seen"}, "the state");
  if (!m) return std::unexpected(m.error());
  const base::Json& buckets = *(*m)[0];
  const base::Json& seen = *(*m)[1];
  if (!buckets.is_object()) return base::fail("buckets is not an object");
  if (!seen.is_array()) return base::fail("seen is not an array");
  HourlyState state;
  for (const auto& [id, value] : buckets.items()) {
    auto b = read_bucket(value);
    if (!b) return std::unexpected(b.error());
    state.buckets.emplace(id, std::move(*b));
  }
  for (const base::Json& s : seen) {
    auto t = as_string(s);
    if (!t) return std::unexpected(t.error());
    state.seen.insert(std::move(*t));
  }
  return state;
}

}  // namespace

std::string state_to_json(const HourlyState& state) {
  std::string out = "{\"buckets\":{";
  bool first = true;
  for (const auto& [id, bucket] : state.buckets) {
    if (!first) out += ',';
    first = false;
    put_string(out, id);
    out += ":{\"key\":";
    write_key(out, bucket.key);
    out += ",\"sums\":";
    write_sums(out, bucket.sums);
    out += '}';
  }
  out += "},\"seen\":[";
  first = true;
  for (const std::string& s : state.seen) {
    if (!first) out += ',';
    first = false;
    put_string(out, s);
  }
  out += "]}";
  return out;
}

HourlyState state_from_json(std::string_view text) {
  auto parsed = base::parse_strict(text, base::kDefaultJsonDepth);
  if (!parsed) return {};
  auto state = read_state(*parsed);
  if (!state) return {};
  return std::move(*state);
}

}  // namespace rdl::hourly
