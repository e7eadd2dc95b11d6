// Events from AI tools' session transcripts: session starts of Claude Code and Codex
// from two fixed builders, tool calls and model requests through the transcript rules of
// the mapping document (each mapper restricted to its rule ids), and the hourly usage
// event of one usage bucket. A plain substring test decides, before any JSON is parsed,
// whether a line can concern a mapper at all.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/rdl/event.h"
#include "core/rdl/mapping/operations.h"

namespace rdl::transcript_events {

// The AI tool of a transcript or usage bucket.
enum class UsageTool : std::uint8_t { claude_code = 0, codex = 1, codex_cli = 2, gemini = 3 };

// One hourly usage bucket of one AI tool account, as far as the hourly event reads it.
struct UsageBucket {
  UsageTool tool = UsageTool::claude_code;
  std::string account_key;
  std::string model;
  std::int64_t bucket_start = 0;  // Unix second at which the hour begins
  std::uint8_t exactness = 0;     // 0 exact, 1 partial, 2 none
  std::uint64_t input_tokens = 0, output_tokens = 0, cache_read_tokens = 0, cache_write_5m_tokens = 0,
                cache_write_1h_tokens = 0, reasoning_tokens = 0, requests = 0;
  bool legacy_slug = false;  // meaningful for UsageTool::codex
};

struct ToolInfo {
  std::string_view word, tool_slug, collector, provider;
};
ToolInfo tool_info(UsageTool tool);

using Account = std::optional<std::string>;

std::optional<RdlEvent> map_session_id_line(std::string_view line, std::string_view device_id, const Account& account);
std::optional<RdlEvent> map_codex_session_meta(std::string_view line, UsageTool tool, std::string_view device_id,
                                               const Account& account);
std::optional<RdlEvent> map_claude_tool_use(std::string_view line, mapping::MappingState& state,
                                            std::string_view device_id, const Account& account, std::int64_t now_ms);
std::optional<RdlEvent> map_claude_usage(std::string_view line, mapping::MappingState& state,
                                         std::string_view device_id, const Account& account, std::int64_t now_ms);
std::optional<RdlEvent> map_codex_function_call(std::string_view line, UsageTool tool,
                                                const std::optional<std::string>& session_id,
                                                mapping::MappingState& state, std::string_view device_id,
                                                const Account& account, std::int64_t now_ms);
std::optional<RdlEvent> map_codex_token_count(std::string_view line, UsageTool tool,
                                              const std::optional<std::string>& session_id,
                                              const std::optional<std::string>& model, mapping::MappingState& state,
                                              std::string_view device_id, const Account& account, std::int64_t now_ms);
std::vector<RdlEvent> map_gemini_session(std::string_view line, const std::optional<std::string>& session_id,
                                         mapping::MappingState& state, std::string_view device_id,
                                         const Account& account, std::int64_t now_ms);

// Replaces `tool_slug` by the tool's slug and `account_email_domain` by the normalised
// account text (absent without one).
RdlEvent set_tool_and_account(RdlEvent event, UsageTool tool, const Account& account);

// The "ai.usage.hourly" event of one bucket; `now_secs` is the current Unix second.
RdlEvent build_usage_hourly_events(const UsageBucket& bucket, std::string_view device_id, const Account& account,
                                   std::int64_t now_secs);

}  // namespace rdl::transcript_events
