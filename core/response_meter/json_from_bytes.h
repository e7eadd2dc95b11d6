// The strict reading of a JSON body or event payload that the response meter and the
// capture shapes share. The whole buffer must be one JSON text: a byte order mark before
// it, a second value or anything but JSON white space after it, nesting deeper than 128
// levels, a duplicate member name and invalid UTF-8 are refused. Objects are sorted maps
// and numbers keep their kind (non-negative integer, negative integer, floating point),
// as base::parse_strict reads them.
#pragma once

#include <string_view>

#include "base/json.h"
#include "base/result.h"

namespace response_meter {

inline constexpr std::size_t kJsonBodyDepth = 128;

// One parsed JSON value, or the reader's error; a value followed by more than white space
// fails with "trailing characters".
base::Result<base::Json> json_from_bytes(std::string_view bytes);

}  // namespace response_meter
