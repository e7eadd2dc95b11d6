// The hook frame reader on any bytes. A frame it accepts, written again by the frame
// writer, reads back as the same frame; a text longer than the limit is never accepted.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/json.h"
#include "core/hook_frame/hook_frame.h"
#include "core/rdl/events/hook_wire.h"
#include "fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto frame = hook_wire::parse_frame(text);
  if (!frame) return 0;
  FUZZ_CHECK(text.size() <= hook_wire::kMaxFrameBytes);

  auto line = hook_wire::build_frame(frame->runtime, frame->at_ms, frame->record, frame->hook_ms);
  if (!line) return 0;  // the written form can be longer than the text it was read from
  FUZZ_CHECK(!line->empty() && line->back() == '\n');
  FUZZ_CHECK(line->size() <= hook_wire::kMaxFrameLine);
  auto again = hook_wire::parse_frame(*line);
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(again->runtime == frame->runtime);
  FUZZ_CHECK(again->at_ms == frame->at_ms);
  FUZZ_CHECK(base::json_equal(again->record, frame->record));
  if (frame->hook_ms && std::isfinite(*frame->hook_ms)) {
    FUZZ_CHECK(again->hook_ms.has_value());
    FUZZ_CHECK(*again->hook_ms == *frame->hook_ms);
  } else {
    FUZZ_CHECK(!again->hook_ms.has_value());
  }
  return 0;
}
