// The OTLP export decoding on any bytes; the first input byte picks logs or traces (bit 0)
// and protobuf or JSON (bit 1). Invariants, for every request that decodes: at most 10,000
// records, each with a resource; every text valid UTF-8; ids lower-case hexadecimal. For
// protobuf also: names and texts within 65,536 bytes, attribute maps and arrays within
// their counts and values no deeper than the null level.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/observe/otlp/decode.h"
#include "base/json.h"
#include "base/utf8.h"
#include "fuzz/fuzz_check.h"

namespace {

using rdl::otlp::AttributeMap;
using rdl::otlp::OtlpRecord;

void check_text(std::string_view s, bool bounded) {
  FUZZ_CHECK(base::utf8::valid(s));
  if (bounded) FUZZ_CHECK(s.size() <= rdl::otlp::kMaxText);
}

// `depth` counts the arrays and objects around `v` inside its attribute map.
void check_value(const base::Json& v, int depth, bool bounded) {
  if (v.is_string()) {
    check_text(v.get_ref<const std::string&>(), bounded);
  } else if (v.is_array() || v.is_object()) {
    if (bounded) {
      FUZZ_CHECK(depth < rdl::otlp::kNullLevel);
      FUZZ_CHECK(v.size() <= (v.is_array() ? rdl::otlp::kMaxArray : rdl::otlp::kMaxAttributes));
    }
    if (v.is_object())
      for (const auto& [k, el] : v.items()) check_text(k, bounded);
    for (const base::Json& el : v) check_value(el, depth + 1, bounded);
  }
}

void check_map(const AttributeMap& map, bool bounded, std::size_t extra) {
  if (bounded) FUZZ_CHECK(map.size() <= rdl::otlp::kMaxAttributes + extra);
  for (const auto& [k, v] : map) {
    check_text(k, bounded);
    check_value(v, 0, bounded);
  }
}

void check_id(const std::optional<std::string>& id) {
  if (!id) return;
  FUZZ_CHECK(!id->empty());
  for (char c : *id) FUZZ_CHECK((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
  FUZZ_CHECK(id->find_first_not_of('0') != std::string::npos);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const bool spans = (data[0] & 1) != 0;
  const bool protobuf = (data[0] & 2) == 0;
  const std::string_view body(reinterpret_cast<const char*>(data + 1), size - 1);
  auto records = spans ? rdl::otlp::decode_traces(body, protobuf) : rdl::otlp::decode_logs(body, protobuf);
  if (!records) {
    FUZZ_CHECK(!records.error().message.empty());
    return 0;
  }
  FUZZ_CHECK(records->size() <= rdl::otlp::kMaxRecords);
  for (const OtlpRecord& r : *records) {
    FUZZ_CHECK(r.resource != nullptr);
    check_map(*r.resource, protobuf, 0);
    check_map(r.attributes, protobuf, 1);  // "event.name" comes on top
    if (r.body) check_text(*r.body, protobuf);
    if (r.name) check_text(*r.name, true);
    FUZZ_CHECK(spans == r.name.has_value());
    if (spans) FUZZ_CHECK(!r.body.has_value());
    check_id(r.trace_id);
    check_id(r.span_id);
    check_id(r.parent_span_id);
  }
  return 0;
}
