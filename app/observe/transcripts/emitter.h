// The transcript event emitter: the transcripts thread's line observer. Every complete new
// line of a session log passes through it; the transcript mapping turns it into a
// session-start event, tool events and, for a line with token usage, a model-request
// event, which go to the event pipeline unless they are too old, not admitted by the
// policy, or already sent (`SeenKeys`). Its answer tells the collector whether the line's
// usage record went out request by request (and so stays out of the hourly ledger).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/observe/transcripts/seen_keys.h"
#include "app/pipeline/rdl/emit.h"
#include "core/rdl/event.h"
#include "core/rdl/mapping/operations.h"
#include "core/rdl/producer/producer.h"
#include "core/usage/collector.h"

namespace transcripts {

inline constexpr std::int64_t kHookGraceMs = 599'999;
inline constexpr std::int64_t kAgeLimitMs = 3'024'000'000;

// One account an AI tool is signed in with, as account discovery reports it.
struct DiscoveredAccount {
  std::string tool_slug;
  std::string account_key;
  std::optional<std::string> email;
};
using Accounts = std::vector<DiscoveredAccount>;

// The account tool slug of a usage tool: "claude-code", "chatgpt", "codex-cli", "gemini-cli".
std::string_view account_slug(usage::UsageTool tool);
// The account key of the first account of the tool's slug, or "unknown".
std::string account_key_for_tool(const Accounts& accounts, usage::UsageTool tool);
// The e-mail of the first account of the tool's slug with that account key, if it has one.
std::optional<std::string> account_email(const Accounts& accounts, usage::UsageTool tool, std::string_view key);

// The event pipeline as the emitter and the thread use it.
struct EmitPorts {
  std::function<rdl::EmitOutcome(rdl::RdlEvent)> emit;               // rdl::emit
  std::function<rdl::TrackedOutcome(rdl::RdlEvent)> emit_tracked;    // rdl::emit_tracked
  std::function<rdl::TrackState(const rdl::EmitTrack&)> track_state;  // rdl::track_state
  std::function<bool(const rdl::RdlEvent&)> policy_admits_event;     // rdl::event_type_permitted
  // Whether the policy may admit some event of the type (producer::policy_may_admit_type
  // under the current policy); unset: it may.
  std::function<bool(std::string_view event_type)> policy_may_admit_type;
};
// Every type of event the emitter may send (the transcript mapping's session, tool-call
// and model-request types).
inline constexpr std::string_view kEmittedEventTypes[] = {
    "ai.session.started",     "ai.session.ended",       "ai.session.status_changed",
    "ai.tool_call.requested", "ai.tool_call.decided",   "ai.tool_call.completed",
    "ai.tool_call.failed",    "ai.model_request.completed", "ai.model_request.failed",
};
// Whether the policy may admit any event the emitter sends. When it cannot, the emitter
// sends nothing and leaves every usage record to the hourly ledger, so the thread reads
// the logs without it (the collector's fast path), with the same records, ledger and files.
bool emitter_may_send(const EmitPorts& ports);

// rdl::emit and the policy pre-check of the process.
EmitPorts pipeline_ports();

// A usage record whose model-request event waits in the side buffer: it counts as sent
// while it waits and once it is admitted; if it is refused on leaving the buffer, the
// record goes to the hourly ledger under `account_key` after all.
struct ParkedRecord {
  std::shared_ptr<rdl::EmitTrack> track;
  usage::UsageRecord record;
  std::string account_key;
};

struct EmitterContext {
  const Accounts& accounts;
  std::int64_t now_ms = 0;
  std::string device_id;
  bool hook_flag = false;  // the hook.claude_code source is enabled
  SeenKeys& seen;
  rdl::mapping::MappingState& mapping;
  const EmitPorts& ports;
  std::vector<ParkedRecord>& parked;  // records of parked model-request events are added here
  // The track of the model-request event the last line sent (queued or parked), for the
  // caller to follow until the queue's state on disk holds it; the caller clears it.
  std::shared_ptr<rdl::EmitTrack> request_track;
};

// True when the record has been accounted for by a model-request event that was queued or
// parked in the side buffer (then added to `ctx.parked`), now or earlier in this process;
// false otherwise and for a line without record.
bool emit_transcript_session_events(EmitterContext& ctx, const usage_collector::LineContext& line_ctx,
                                    std::string_view line, const std::optional<usage::UsageRecord>& record);

}  // namespace transcripts
