// OTLP/HTTP export requests for logs and traces, in protobuf and in JSON, turned into flat
// records: one per log record or span, with its own attributes and the attributes of its
// resource. The protobuf side has its own wire reader and knows only the field numbers it
// uses; no generated code and no schema.
//
// A request fails as a whole (the caller answers 400 "malformed OTLP") on JSON that does not
// parse, on malformed protobuf at any depth, on its 10,001st record and on a JSON body
// denser than the bound below. Everything else
// that is missing, of the wrong type or too large is dropped, cut or made null.
//
// The records of one resource share one copy of the resource's attributes, and a JSON body
// with more than 1,048,576 objects, arrays and separators fails before it is parsed, so
// the decoded size of a request stays in proportion to its body.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace rdl::otlp {

inline constexpr std::size_t kMaxRecords = 10'000;
inline constexpr std::size_t kMaxAttributes = 512;
inline constexpr std::size_t kMaxArray = 512;
inline constexpr int kNullLevel = 9;  // values at this nesting level or deeper become null
inline constexpr std::size_t kMaxText = 65'536;
// Objects, arrays and separators of a JSON body (outside strings); beyond it the request
// fails. OTLP JSON as exporters write it holds a few per 30 bytes.
inline constexpr std::size_t kMaxJsonStructure = 1'048'576;

using AttributeMap = base::Json::object_t;

struct OtlpRecord {
  std::optional<std::int64_t> time_ms;  // logs: time, else observed time; spans: end, else start
  std::optional<std::string> body;      // logs only, when the body is a text
  std::optional<std::string> trace_id, span_id, parent_span_id;  // lower-case hex
  std::optional<std::string> name;  // present (possibly empty) for spans only
  std::int64_t start_ms = 0;        // spans
  std::int64_t end_ms = 0;          // spans: end, else start
  AttributeMap attributes;          // with "event.name" added for a named log event
  std::shared_ptr<const AttributeMap> resource;  // never null; shared by one resource's records
};

// Decoding of a whole request; an error means "malformed OTLP".
base::Result<std::vector<OtlpRecord>> decode_logs(std::string_view body, bool protobuf);
base::Result<std::vector<OtlpRecord>> decode_traces(std::string_view body, bool protobuf);

// --- protobuf wire reading ---

struct Reader {
  std::string_view data;
  std::size_t pos = 0;
};

enum class WireKind : std::uint8_t { varint, fixed64, length_delimited, fixed32 };

struct Field {
  std::uint32_t number = 0;
  WireKind kind = WireKind::varint;
  std::uint64_t value = 0;  // varint, fixed 64-bit (little-endian)
  std::string_view bytes;   // length-delimited
};

enum class ReadStatus : std::uint8_t { field, end, malformed };

// The next field of the reader (advanced past it). Fixed 32-bit fields are skipped and
// reported with no value; groups and wire types 6 and 7 are malformed.
ReadStatus read_protobuf_field(Reader& reader, Field& field);

// A protobuf AnyValue at nesting `level`; none when malformed.
std::optional<base::Json> decode_any_value(std::string_view bytes, int level);

struct KeyValue {
  std::optional<std::string> key;
  base::Json value;
};
// A protobuf KeyValue whose value sits at `level`; none when malformed. The value is not
// decoded when there is no key.
std::optional<KeyValue> decode_key_value(std::string_view bytes, int level);

// --- JSON conversions ---

// A JSON AnyValue object at nesting `level`.
base::Json any_value_to_json(const base::Json& value, int level);
// A JSON array of {"key", "value"} objects; its first 512 elements are looked at.
AttributeMap attributes_from_json(const base::Json& value, int level);
// A non-empty text of hex digits, lower-cased; none for all zeros or anything else.
std::optional<std::string> hex_id_from_json(const base::Json& value);
// A text read as a decimal floating number, or a number, above 0, read as a time.
std::optional<std::int64_t> time_from_json(const base::Json& value);

// --- shared helpers ---

// An OTLP time value read by its size (ns, us, ms or s) into milliseconds.
std::optional<std::int64_t> nanos_to_ms(std::uint64_t value);
// Lower-case hex of id bytes; none for empty or all-zero bytes.
std::optional<std::string> hex_id_from_bytes(std::string_view bytes);
// A text cut to at most 65,536 bytes at a character boundary.
std::string clip_text(std::string text);

}  // namespace rdl::otlp
