// The server's ingestion switches (`rdl_flags` of a policy answer) and the one question
// every event source asks of them: is the collector named in an event enabled?
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "base/json.h"

namespace rdl {

struct RdlFlags {
  // Master switch of the event path; false unless the server sent `rdl_ingest` as true.
  bool rdl_ingest = false;
  // Every other key of the server's object; a value that is not a JSON boolean is false.
  std::map<std::string, bool, std::less<>> flags;
};

// Reads the answer's `rdl_flags` value (any JSON kind). Anything but an object gives the
// default: master switch off, no flags.
RdlFlags parse_rdl_flags(const base::Json& value);

namespace producer {

// True when the master switch is on and the flag of the collector's source family (the
// text before its first ".") is true; a family outside the table needs the master switch
// alone. "connector.<vendor>" asks for "vendor_<vendor>".
bool source_enabled_by_flags(const RdlFlags& flags, std::string_view collector);

}  // namespace producer
}  // namespace rdl
