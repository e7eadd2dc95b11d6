// A reader of one JSON text that keeps only the members its caller names. The whole text is
// checked as base::parse_strict checks it (the JSON grammar, duplicate member names, numbers
// within a double's range, the nesting limit, nothing but white space after the value), but
// only the kept members are built into values: everything else, such as a message's text or
// a tool's output, is walked over without being copied. So a session log line costs about
// one pass over its bytes, whatever it holds besides its usage.
//
// The text must be valid UTF-8 (the log scan checks each line first).
#pragma once

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace usage {

// One kept member: its name, and the members kept of it when it is an object (none: the
// whole value is kept, whatever its kind).
struct Keep {
  std::string_view name;
  std::vector<Keep> members;
  bool whole() const { return members.empty(); }
};

// The text's top-level object reduced to the kept members (a kept member that is not an
// object where members of it are named is kept whole, so that its kind can be judged);
// none when the text is not a JSON object that parse_strict would accept.
std::optional<base::Json> skim_object(std::string_view text, const std::vector<Keep>& keep,
                                      std::size_t max_depth = base::kDefaultJsonDepth);

}  // namespace usage
