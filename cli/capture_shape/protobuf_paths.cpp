#include "cli/capture_shape/protobuf_paths.h"

#include <map>
#include <set>

namespace capture_shape {
namespace {

struct FieldStats {
  std::optional<std::pair<std::uint64_t, std::uint64_t>> range;
  bool varint = false, large = false, fixed32 = false, fixed64 = false;
  std::set<std::string> reads_as;
};

struct DirectionStats {
  std::uint64_t messages = 0;
  std::map<std::uint64_t, FieldStats> fields;
};

struct PathEntry {
  std::string key;
  std::optional<DirectionStats> request, response;
  std::uint64_t unreadable = 0;
};

const std::string* string_member(const base::Json& obj, std::string_view key) { return base::find_string(obj, key); }

// A field number in decimal text, an optional leading plus sign accepted.
std::optional<std::uint64_t> field_number(std::string_view key) {
  if (key.starts_with('+')) key.remove_prefix(1);
  if (key.empty() || key.size() > 20) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : key) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    if (v > (UINT64_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

std::optional<std::uint64_t> unsigned_member(const base::Json& obj, std::string_view key) {
  const base::Json* v = base::find_member(obj, key);
  if (!v) return std::nullopt;
  if (v->is_number_unsigned()) return v->get<std::uint64_t>();
  if (v->is_number_integer() && v->get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v->get<std::int64_t>());
  return std::nullopt;
}

void add_message(DirectionStats& d, const base::Json& message) {
  const base::Json* fields = base::find_member(message, "fields");
  if (!fields || !fields->is_object()) return;
  for (const auto& [key, value] : fields->items()) {
    const auto number = field_number(key);
    if (!number) continue;
    FieldStats& f = d.fields[*number];
    if (const base::Json* v = base::find_member(value, "varint")) {
      f.varint = true;
      auto low = unsigned_member(*v, "value");
      if (!low) low = unsigned_member(*v, "value_min");
      auto high = unsigned_member(*v, "value");
      if (!high) high = unsigned_member(*v, "value_max");
      if (low && high) {
        if (!f.range) f.range = std::pair{*low, *high};
        else f.range = std::pair{std::min(f.range->first, *low), std::max(f.range->second, *high)};
      }
      if (base::find_member(*v, "large")) f.large = true;
    }
    if (base::find_member(value, "fixed32")) f.fixed32 = true;
    if (base::find_member(value, "fixed64")) f.fixed64 = true;
    if (const base::Json* len = base::find_member(value, "len")) {
      if (const base::Json* as = base::find_member(*len, "as"); as && as->is_array())
        for (const auto& a : *as)
          if (a.is_string()) f.reads_as.insert(a.get<std::string>());
    }
  }
}

std::string field_kinds(const FieldStats& f) {
  std::vector<std::string> kinds;
  if (f.varint) {
    std::string v = "varint";
    if (f.range) {
      v += ' ' + std::to_string(f.range->first);
      if (f.range->first != f.range->second) v += ".." + std::to_string(f.range->second);
      if (f.large) v += "+large";
    } else if (f.large) {
      v += " large";
    }
    kinds.push_back(std::move(v));
  }
  if (f.fixed32) kinds.emplace_back("fixed32");
  if (f.fixed64) kinds.emplace_back("fixed64");
  if (!f.reads_as.empty()) {
    std::string l = "len(";
    bool first = true;
    for (const auto& r : f.reads_as) {
      if (!first) l += '/';
      first = false;
      l += r;
    }
    kinds.push_back(l + ")");
  }
  std::string out;
  for (std::size_t i = 0; i < kinds.size(); ++i) out += (i ? "|" : "") + kinds[i];
  return out;
}

std::string direction_part(std::string_view word, const DirectionStats& d) {
  std::string out(word);
  out += ' ' + std::to_string(d.messages) + (d.messages == 1 ? " message" : " messages");
  if (d.fields.empty()) return out;
  out += ", fields ";
  std::size_t listed = 0;
  for (const auto& [number, f] : d.fields) {
    if (listed == kProtobufFieldsListed) break;
    if (listed) out += ", ";
    out += std::to_string(number) + ':' + field_kinds(f);
    ++listed;
  }
  if (d.fields.size() > kProtobufFieldsListed) out += ", +" + std::to_string(d.fields.size() - kProtobufFieldsListed) + " more";
  return out;
}

}  // namespace

std::optional<BodyMessages> protobuf_messages_of_body(const base::Json& body) {
  if (!body.is_object()) return std::nullopt;
  BodyMessages out;
  if (const std::string* format = string_member(body, "format"); format && *format == "protobuf") {
    if (const base::Json* m = base::find_member(body, "message")) out.messages.push_back(m);
    return out;
  }
  if (string_member(body, "unreadable")) {
    out.unreadable = 1;
    return out;
  }
  const base::Json* frames = base::find_member(body, "frames");
  const base::Json* messages = frames ? base::find_member(*frames, "messages") : nullptr;
  if (!messages || !messages->is_array()) return std::nullopt;
  for (const auto& frame : *messages) {
    if (const base::Json* m = base::find_member(frame, "message")) {
      out.messages.push_back(m);
    } else if (const std::string* reason = string_member(frame, "unreadable"); reason && *reason != "end_of_stream") {
      ++out.unreadable;
    }
  }
  return out;
}

std::string path_key(const ExchangeShape& exchange) {
  const std::string* method = string_member(exchange.request, "method");
  const std::string* path = string_member(exchange.request, "path");
  return (method ? *method : std::string("?")) + ' ' + (path ? *path : std::string("?"));
}

std::vector<std::string> protobuf_path_lines(const CaptureShape& shape) {
  std::vector<PathEntry> entries;
  std::map<std::string, std::size_t> index;
  for (const auto& c : shape.connections) {
    for (const auto& e : c.exchanges) {
      const auto req = protobuf_messages_of_body(e.request_body);
      const auto resp = protobuf_messages_of_body(e.response_body);
      if (!req && !resp) continue;
      const std::string key = path_key(e);
      auto [it, inserted] = index.emplace(key, entries.size());
      if (inserted) entries.push_back(PathEntry{key, std::nullopt, std::nullopt, 0});
      PathEntry& entry = entries[it->second];
      auto add = [&](std::optional<DirectionStats>& d, const BodyMessages& body) {
        if (!d) d.emplace();
        d->messages += body.messages.size();
        entry.unreadable += body.unreadable;
        for (const base::Json* m : body.messages) add_message(*d, *m);
      };
      if (req) add(entry.request, *req);
      if (resp) add(entry.response, *resp);
    }
  }
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < entries.size() && i < kProtobufPathLines; ++i) {
    const PathEntry& p = entries[i];
    std::string line = "- `" + p.key + "`: ";
    if (p.request) line += direction_part("request", *p.request) + "; ";
    if (p.response) line += direction_part("response", *p.response) + "; ";
    line += "unreadable " + std::to_string(p.unreadable);
    lines.push_back(std::move(line));
  }
  if (entries.size() > kProtobufPathLines) lines.push_back("- +" + std::to_string(entries.size() - kProtobufPathLines) + " more");
  return lines;
}

}  // namespace capture_shape
