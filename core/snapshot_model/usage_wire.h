// The usage ledger's hourly bucket as the snapshot's usage row.
#pragma once

#include "core/snapshot_model/records.h"
#include "core/usage/ledger.h"

namespace usage {

// The tool's slug by kind: Claude Code "claude-code", the ChatGPT app "chatgpt" ("codex"
// for a bucket kept under the old catalogue's slug), Codex CLI "codex-cli", Gemini CLI
// "gemini-cli"; the bucket start as a UTC date-time text; counters, source and exactness
// copied.
snapshot_model::UsageBucketRow bucket_to_wire(const UsageBucket& bucket);

}  // namespace usage
