// What the meter reads out of an answer body: the event-stream splitter, the Gemini event
// joiner, the bounded JSON body, and the readers of the three answer formats, which keep
// only the model, identifiers, a few usage texts and the token counters in the field map.
// Nothing else of a body is kept; lines and events are held only while they are read.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>

#include "base/json.h"
#include "cli/adapter_contract/adapter_contract.h"

namespace meter {

using adapter_contract::ResponseFormat;

inline constexpr std::size_t kMaxLine = 1'048'576;
inline constexpr std::size_t kMaxEvent = 1'048'576;
inline constexpr std::size_t kMaxJsonBody = 4'194'304;

struct MeterBodyState {
  explicit MeterBodyState(ResponseFormat f) : format(f) {}

  std::mutex mu;  // taken after the meter's lock, never before
  ResponseFormat format;
  bool is_event_stream = false;
  std::string line;
  bool line_overflow = false;
  bool pending_cr = false;
  std::string event_data;
  bool event_broken = false;
  std::string json_body;
  bool json_overflow = false;
  base::Json fields = base::Json::object();
};

// The body state's write: the next decoded bytes of the body. Caller holds `state.mu`.
void read_sse_event(MeterBodyState& state, std::string_view bytes);
// The end of the body: reads what is left and empties the buffers. Caller holds `state.mu`.
void read_body_end(MeterBodyState& state);

// One complete line of a Gemini event stream; the end of the current Gemini event.
void gemini_data_line(MeterBodyState& state, std::string_view line);
void flush_gemini_buffer(MeterBodyState& state);

void read_anthropic_usage(base::Json& fields, const base::Json* usage);
void read_openai_usage(base::Json& fields, const base::Json* response);
void read_gemini_response(base::Json& fields, const base::Json& value);

// At most `max` bytes of `text`, cut back to a UTF-8 boundary.
std::string cut_text(std::string_view text, std::size_t max = 128);

// A line that cannot change the field map: none of the four event names is in its bytes
// and it has no "\u" escape that could spell one.
bool line_cannot_matter(std::string_view line);

}  // namespace meter
