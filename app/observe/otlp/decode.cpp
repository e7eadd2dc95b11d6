#include "app/observe/otlp/decode.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "base/utf8.h"
#include "core/rdl/mapping/apply.h"

namespace rdl::otlp {
namespace {

using base::Json;

// --- shared ---

// The lossy text of protobuf bytes, cut to 65,536 bytes. Only a prefix is decoded: every
// input byte yields at least one output byte, so bytes beyond the first 65,540 never
// reach the kept part.
std::string proto_text(std::string_view bytes) {
  if (bytes.size() > kMaxText + 4) bytes = bytes.substr(0, kMaxText + 4);
  return clip_text(base::utf8::lossy(bytes));
}

const Json* member(const Json& obj, std::string_view key) { return base::find_member(obj, key); }

// --- protobuf ---

bool read_varint(Reader& r, std::uint64_t& out) {
  out = 0;
  for (int i = 0; i < 10; ++i) {
    if (r.pos >= r.data.size()) return false;
    const auto b = static_cast<std::uint8_t>(r.data[r.pos++]);
    out |= static_cast<std::uint64_t>(b & 0x7f) << (7 * i);
    if ((b & 0x80) == 0) return true;
  }
  return false;  // longer than 10 bytes
}

// Iterates the fields of a message: `fn(const Field&)` returns false to fail.
template <class F>
bool for_each_field(std::string_view bytes, F&& fn) {
  Reader r{bytes};
  Field f;
  for (;;) {
    switch (read_protobuf_field(r, f)) {
      case ReadStatus::end: return true;
      case ReadStatus::malformed: return false;
      case ReadStatus::field:
        if (!fn(f)) return false;
    }
  }
}

bool is_len(const Field& f) { return f.kind == WireKind::length_delimited; }
bool is_varint(const Field& f) { return f.kind == WireKind::varint; }
bool is_fixed64(const Field& f) { return f.kind == WireKind::fixed64; }

// Adds one KeyValue to a map: dropped when the map is full, skipped without a key, else
// inserted (a repeated key replacing its value). False when malformed.
bool add_key_value(AttributeMap& map, std::string_view bytes, int level) {
  if (map.size() >= kMaxAttributes) return true;
  auto kv = decode_key_value(bytes, level);
  if (!kv) return false;
  if (kv->key) map.insert_or_assign(std::move(*kv->key), std::move(kv->value));
  return true;
}

bool decode_array(std::string_view bytes, int level, Json& out) {
  out = Json::array();
  return for_each_field(bytes, [&](const Field& f) {
    if (f.number != 1 || !is_len(f) || out.size() >= kMaxArray) return true;
    auto v = decode_any_value(f.bytes, level);
    if (!v) return false;
    out.push_back(std::move(*v));
    return true;
  });
}

bool decode_kvlist(std::string_view bytes, int level, Json& out) {
  AttributeMap map;
  const bool ok = for_each_field(bytes, [&](const Field& f) {
    if (f.number != 1 || !is_len(f)) return true;
    return add_key_value(map, f.bytes, level);
  });
  out = Json(std::move(map));
  return ok;
}

std::optional<AttributeMap> decode_resource(std::string_view bytes) {
  AttributeMap map;
  const bool ok = for_each_field(bytes, [&](const Field& f) {
    if (f.number != 1 || !is_len(f)) return true;
    return add_key_value(map, f.bytes, 0);
  });
  if (!ok) return std::nullopt;
  return map;
}

void add_event_name(OtlpRecord& rec, std::string event_name) {
  if (!rec.attributes.contains("event.name")) rec.attributes.emplace("event.name", Json(std::move(event_name)));
}

bool decode_log_record(std::string_view bytes, OtlpRecord& rec) {
  std::optional<std::int64_t> time, observed;
  std::optional<std::string> event_name;
  const bool ok = for_each_field(bytes, [&](const Field& f) {
    switch (f.number) {
      case 1:
        if (is_fixed64(f)) time = nanos_to_ms(f.value);
        return true;
      case 11:
        if (is_fixed64(f)) observed = nanos_to_ms(f.value);
        return true;
      case 5: {
        if (!is_len(f)) return true;
        auto v = decode_any_value(f.bytes, 0);
        if (!v) return false;
        if (v->is_string()) rec.body = std::move(v->get_ref<std::string&>());
        else rec.body.reset();
        return true;
      }
      case 6:
        return !is_len(f) || add_key_value(rec.attributes, f.bytes, 0);
      case 9:
        if (is_len(f)) rec.trace_id = hex_id_from_bytes(f.bytes);
        return true;
      case 10:
        if (is_len(f)) rec.span_id = hex_id_from_bytes(f.bytes);
        return true;
      case 12:
        if (is_len(f)) event_name = proto_text(f.bytes);
        return true;
      default: return true;
    }
  });
  if (!ok) return false;
  rec.time_ms = time ? time : observed;
  if (event_name) add_event_name(rec, std::move(*event_name));
  return true;
}

bool decode_span(std::string_view bytes, OtlpRecord& rec) {
  std::optional<std::int64_t> start, end;
  rec.name = std::string();
  const bool ok = for_each_field(bytes, [&](const Field& f) {
    switch (f.number) {
      case 1:
        if (is_len(f)) rec.trace_id = hex_id_from_bytes(f.bytes);
        return true;
      case 2:
        if (is_len(f)) rec.span_id = hex_id_from_bytes(f.bytes);
        return true;
      case 4:
        if (is_len(f)) rec.parent_span_id = hex_id_from_bytes(f.bytes);
        return true;
      case 5:
        if (is_len(f)) rec.name = proto_text(f.bytes);
        return true;
      case 7:
        if (is_fixed64(f)) start = nanos_to_ms(f.value);
        return true;
      case 8:
        if (is_fixed64(f)) end = nanos_to_ms(f.value);
        return true;
      case 9:
        return !is_len(f) || add_key_value(rec.attributes, f.bytes, 0);
      default: return true;
    }
  });
  if (!ok) return false;
  rec.start_ms = start.value_or(0);
  rec.end_ms = end ? *end : rec.start_ms;
  rec.time_ms = rec.end_ms;
  return true;
}

// ExportLogsServiceRequest / ExportTraceServiceRequest: field 1 resource entries, each
// with field 1 resource and field 2 scope entries, each with field 2 records.
base::Result<std::vector<OtlpRecord>> decode_protobuf(std::string_view body, bool spans) {
  std::vector<OtlpRecord> out;
  auto decode_entry = [&](std::string_view entry) {
    std::optional<AttributeMap> resource;
    std::vector<std::string_view> scopes;
    // All fields first: the resource may come after its scopes.
    const bool ok = for_each_field(entry, [&](const Field& f) {
      if (!is_len(f)) return true;
      if (f.number == 1) {
        resource = decode_resource(f.bytes);
        return resource.has_value();
      }
      if (f.number == 2) scopes.push_back(f.bytes);
      return true;
    });
    if (!ok) return false;
    auto shared = std::make_shared<const AttributeMap>(resource ? std::move(*resource) : AttributeMap{});
    for (std::string_view scope : scopes) {
      const bool scope_ok = for_each_field(scope, [&](const Field& f) {
        if (f.number != 2 || !is_len(f)) return true;
        if (out.size() >= kMaxRecords) return false;
        OtlpRecord rec;
        if (!(spans ? decode_span(f.bytes, rec) : decode_log_record(f.bytes, rec))) return false;
        rec.resource = shared;
        out.push_back(std::move(rec));
        return true;
      });
      if (!scope_ok) return false;
    }
    return true;
  };
  const bool ok = for_each_field(body, [&](const Field& f) {
    if (f.number != 1 || !is_len(f)) return true;
    return decode_entry(f.bytes);
  });
  if (!ok) return base::fail("the OTLP body is malformed");
  return out;
}

// --- JSON ---

std::optional<std::int64_t> parse_i64_decimal(std::string_view s) {
  if (!s.empty() && s.front() == '+') {
    s.remove_prefix(1);
    if (!s.empty() && s.front() == '-') return std::nullopt;
  }
  if (s.empty()) return std::nullopt;
  std::int64_t v = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v, 10);
  if (ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

std::optional<double> parse_float_text(std::string_view s) {
  if (s.size() > 1 && s.front() == '+' && s[1] != '-' && s[1] != '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  double v = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::general);
  if (ptr != s.data() + s.size()) return std::nullopt;
  if (ec == std::errc::result_out_of_range) return std::nullopt;
  if (ec != std::errc()) return std::nullopt;
  return v;
}

const Json* array_member(const Json& obj, std::string_view key) {
  const Json* v = member(obj, key);
  return v && v->is_array() ? v : nullptr;
}

std::shared_ptr<const AttributeMap> json_resource(const Json& entry) {
  AttributeMap map;
  if (const Json* res = member(entry, "resource"))
    if (const Json* attrs = member(*res, "attributes")) map = attributes_from_json(*attrs, 0);
  return std::make_shared<const AttributeMap>(std::move(map));
}

OtlpRecord json_log_record(const Json& rec_json) {
  OtlpRecord rec;
  if (const Json* attrs = member(rec_json, "attributes")) rec.attributes = attributes_from_json(*attrs, 0);
  if (const std::string* name = base::find_string(rec_json, "eventName")) add_event_name(rec, *name);
  if (const Json* body = member(rec_json, "body")) {
    Json v = any_value_to_json(*body, 0);
    if (v.is_string()) rec.body = std::move(v.get_ref<std::string&>());
  }
  std::optional<std::int64_t> time;
  if (const Json* t = member(rec_json, "timeUnixNano")) time = time_from_json(*t);
  if (!time)
    if (const Json* t = member(rec_json, "observedTimeUnixNano")) time = time_from_json(*t);
  rec.time_ms = time;
  if (const Json* id = member(rec_json, "traceId")) rec.trace_id = hex_id_from_json(*id);
  if (const Json* id = member(rec_json, "spanId")) rec.span_id = hex_id_from_json(*id);
  return rec;
}

OtlpRecord json_span(const Json& span) {
  OtlpRecord rec;
  std::optional<std::int64_t> start, end;
  if (const Json* t = member(span, "startTimeUnixNano")) start = time_from_json(*t);
  if (const Json* t = member(span, "endTimeUnixNano")) end = time_from_json(*t);
  rec.start_ms = start.value_or(0);
  rec.end_ms = end ? *end : rec.start_ms;
  rec.time_ms = rec.end_ms;
  if (const Json* attrs = member(span, "attributes")) rec.attributes = attributes_from_json(*attrs, 0);
  if (const Json* id = member(span, "traceId")) rec.trace_id = hex_id_from_json(*id);
  if (const Json* id = member(span, "spanId")) rec.span_id = hex_id_from_json(*id);
  if (const Json* id = member(span, "parentSpanId")) rec.parent_span_id = hex_id_from_json(*id);
  const std::string* name = base::find_string(span, "name");
  rec.name = name ? clip_text(*name) : std::string();
  return rec;
}

// Objects, arrays and separators outside strings: a bound on the values the parsed
// document will hold, known before it is built.
std::size_t json_structure_count(std::string_view text) {
  std::size_t n = 0;
  bool in_string = false, escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '{' || c == '[' || c == ',') {
      ++n;
    }
  }
  return n;
}

base::Result<std::vector<OtlpRecord>> decode_json(std::string_view body, bool spans) {
  // A parsed document costs tens of bytes per value; the densest bodies would cost dozens
  // of times their size.
  if (json_structure_count(body) > kMaxJsonStructure) return base::fail("the OTLP body holds too many JSON values");
  // Text that has no Unicode form (a lone surrogate escape, ill-formed UTF-8) reads as
  // U+FFFD, as protobuf strings do, rather than losing the whole export.
  auto doc = base::parse_strict(body, base::kDefaultJsonDepth, base::InvalidText::replace);
  if (!doc) return base::fail("the OTLP body is not JSON");
  std::vector<OtlpRecord> out;
  const char* top = spans ? "resourceSpans" : "resourceLogs";
  const char* scope_key = spans ? "scopeSpans" : "scopeLogs";
  const char* records_key = spans ? "spans" : "logRecords";
  const Json* entries = array_member(*doc, top);
  if (!entries) return out;
  for (const Json& entry : *entries) {
    const Json* scopes = array_member(entry, scope_key);
    // Built only when the resource has scopes, but before their records, as one copy.
    std::shared_ptr<const AttributeMap> resource;
    if (!scopes) continue;
    resource = json_resource(entry);
    for (const Json& scope : *scopes) {
      const Json* records = array_member(scope, records_key);
      if (!records) continue;
      for (const Json& r : *records) {
        if (out.size() >= kMaxRecords) return base::fail("the OTLP body holds more than 10000 records");
        OtlpRecord rec = spans ? json_span(r) : json_log_record(r);
        rec.resource = resource;
        out.push_back(std::move(rec));
      }
    }
  }
  return out;
}

}  // namespace

ReadStatus read_protobuf_field(Reader& r, Field& field) {
  if (r.pos >= r.data.size()) return ReadStatus::end;
  std::uint64_t tag = 0;
  if (!read_varint(r, tag) || tag >= (std::uint64_t{1} << 35)) return ReadStatus::malformed;
  field.number = static_cast<std::uint32_t>(tag >> 3);
  field.value = 0;
  field.bytes = {};
  switch (tag & 7) {
    case 0:
      field.kind = WireKind::varint;
      return read_varint(r, field.value) ? ReadStatus::field : ReadStatus::malformed;
    case 1: {
      field.kind = WireKind::fixed64;
      if (r.data.size() - r.pos < 8) return ReadStatus::malformed;
      std::uint64_t v = 0;
      for (int i = 7; i >= 0; --i) v = (v << 8) | static_cast<std::uint8_t>(r.data[r.pos + static_cast<std::size_t>(i)]);
      field.value = v;
      r.pos += 8;
      return ReadStatus::field;
    }
    case 2: {
      field.kind = WireKind::length_delimited;
      std::uint64_t len = 0;
      if (!read_varint(r, len) || len > r.data.size() - r.pos) return ReadStatus::malformed;
      field.bytes = r.data.substr(r.pos, static_cast<std::size_t>(len));
      r.pos += static_cast<std::size_t>(len);
      return ReadStatus::field;
    }
    case 5:
      field.kind = WireKind::fixed32;
      if (r.data.size() - r.pos < 4) return ReadStatus::malformed;
      r.pos += 4;
      return ReadStatus::field;
    default: return ReadStatus::malformed;  // groups (3, 4) and 6, 7
  }
}

std::optional<Json> decode_any_value(std::string_view bytes, int level) {
  if (level >= kNullLevel) return Json(nullptr);
  Json out(nullptr);
  const bool ok = for_each_field(bytes, [&](const Field& f) {
    switch (f.number) {
      case 1:
        if (is_len(f)) out = proto_text(f.bytes);
        return true;
      case 2:
        if (is_varint(f)) out = f.value != 0;
        return true;
      case 3:
        if (is_varint(f)) out = static_cast<std::int64_t>(f.value);
        return true;
      case 4:
        if (is_fixed64(f)) {
          const double d = std::bit_cast<double>(f.value);
          out = std::isfinite(d) ? Json(d) : Json(nullptr);
        }
        return true;
      case 5: return !is_len(f) || decode_array(f.bytes, level + 1, out);
      case 6: return !is_len(f) || decode_kvlist(f.bytes, level + 1, out);
      case 7:
        if (is_len(f)) out = proto_text(f.bytes);
        return true;
      default: return true;
    }
  });
  if (!ok) return std::nullopt;
  return out;
}

std::optional<KeyValue> decode_key_value(std::string_view bytes, int level) {
  KeyValue kv;
  std::optional<std::string_view> value;
  const bool ok = for_each_field(bytes, [&](const Field& f) {
    if (!is_len(f)) return true;
    if (f.number == 1) kv.key = proto_text(f.bytes);
    else if (f.number == 2) value = f.bytes;
    return true;
  });
  if (!ok) return std::nullopt;
  if (kv.key && value) {
    auto v = decode_any_value(*value, level);
    if (!v) return std::nullopt;
    kv.value = std::move(*v);
  }
  return kv;
}

// A scalar member value as written (texts clipped like every text); an object or a list in
// its place is null, so nothing nested slips past the nesting and size limits.
static Json scalar_or_null(const Json& v) {
  if (v.is_string()) return clip_text(v.get<std::string>());
  if (v.is_object() || v.is_array()) return Json(nullptr);
  return v;
}

Json any_value_to_json(const Json& value, int level) {
  if (!value.is_object() || level >= kNullLevel) return Json(nullptr);
  if (const Json* s = member(value, "stringValue"); s && s->is_string()) return clip_text(s->get<std::string>());
  if (const Json* i = member(value, "intValue")) {
    if (i->is_string()) {
      auto v = parse_i64_decimal(i->get_ref<const std::string&>());
      return v ? Json(*v) : Json(nullptr);
    }
    return scalar_or_null(*i);  // null stays null
  }
  if (const Json* d = member(value, "doubleValue")) return scalar_or_null(*d);
  if (const Json* b = member(value, "boolValue")) return scalar_or_null(*b);
  if (const Json* arr = member(value, "arrayValue")) {
    if (const Json* values = array_member(*arr, "values")) {
      Json out = Json::array();
      std::size_t n = 0;
      for (const Json& v : *values) {
        if (n++ >= kMaxArray) break;
        out.push_back(any_value_to_json(v, level + 1));
      }
      return out;
    }
  }
  if (const Json* kv = member(value, "kvlistValue")) {
    if (const Json* values = member(*kv, "values")) return Json(attributes_from_json(*values, level + 1));
  }
  if (const Json* b = member(value, "bytesValue"); b && b->is_string()) return clip_text(b->get<std::string>());
  return Json(nullptr);
}

AttributeMap attributes_from_json(const Json& value, int level) {
  AttributeMap map;
  if (!value.is_array()) return map;
  std::size_t n = 0;
  for (const Json& el : value) {
    if (n++ >= kMaxAttributes) break;
    const std::string* key = base::find_string(el, "key");
    if (!key) continue;
    const Json* v = member(el, "value");
    map.insert_or_assign(*key, v ? any_value_to_json(*v, level) : Json(nullptr));
  }
  return map;
}

std::optional<std::string> hex_id_from_json(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  const std::string& s = value.get_ref<const std::string&>();
  if (s.empty()) return std::nullopt;
  std::string out;
  out.reserve(s.size());
  bool nonzero = false;
  for (char c : s) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return std::nullopt;
    if (c != '0') nonzero = true;
    out += (c >= 'A' && c <= 'F') ? static_cast<char>(c + 0x20) : c;
  }
  if (!nonzero) return std::nullopt;
  return out;
}

