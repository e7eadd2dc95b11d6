// The capture shapes on any bytes. The first byte picks the media type and coding of a
// body record, which is then written as valid UTF-8 that reads back as strict JSON; the
// rest is split at the first 0xFF byte (never part of JSON text) into two bodies. JSON
// shapes merge as sets do (merging a shape with itself changes nothing); for JSON and
// protobuf shapes (whose counts add up) the order of two merged shapes does not matter.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/utf8.h"
#include "cli/capture_shape/body.h"
#include "cli/capture_shape/json_shape.h"
#include "cli/capture_shape/protobuf.h"
#include "fuzz/fuzz_check.h"

namespace {

using namespace capture_shape;
using base::Json;

void check_written(const Json& value) {
  const std::string text = base::dump_compact(value);
  FUZZ_CHECK(base::utf8::valid(text));
  auto back = base::parse_strict(text);
  FUZZ_CHECK(back.has_value() && base::json_equal(*back, value));
}

Json merged_json(const Json& a, const Json& b) {
  JsonNode node = summarize_json(a, false, 0);
  merge_json_node(node, summarize_json(b, false, 0));
  return json_shape(node);
}

void check_json(std::string_view first, std::string_view second) {
  auto a = base::parse_strict(first);
  if (!a) return;
  const Json alone = json_shape(summarize_json(*a, false, 0));
  check_written(alone);
  FUZZ_CHECK(base::json_equal(merged_json(*a, *a), alone));
  auto b = base::parse_strict(second);
  if (!b) return;
  const Json ab = merged_json(*a, *b);
  check_written(ab);
  FUZZ_CHECK(base::json_equal(ab, merged_json(*b, *a)));
}

Json merged_message(std::string_view a, std::string_view b, bool& ok) {
  auto x = parse_protobuf(a, 1);
  auto y = parse_protobuf(b, 1);
  ok = x && y;
  if (!ok) return nullptr;
  merge_message_summary(*x, std::move(*y));
  return message_value(*x);
}

void check_protobuf(std::string_view first, std::string_view second) {
  auto a = parse_protobuf(first, 1);
  if (!a) return;
  const Json alone = message_value(*a);
  check_written(alone);
  bool ok = false;
  const Json ab = merged_message(first, second, ok);
  if (!ok) return;
  check_written(ab);
  FUZZ_CHECK(base::json_equal(ab, merged_message(second, first, ok)));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  static constexpr std::string_view kTypes[] = {"application/json",  "application/grpc",        "application/connect+proto",
                                                "text/event-stream", "application/x-protobuf",  "application/octet-stream",
                                                "Application/JSON; charset=utf-8", "text/plain"};
  static constexpr std::string_view kCodings[] = {"identity", "gzip", "deflate", "br"};
  const std::string_view type = kTypes[data[0] & 7];
  const std::optional<std::string_view> coding =
      (data[0] >> 3) & 4 ? std::nullopt : std::optional<std::string_view>(kCodings[(data[0] >> 3) & 3]);
  const std::optional<std::string_view> message_coding =
      (data[0] >> 6) & 1 ? std::optional<std::string_view>("gzip") : std::nullopt;
  const bool truncated = data[0] >> 7;
  const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);

  check_written(body_shape(type, coding, message_coding, rest, truncated));

  const std::size_t cut = rest.find('\xFF');
  const std::string_view first = rest.substr(0, cut);
  const std::string_view second = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
  check_json(first, second);
  check_protobuf(first, second);
  const SseEvents events = sse_events(first);
  FUZZ_CHECK(events.forms.size() <= kEventForms);
  for (const EventForm& f : events.forms) FUZZ_CHECK(f.count > 0);
  return 0;
}
