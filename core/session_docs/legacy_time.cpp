#include "core/session_docs/legacy_time.h"

#include "base/time_text.h"

namespace ingest {

std::string occurred_at_text(std::int64_t secs) {
  std::string text = usage::format_utc_timestamp(secs);
  while (!text.empty() && text.back() == 'Z') text.pop_back();
  text += ".000Z";
  return text;
}

}  // namespace ingest
