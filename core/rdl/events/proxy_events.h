// Model-request events from the records the command-line tool's intercepting proxy
// meters: one record becomes "ai.model_request.completed" (2xx upstream status) or
// "ai.model_request.failed", or no event when it cannot be identified or its usage is
// incomplete.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "core/rdl/event.h"

namespace rdl::proxy_events {

enum class TokenScheme : std::uint8_t {
  cache_inclusive_input,      // input = input + cache read + cache write
  reasoning_inclusive_output,  // output = output + reasoning
  as_reported,
  no_usage,
};

struct AgentRow {
  std::string_view tool_slug;
  std::string_view provider;
  std::string_view operation_name;
  TokenScheme scheme;
};

// The row of an agent text ("claude", "gemini", "codex", "cursor-agent"), exact match.
std::optional<AgentRow> agent_tool_provider(std::string_view agent);

// The collector whose usage of Gemini CLI the control plane counts: the proxy's Gemini
// records and the transcript's share no request id (morvenet.usage.preferred_collector).
inline constexpr std::string_view kGeminiPreferredCollector = "transcript.gemini_cli";

// `response_id`, else `request_id`, each when a string of 1 to 128 bytes.
std::optional<std::string> record_id(const base::Json& record);

// The key's value when it is a JSON integer from 0 to the largest signed 64-bit value.
std::optional<std::int64_t> non_negative_int(const base::Json& record, std::string_view key);

// Returns the event of one model-request record, or nothing. `new_id` makes the identity
// of a "cursor-agent" record (a new time-ordered UUID text by default).
std::optional<RdlEvent> build_model_request_event(const base::Json& record, std::int64_t occurred_at_ms,
                                                  const std::function<std::string()>& new_id = {});

}  // namespace rdl::proxy_events
