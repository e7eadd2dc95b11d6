// The legacy records that app discovery and enforcement make (a `discovery` record, the
// three deter outcomes). The sink turns them into records of the legacy ingest path.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"

namespace ai_apps {

enum class RecordKind : std::uint8_t { discovery, deter_succeeded, deter_failed, deter_exhausted };

// "Discovery", "DeterSucceeded", "DeterFailed", "DeterExhausted" (as the logs print them).
std::string_view kind_name(RecordKind kind);

struct LegacyRecord {
  RecordKind kind = RecordKind::discovery;
  std::optional<std::string> bundle_id;
  base::Json metadata;           // an object
  std::int64_t occurred_at = 0;  // whole Unix seconds
  bool operator==(const LegacyRecord&) const = default;
};

}  // namespace ai_apps
