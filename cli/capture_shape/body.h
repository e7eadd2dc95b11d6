// Body shapes: one recorded body (its message's headers, the kept bytes, whether the
// recorder kept all of it) as its body record. The content coding is undone within the
// size limit (headers.h); then the body is described by its kind: length-prefixed frames
// and plain protobuf messages (protobuf.h), a JSON document or a server-sent event stream
// (json_shape.h). Any other body is told by its media type and size alone; no value of a
// body is ever written.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "cli/capture_shape/headers.h"
#include "cli/capture_shape/json_shape.h"

namespace capture_shape {

inline constexpr std::size_t kBodyLimit = 4'194'304;
inline constexpr std::size_t kEventForms = 20;

// The media type of a content-type value: lower case, parameters dropped, type and
// subtype each a schema word (separators ".+_-"), else "other".
std::string media_type_of(std::string_view value);

// "grpc-encoding" or "connect-content-encoding", the header that names the per-message
// coding of a framed media type; none for other types.
std::optional<std::string_view> message_encoding_header(std::string_view media_type);

// Inserts "content_type" and "content_encoding" into a head object.
void body_header_keys(base::Json& head, const HeaderList& headers);

// The body record of a body with these headers.
base::Json describe_body(const HeaderList& headers, std::string_view bytes, bool truncated);

// The body record from the three header values the body's description depends on.
base::Json body_shape(std::optional<std::string_view> content_type, std::optional<std::string_view> content_encoding,
                      std::optional<std::string_view> message_encoding, std::string_view bytes, bool truncated);

struct EventForm {
  JsonNode node;
  std::string text;  // json_form_text of the node
  std::uint64_t count = 0;
};

struct SseEvents {
  std::vector<EventForm> forms;  // in first-seen order, at most 20
  std::uint64_t forms_omitted = 0;
  std::uint64_t non_json_events = 0;
};

// The event forms of decoded text/event-stream bytes (only data fields are read).
SseEvents sse_events(std::string_view bytes);

}  // namespace capture_shape
