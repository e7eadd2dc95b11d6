// The occurrence time of a legacy ingest record: UTC text with a fixed millisecond part.
#pragma once

#include <cstdint>
#include <string>

namespace ingest {

// "YYYY-MM-DDTHH:MM:SS.000Z" of the Unix seconds (the shared UTC formatter's text without
// its final "Z", then ".000Z").
std::string occurred_at_text(std::int64_t secs);

}  // namespace ingest
