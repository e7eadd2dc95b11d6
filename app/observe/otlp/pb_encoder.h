// A protobuf encoder for tests: builds OTLP export requests (and broken ones) field by
// field, with the field numbers of the OTLP messages the receiver reads.
#pragma once

#include <bit>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace otlp::pb {

class Msg {
 public:
  Msg() = default;

  Msg& tag(std::uint32_t field, int wire) { return varint_raw((std::uint64_t{field} << 3) | static_cast<unsigned>(wire)); }
  Msg& varint(std::uint32_t field, std::uint64_t v) { return tag(field, 0).varint_raw(v); }
  Msg& fixed64(std::uint32_t field, std::uint64_t v) {
    tag(field, 1);
    for (int i = 0; i < 8; ++i) bytes_ += static_cast<char>((v >> (8 * i)) & 0xff);
    return *this;
  }
  Msg& fixed32(std::uint32_t field, std::uint32_t v) {
    tag(field, 5);
    for (int i = 0; i < 4; ++i) bytes_ += static_cast<char>((v >> (8 * i)) & 0xff);
    return *this;
  }
  Msg& bytes(std::uint32_t field, std::string_view b) {
    tag(field, 2).varint_raw(b.size());
    bytes_ += b;
    return *this;
  }
  Msg& msg(std::uint32_t field, const Msg& m) { return bytes(field, m.str()); }
  Msg& raw(std::string_view b) {
    bytes_ += b;
    return *this;
  }
  Msg& varint_raw(std::uint64_t v) {
    do {
      std::uint8_t b = v & 0x7f;
      v >>= 7;
      if (v) b |= 0x80;
      bytes_ += static_cast<char>(b);
    } while (v);
    return *this;
  }

  const std::string& str() const { return bytes_; }
  std::size_t size() const { return bytes_.size(); }

 private:
  std::string bytes_;
};

// --- AnyValue, KeyValue ---
inline Msg any_string(std::string_view s) { return Msg().bytes(1, s); }
inline Msg any_bool(bool b) { return Msg().varint(2, b ? 1 : 0); }
inline Msg any_int(std::int64_t v) { return Msg().varint(3, static_cast<std::uint64_t>(v)); }
inline Msg any_double(double d) { return Msg().fixed64(4, std::bit_cast<std::uint64_t>(d)); }
inline Msg any_bytes(std::string_view b) { return Msg().bytes(7, b); }
inline Msg any_array(const std::vector<Msg>& values) {
  Msg arr;
  for (const Msg& v : values) arr.msg(1, v);
  return Msg().msg(5, arr);
}
inline Msg kv(std::string_view key, const Msg& value) { return Msg().bytes(1, key).msg(2, value); }
inline Msg any_kvlist(const std::vector<Msg>& kvs) {
  Msg list;
  for (const Msg& k : kvs) list.msg(1, k);
  return Msg().msg(6, list);
}

// --- Resource ---
inline Msg resource(const std::vector<Msg>& kvs) {
  Msg r;
  for (const Msg& k : kvs) r.msg(1, k);
  return r;
}

// --- LogRecord ---
struct Log {
  std::uint64_t time_ns = 0, observed_ns = 0;
  std::optional<Msg> body;
  std::vector<Msg> attributes;
  std::string trace_id, span_id;  // raw bytes
  std::string event_name;
};
inline Msg log_record(const Log& l) {
  Msg m;
  if (l.time_ns) m.fixed64(1, l.time_ns);
  if (l.observed_ns) m.fixed64(11, l.observed_ns);
  if (l.body) m.msg(5, *l.body);
  for (const Msg& a : l.attributes) m.msg(6, a);
  if (!l.trace_id.empty()) m.bytes(9, l.trace_id);
  if (!l.span_id.empty()) m.bytes(10, l.span_id);
  if (!l.event_name.empty()) m.bytes(12, l.event_name);
  return m;
}

// --- Span ---
struct Span {
  std::string trace_id, span_id, parent_span_id;
  std::string name;
  std::uint64_t start_ns = 0, end_ns = 0;
  std::vector<Msg> attributes;
};
inline Msg span(const Span& s) {
  Msg m;
  if (!s.trace_id.empty()) m.bytes(1, s.trace_id);
  if (!s.span_id.empty()) m.bytes(2, s.span_id);
  if (!s.parent_span_id.empty()) m.bytes(4, s.parent_span_id);
  if (!s.name.empty()) m.bytes(5, s.name);
  if (s.start_ns) m.fixed64(7, s.start_ns);
  if (s.end_ns) m.fixed64(8, s.end_ns);
  for (const Msg& a : s.attributes) m.msg(9, a);
  return m;
}

// ScopeLogs / ScopeSpans: records in field 2 (the scope, field 1, is not read).
inline Msg scope(const std::vector<Msg>& records) {
  Msg s;
  s.msg(1, Msg().bytes(1, "scope-name"));
  for (const Msg& r : records) s.msg(2, r);
  return s;
}
// ResourceLogs / ResourceSpans.
inline Msg resource_entry(const Msg& res, const std::vector<Msg>& scopes, bool resource_last = false) {
  Msg e;
  if (!resource_last) e.msg(1, res);
  for (const Msg& s : scopes) e.msg(2, s);
  if (resource_last) e.msg(1, res);
  return e;
}
// ExportLogsServiceRequest / ExportTraceServiceRequest.
inline std::string request(const std::vector<Msg>& entries) {
  Msg r;
  for (const Msg& e : entries) r.msg(1, e);
  return r.str();
}

}  // namespace otlp::pb
