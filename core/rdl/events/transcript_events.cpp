#include "core/rdl/events/transcript_events.h"

#include <initializer_list>
#include <limits>

#include "core/rdl/envelope.h"
#include "core/rdl/ids.h"
#include "core/rdl/mapping/engine.h"
#include "core/rdl/redact/hosts/hosts.h"

namespace rdl::transcript_events {
namespace {

using base::Json;

std::optional<std::string> domain_of(const Account& account) {
  if (!account) return std::nullopt;
  return normalize_host_name(*account);
}

bool contains(std::string_view line, std::string_view needle) { return line.find(needle) != std::string_view::npos; }

std::optional<Json> parse_line(std::string_view line) {
  auto parsed = base::parse_strict(line);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

mapping::RuleFilter only(std::initializer_list<std::string_view> ids) {
  std::vector<std::string> accepted(ids.begin(), ids.end());
  return [accepted = std::move(accepted)](std::string_view id) {
    for (const auto& a : accepted)
      if (a == id) return true;
    return false;
  };
}

// A tool event must name its tool (a tool result whose call was never seen does not).
bool names_tool(const RdlEvent& ev) { return ev.attributes.contains("gen_ai.tool.name"); }

std::optional<RdlEvent> map_one(std::string_view line, std::string_view prefilter, std::string_view runtime_key,
                                const mapping::RuleFilter& filter, const std::optional<std::string>& session_id,
                                const std::optional<std::string>& model, mapping::MappingState& state,
                                std::string_view device_id, std::int64_t now_ms) {
  if (!contains(line, prefilter)) return std::nullopt;
  auto json = parse_line(line);
  if (!json) return std::nullopt;
  auto mapped = mapping::map_transcript_line(runtime_key, *json, session_id, model, state, device_id, now_ms, filter);
  if (!mapped) return std::nullopt;
  return std::move(mapped->event);
}

std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

RdlEvent session_started(std::string_view collector, std::string session_id, std::int64_t at_ms) {
  RdlEvent ev = envelope::new_event("ai.session.started", collector, Surface::desktop, at_ms);
  mapping::DedupeKeyInputs key;
  key.kind = "session";
  key.type = "started";
  key.session_id = session_id;
  key.occurred_at_ms = at_ms;
  ev.dedupe_key = mapping::record_key_text(key);
  ev.session_id = std::move(session_id);
  return ev;
}

}  // namespace

ToolInfo tool_info(UsageTool tool) {
  switch (tool) {
    case UsageTool::claude_code:
      return {"claude-code", "claude-code", "transcript.claude_code", "anthropic"};
    case UsageTool::codex:
      return {"codex", "chatgpt", "transcript.codex", "openai"};
    case UsageTool::codex_cli:
      return {"codex-cli", "codex-cli", "transcript.codex", "openai"};
    case UsageTool::gemini:
      return {"gemini", "gemini-cli", "transcript.gemini_cli", "gcp.gemini"};
  }
  return {"claude-code", "claude-code", "transcript.claude_code", "anthropic"};
}

RdlEvent set_tool_and_account(RdlEvent event, UsageTool tool, const Account& account) {
  event.tool_slug = std::string(tool_info(tool).tool_slug);
  event.account_email_domain = domain_of(account);
  return event;
}

std::optional<RdlEvent> map_session_id_line(std::string_view line, std::string_view /*device_id*/,
                                            const Account& account) {
  if (!contains(line, "\"sessionId\"")) return std::nullopt;
  auto json = parse_line(line);
  if (!json) return std::nullopt;
  const std::string* session = base::find_string(*json, "sessionId");
  const std::string* timestamp = base::find_string(*json, "timestamp");
  if (!session || session->empty() || !timestamp) return std::nullopt;
  auto at = mapping::parse_timestamp_ms(*timestamp);
  if (!at) return std::nullopt;
  RdlEvent ev = session_started("transcript.claude_code", *session, *at);
  ev.tool_slug = "claude-code";
  ev.provider = "anthropic";
  ev.account_email_domain = domain_of(account);
  return ev;
}

std::optional<RdlEvent> map_codex_session_meta(std::string_view line, UsageTool tool, std::string_view /*device_id*/,
                                               const Account& account) {
  if (!contains(line, "\"session_meta\"")) return std::nullopt;
  auto json = parse_line(line);
  if (!json) return std::nullopt;
  const std::string* type = base::find_string(*json, "type");
  if (!type || *type != "session_meta") return std::nullopt;
  const Json* payload = base::find_member(*json, "payload");
  const std::string* id = payload ? base::find_string(*payload, "id") : nullptr;
  const std::string* timestamp = base::find_string(*json, "timestamp");
  if (!id || id->empty() || !timestamp) return std::nullopt;
  auto at = mapping::parse_timestamp_ms(*timestamp);
  if (!at) return std::nullopt;
  RdlEvent ev = session_started("transcript.codex", *id, *at);
  ev.provider = "openai";
  return set_tool_and_account(std::move(ev), tool, account);
}

std::optional<RdlEvent> map_claude_tool_use(std::string_view line, mapping::MappingState& state,
                                            std::string_view device_id, const Account& account, std::int64_t now_ms) {
  static const mapping::RuleFilter filter = only({"cc.transcript.tool_use", "cc.transcript.tool_result"});
  auto ev = map_one(line, "\"tool_use", "claude_code", filter, std::nullopt, std::nullopt, state, device_id, now_ms);
  if (!ev || !names_tool(*ev)) return std::nullopt;
  ev->account_email_domain = domain_of(account);
  return ev;
}

std::optional<RdlEvent> map_claude_usage(std::string_view line, mapping::MappingState& state,
                                         std::string_view device_id, const Account& account, std::int64_t now_ms) {
  static const mapping::RuleFilter filter = only({"cc.transcript.model_request"});
  auto ev = map_one(line, "\"usage\"", "claude_code", filter, std::nullopt, std::nullopt, state, device_id, now_ms);
  if (!ev) return std::nullopt;
  ev->account_email_domain = domain_of(account);
  return ev;
}

std::optional<RdlEvent> map_codex_function_call(std::string_view line, UsageTool tool,
                                                const std::optional<std::string>& session_id,
                                                mapping::MappingState& state, std::string_view device_id,
                                                const Account& account, std::int64_t now_ms) {
  static const mapping::RuleFilter filter = only({"codex.rollout.function_call", "codex.rollout.function_call_output"});
  auto ev = map_one(line, "\"function_call", "codex", filter, session_id, std::nullopt, state, device_id, now_ms);
  if (!ev || !names_tool(*ev)) return std::nullopt;
  return set_tool_and_account(std::move(*ev), tool, account);
}

std::optional<RdlEvent> map_codex_token_count(std::string_view line, UsageTool tool,
                                              const std::optional<std::string>& session_id,
                                              const std::optional<std::string>& model, mapping::MappingState& state,
                                              std::string_view device_id, const Account& account, std::int64_t now_ms) {
  static const mapping::RuleFilter filter = only({"codex.rollout.token_count"});
  // Newer rollouts record each response's usage under its response id.
  static const mapping::RuleFilter record_filter = only({"codex.rollout.token_usage_record"});
  auto ev = map_one(line, "\"token_count\"", "codex", filter, session_id, model, state, device_id, now_ms);
  if (!ev) ev = map_one(line, "\"token_usage_record\"", "codex", record_filter, session_id, model, state, device_id, now_ms);
  if (!ev) return std::nullopt;
  return set_tool_and_account(std::move(*ev), tool, account);
}

std::vector<RdlEvent> map_gemini_session(std::string_view line, const std::optional<std::string>& session_id,
                                         mapping::MappingState& state, std::string_view device_id,
                                         const Account& account, std::int64_t now_ms) {
  static const mapping::RuleFilter filter =
      only({"gemini.transcript.header", "gemini.transcript.tool_call", "gemini.transcript.model_request"});
  std::vector<RdlEvent> out;
  bool hit = false;
  for (std::string_view needle : {"\"projectHash\"", "\"tokens\"", "\"toolCalls\""}) {
    if (contains(line, needle)) {
      hit = true;
      break;
    }
  }
  if (!hit) return out;
  auto json = parse_line(line);
  if (!json) return out;
  for (auto& mapped :
       mapping::map_transcript_document("gemini_cli", *json, session_id, std::nullopt, state, device_id, now_ms, filter)) {
    mapped.event.account_email_domain = domain_of(account);
    out.push_back(std::move(mapped.event));
  }
  return out;
}

RdlEvent build_usage_hourly_events(const UsageBucket& bucket, std::string_view device_id, const Account& account,
                                   std::int64_t now_secs) {
  const ToolInfo info = tool_info(bucket.tool);
  const std::int64_t end = bucket.bucket_start > std::numeric_limits<std::int64_t>::max() - 3600
                               ? std::numeric_limits<std::int64_t>::max()
                               : bucket.bucket_start + 3600;
  const std::int64_t secs = std::min(end, now_secs);
  constexpr std::int64_t kMaxSecs = std::numeric_limits<std::int64_t>::max() / 1000;
  const std::int64_t occurred_ms = secs > kMaxSecs ? std::numeric_limits<std::int64_t>::max()
                                   : secs < -kMaxSecs ? std::numeric_limits<std::int64_t>::min()
                                                      : secs * 1000;

  RdlEvent ev = envelope::new_event("ai.usage.hourly", info.collector, Surface::desktop, occurred_ms);
  const std::int64_t start_ms = bucket.bucket_start > kMaxSecs ? std::numeric_limits<std::int64_t>::max()
                                : bucket.bucket_start < -kMaxSecs ? std::numeric_limits<std::int64_t>::min()
                                                                  : bucket.bucket_start * 1000;
  const std::uint64_t cache_write = sat_add(bucket.cache_write_5m_tokens, bucket.cache_write_1h_tokens);
  ev = envelope::with_string_attr(std::move(ev), "morvenet.usage.bucket_start", envelope::format_rfc3339_ms(start_ms));
  ev = envelope::with_u64_attr(std::move(ev), "gen_ai.usage.input_tokens",
                               sat_add(sat_add(bucket.input_tokens, bucket.cache_read_tokens), cache_write));
  ev = envelope::with_u64_attr(std::move(ev), "gen_ai.usage.output_tokens", bucket.output_tokens);
  ev = envelope::with_u64_attr(std::move(ev), "morvenet.usage.request_count", bucket.requests);
  ev = envelope::with_u64_attr(std::move(ev), "gen_ai.usage.cache_read.input_tokens", bucket.cache_read_tokens);
  ev = envelope::with_u64_attr(std::move(ev), "gen_ai.usage.cache_write.input_tokens", cache_write);
  ev = envelope::with_u64_attr(std::move(ev), "morvenet.usage.cache_write_5m_tokens", bucket.cache_write_5m_tokens);
  ev = envelope::with_u64_attr(std::move(ev), "morvenet.usage.cache_write_1h_tokens", bucket.cache_write_1h_tokens);
  ev = envelope::with_str_attr(std::move(ev), "gen_ai.operation.name", "chat");
  if (bucket.reasoning_tokens != 0)
    ev = envelope::with_u64_attr(std::move(ev), "gen_ai.usage.reasoning.output_tokens", bucket.reasoning_tokens);

  const std::string slug =
      bucket.tool == UsageTool::codex && bucket.legacy_slug ? std::string("codex") : std::string(info.tool_slug);
  ev = envelope::with_dedupe_key(
      std::move(ev), envelope::dedupe_key_parts4_hour(device_id, slug, bucket.account_key, bucket.model, bucket.bucket_start));
  ev.tool_slug = slug;
  ev.provider = std::string(info.provider);
  ev.model = bucket.model;
  ev.quality.exactness = bucket.exactness == 1 ? Exactness::partial
                         : bucket.exactness == 2 ? Exactness::none
                                                 : Exactness::exact;
  ev.account_email_domain = domain_of(account);
  return ev;
}

}  // namespace rdl::transcript_events
