// Protobuf, gRPC and Connect shapes: a protobuf message told by its structure only
// (field numbers, wire types, counts, lengths and what length-delimited payloads read as),
// and a length-prefixed frame stream told by its frames. Only small varints at the top
// level of a body or frame show their value; deeper ones show their number of digits,
// larger ones are only counted; fixed-width values never show. Own parser: no schema is
// known, so nothing here needs a protobuf library.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "base/json.h"
#include "cli/capture_shape/headers.h"
#include "cli/capture_shape/json_shape.h"

namespace capture_shape {

inline constexpr std::uint64_t kSmallVarintMax = 99'999;
inline constexpr std::uint64_t kTagMin = 8;
inline constexpr std::uint64_t kTagMax = 32'767;
inline constexpr std::size_t kMessageDepth = 16;
inline constexpr std::size_t kFramesDescribed = 200;
inline constexpr std::size_t kFieldsListed = 200;

struct MessageSummary;

struct FieldSummary {
  bool varint_seen = false;
  std::uint64_t varint_count = 0;
  std::optional<Range> value_range;  // small varints at the top level
  std::optional<Range> digit_range;  // digit counts of small varints below it
  std::uint64_t large_count = 0;
  std::uint64_t large_digits_max = 0;
  std::uint64_t fixed32_count = 0;
  std::uint64_t fixed64_count = 0;
  bool len_seen = false;
  std::uint64_t len_count = 0;
  std::optional<Range> length_range;
  bool empty = false, text = false, message = false, bytes = false;
  std::unique_ptr<MessageSummary> nested;  // once a payload read as a message

  FieldSummary();
  FieldSummary(FieldSummary&&) noexcept;
  FieldSummary& operator=(FieldSummary&&) noexcept;
  ~FieldSummary();
};

struct MessageSummary {
  std::map<std::uint64_t, FieldSummary> fields;  // by number, 1 to 4,095
  bool depth_cut = false;
};

// The summary of `bytes` read as one message at `depth` (the top level is 1), or none
// when they are no well-formed message.
std::optional<MessageSummary> parse_protobuf(std::string_view bytes, std::size_t depth);

void merge_message_summary(MessageSummary& target, MessageSummary&& summary);

// The message object: {"depth_cut": true}, or "fields" (the 200 smallest numbers) and
// "omitted_fields" when more were seen.
base::Json message_value(const MessageSummary& summary);

// The field object of one field number.
base::Json protobuf_summary(const FieldSummary& field);

// Decodes `bytes` with the content coding `coding` and reads them as a top-level message:
// its message object, or encoding / too_large (decoding) or not_protobuf (parsing).
std::expected<base::Json, Unreadable> protobuf_body(std::string_view bytes, std::string_view coding);

// The frames object of a length-prefixed body and its number of complete frames. Frames
// of a protobuf-carrying type get one object each (the first 200), read with the coding
// named by `message_encoding` (the value of grpc-encoding or connect-content-encoding).
std::pair<base::Json, std::uint64_t> frames_shape(std::string_view bytes, bool protobuf_carrying,
                                                  std::optional<std::string_view> message_encoding);

}  // namespace capture_shape
