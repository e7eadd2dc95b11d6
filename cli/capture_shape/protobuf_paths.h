// Protobuf messages per path: the summary's condensed view of the protobuf bodies of a
// run, one line per request path with the message counts of each direction and, for each
// top-level field number, its wire types, the range of its small varints and what its
// length-delimited values read as. Read back from the body records of document.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "cli/capture_shape/document.h"

namespace capture_shape {

inline constexpr std::size_t kProtobufPathLines = 50;
inline constexpr std::size_t kProtobufFieldsListed = 20;

struct BodyMessages {
  std::vector<const base::Json*> messages;  // top-level message objects, in order
  std::uint64_t unreadable = 0;
};

// The messages of a protobuf body (plain, unreadable or framed); none for other bodies.
std::optional<BodyMessages> protobuf_messages_of_body(const base::Json& body);

// The path key of an exchange: the request head's method, a blank and its path ("?" for
// either when absent).
std::string path_key(const ExchangeShape& exchange);

// The lines of the protobuf section, possibly none.
std::vector<std::string> protobuf_path_lines(const CaptureShape& shape);

}  // namespace capture_shape
