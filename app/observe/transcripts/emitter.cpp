#include "app/observe/transcripts/emitter.h"

#include "app/pipeline/rdl/context.h"
#include "app/pipeline/rdl/emit.h"
#include "core/rdl/events/transcript_events.h"
#include "core/rdl/producer/gate_link.h"

namespace transcripts {
namespace {

namespace te = rdl::transcript_events;
using usage::UsageTool;

te::UsageTool to_rdl(UsageTool t) { return static_cast<te::UsageTool>(static_cast<std::uint8_t>(t)); }

bool too_old(const EmitterContext& ctx, const rdl::RdlEvent& ev) {
  return ev.occurred_at_ms < ctx.now_ms - kAgeLimitMs;
}

}  // namespace

std::string_view account_slug(UsageTool tool) { return te::tool_info(to_rdl(tool)).tool_slug; }

std::string account_key_for_tool(const Accounts& accounts, UsageTool tool) {
  const auto slug = account_slug(tool);
  for (const auto& a : accounts)
    if (a.tool_slug == slug) return a.account_key;
  return "unknown";
}

std::optional<std::string> account_email(const Accounts& accounts, UsageTool tool, std::string_view key) {
  const auto slug = account_slug(tool);
  for (const auto& a : accounts)
    if (a.tool_slug == slug && a.account_key == key) return a.email;
  return std::nullopt;
}

EmitPorts pipeline_ports() {
  EmitPorts p;
  p.emit = [](rdl::RdlEvent ev) { return rdl::emit(std::move(ev)); };
  p.emit_tracked = [](rdl::RdlEvent ev) { return rdl::emit_tracked(std::move(ev)); };
  p.track_state = [](const rdl::EmitTrack& t) { return rdl::track_state(t); };
  p.policy_admits_event = [](const rdl::RdlEvent& ev) { return rdl::event_type_permitted(ev); };
  p.policy_may_admit_type = [](std::string_view type) {
    return rdl::producer::policy_may_admit_type(rdl::current_redaction_policy(), type);
  };
  return p;
}

bool emitter_may_send(const EmitPorts& ports) {
  if (!ports.policy_may_admit_type) return true;
  for (const auto type : kEmittedEventTypes)
    if (ports.policy_may_admit_type(type)) return true;
  return false;
}

bool emit_transcript_session_events(EmitterContext& ctx, const usage_collector::LineContext& lc, std::string_view line,
                                    const std::optional<usage::UsageRecord>& record) {
  // 1. The account e-mail of the line's tool.
  const std::string key = account_key_for_tool(ctx.accounts, lc.tool);
  const te::Account email = account_email(ctx.accounts, lc.tool, key);

  // 2. The candidate events.
  std::optional<rdl::RdlEvent> start;
  std::vector<rdl::RdlEvent> tools;
  std::optional<rdl::RdlEvent> request;
  const bool codex = lc.tool == UsageTool::codex || lc.tool == UsageTool::codex_cli;
  switch (lc.tool) {
    case UsageTool::claude_code:
      if (lc.from_start) start = te::map_session_id_line(line, ctx.device_id, email);
      if (auto t = te::map_claude_tool_use(line, ctx.mapping, ctx.device_id, email, ctx.now_ms)) tools.push_back(std::move(*t));
      if (record) request = te::map_claude_usage(line, ctx.mapping, ctx.device_id, email, ctx.now_ms);
      break;
    case UsageTool::codex:
    case UsageTool::codex_cli:
      if (lc.from_start) start = te::map_codex_session_meta(line, to_rdl(lc.tool), ctx.device_id, email);
      if (auto t = te::map_codex_function_call(line, to_rdl(lc.tool), lc.session, ctx.mapping, ctx.device_id, email,
                                               ctx.now_ms))
        tools.push_back(std::move(*t));
      if (record)
        request = te::map_codex_token_count(line, to_rdl(lc.tool), lc.session, lc.model, ctx.mapping, ctx.device_id,
                                            email, ctx.now_ms);
      break;
    case UsageTool::gemini:
      for (auto& ev : te::map_gemini_session(line, lc.session, ctx.mapping, ctx.device_id, email, ctx.now_ms)) {
        if (ev.event_type == "ai.session.started") {
          if (lc.from_start) start = std::move(ev);
        } else if (ev.event_type == "ai.model_request.completed") {
          if (record) request = std::move(ev);
        } else {
          tools.push_back(std::move(ev));
        }
      }
      break;
  }

  // 3. The session start: held back while the hook reports sessions and the start is young.
  if (start) {
    const bool due = ctx.now_ms - start->occurred_at_ms > kHookGraceMs || !ctx.hook_flag;
    if (due && !too_old(ctx, *start) && ctx.ports.policy_admits_event(*start) &&
        remember_key(ctx.seen, "s:" + start->session_id.value_or("")))
      ctx.ports.emit(std::move(*start));
  }

  // 4. Tool events.
  for (auto& ev : tools) {
    const std::string k = "t:" + ev.event_type + ":" + ev.dedupe_key.value_or("");
    if (!too_old(ctx, ev) && ctx.ports.policy_admits_event(ev) && remember_key(ctx.seen, k)) ctx.ports.emit(std::move(ev));
  }

  // 5. The usage record.
  if (!record) return false;
  const std::string rkey = "r:" + std::to_string(record->dedupe_key);
  if (!codex && ctx.seen.contains(rkey)) return true;
  if (!request) return false;
  if (too_old(ctx, *request) || !ctx.ports.policy_admits_event(*request)) return false;
  // A queued event accounts for the record, and so does one parked in the side buffer: the
  // record is followed until the event leaves the buffer, and only if it is refused there
  // does the record go to the hourly ledger (the thread settles it).
  rdl::TrackedOutcome out = ctx.ports.emit_tracked(std::move(*request));
  using Kind = rdl::EmitOutcome::Kind;
  if (out.outcome.kind != Kind::queued && out.outcome.kind != Kind::buffered) return false;
  ctx.request_track = out.track;
  if (out.outcome.kind == Kind::buffered && out.track)
    ctx.parked.push_back(ParkedRecord{std::move(out.track), *record, account_key_for_tool(ctx.accounts, record->tool)});
  if (!codex) remember_key(ctx.seen, rkey);
  return true;
}

}  // namespace transcripts
