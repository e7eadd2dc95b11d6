// Usage totals the way the event contract's usageCounting rule says a control plane counts
// them: each model request's tokens once per tool, model, account and hour, however many
// collectors of the device reported it.
#pragma once

#include <string>
#include <vector>

#include "base/json.h"

namespace devplane {

// One accepted envelope and the device whose batch carried it.
struct DeviceEvent {
  std::string device;
  base::Json envelope;
};

// The contract's "usageCounting" object, from the event contract the agent carries.
const base::Json& usage_counting_rule();

// Rows {tool_slug, model, account, hour, collector, input_tokens, output_tokens,
// cache_read_tokens, reasoning_tokens, requests} of the ai.usage.hourly events that count,
// summed per tool, model, account and hour (summed over devices), in that order.
base::Json hourly_totals(const std::vector<DeviceEvent>& events, const base::Json& rule);

// Rows {tool_slug, model, hour, input_tokens, output_tokens, cache_read_tokens,
// reasoning_tokens, requests, dedupe_keys} of the ai.model_request.completed records that
// count, summed per tool, model and hour.
base::Json request_totals(const std::vector<DeviceEvent>& events, const base::Json& rule);

}  // namespace devplane
