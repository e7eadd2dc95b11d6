#include "core/snapshot_model/usage_wire.h"

#include "base/time_text.h"

namespace usage {

snapshot_model::UsageBucketRow bucket_to_wire(const UsageBucket& b) {
  snapshot_model::UsageBucketRow r;
  switch (b.tool) {
    case UsageTool::claude_code: r.tool = "claude-code"; break;
    case UsageTool::codex: r.tool = b.legacy_slug ? "codex" : "chatgpt"; break;
    case UsageTool::codex_cli: r.tool = "codex-cli"; break;
    case UsageTool::gemini: r.tool = "gemini-cli"; break;
  }
  r.account_key = b.account_key;
  r.model = b.model;
  r.bucket_start = usage::format_utc_timestamp(b.bucket_start);
  r.input_tokens = b.input_tokens;
  r.output_tokens = b.output_tokens;
  r.cache_read_tokens = b.cache_read_tokens;
  r.cache_write_5m_tokens = b.cache_write_5m_tokens;
  r.cache_write_1h_tokens = b.cache_write_1h_tokens;
  r.reasoning_tokens = b.reasoning_tokens;
  r.requests = b.requests;
  r.source = static_cast<snapshot_model::UsageSource>(b.source);
  r.exactness = static_cast<snapshot_model::BucketExactness>(b.exactness);
  return r;
}

}  // namespace usage