std::optional<std::int64_t> time_from_json(const Json& value) {
  double x = 0;
  if (value.is_string()) {
    auto v = parse_float_text(value.get_ref<const std::string&>());
    if (!v) return std::nullopt;
    x = *v;
  } else if (value.is_number()) {
    x = value.get<double>();
  } else {
    return std::nullopt;
  }
  if (!(x > 0)) return std::nullopt;
  return rdl::mapping::value_to_epoch_ms(Json(x));
}

std::optional<std::int64_t> nanos_to_ms(std::uint64_t value) {
  return rdl::mapping::value_to_epoch_ms(Json(static_cast<double>(value)));
}

std::optional<std::string> hex_id_from_bytes(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  bool nonzero = false;
  std::string out;
  out.reserve(bytes.size() * 2);
  for (char c : bytes) {
    const auto b = static_cast<std::uint8_t>(c);
    nonzero = nonzero || b != 0;
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  if (!nonzero) return std::nullopt;
  return out;
}

std::string clip_text(std::string text) {
  if (text.size() > kMaxText) text.resize(base::utf8::cut_at_boundary(text, kMaxText).size());
  return text;
}

base::Result<std::vector<OtlpRecord>> decode_logs(std::string_view body, bool protobuf) {
  return protobuf ? decode_protobuf(body, false) : decode_json(body, false);
}

base::Result<std::vector<OtlpRecord>> decode_traces(std::string_view body, bool protobuf) {
  return protobuf ? decode_protobuf(body, true) : decode_json(body, true);
}

}  // namespace rdl::otlp
