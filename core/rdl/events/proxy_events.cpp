#include "core/rdl/events/proxy_events.h"

#include <limits>

#include "core/rdl/ids.h"

namespace rdl::proxy_events {
namespace {

using base::Json;

constexpr std::int64_t kMaxI64 = std::numeric_limits<std::int64_t>::max();

const std::string* bounded_string(const Json& record, std::string_view key, std::size_t min_len, std::size_t max_len) {
  const std::string* s = base::find_string(record, key);
  if (!s || s->size() < min_len || s->size() > max_len) return nullptr;
  return s;
}

std::int64_t saturating_add(std::int64_t a, std::int64_t b) { return a > kMaxI64 - b ? kMaxI64 : a + b; }

// A streamed conversation turn (".../models/<m>:streamGenerateContent", or the Code Assist
// "/v1internal:streamGenerateContent"), whatever query follows.
bool gemini_conversation_turn(const std::string* path) {
  if (!path) return false;
  const std::string_view p = std::string_view(*path).substr(0, path->find_first_of("?#"));
  return p.ends_with(":streamGenerateContent");
}

}  // namespace

std::optional<AgentRow> agent_tool_provider(std::string_view agent) {
  if (agent == "claude") return AgentRow{"claude-code", "anthropic", "chat", TokenScheme::cache_inclusive_input};
  if (agent == "gemini")
    return AgentRow{"gemini-cli", "gcp.gemini", "generate_content", TokenScheme::reasoning_inclusive_output};
  if (agent == "codex") return AgentRow{"codex-cli", "openai", "chat", TokenScheme::as_reported};
  if (agent == "cursor-agent") return AgentRow{"cursor-cli", "cursor", "invoke_agent", TokenScheme::no_usage};
  return std::nullopt;
}

std::optional<std::string> record_id(const Json& record) {
  if (const std::string* id = bounded_string(record, "response_id", 1, 128)) return *id;
  if (const std::string* id = bounded_string(record, "request_id", 1, 128)) return *id;
  return std::nullopt;
}

std::optional<std::int64_t> non_negative_int(const Json& record, std::string_view key) {
  const Json* v = base::find_member(record, key);
  if (!v || !v->is_number_integer()) return std::nullopt;
  if (v->is_number_unsigned()) {
    const auto u = v->get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(kMaxI64)) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  const auto s = v->get<std::int64_t>();
  if (s < 0) return std::nullopt;
  return s;
}

std::optional<RdlEvent> build_model_request_event(const Json& record, std::int64_t occurred_at_ms,
                                                  const std::function<std::string()>& new_id) {
  const std::string* kind = base::find_string(record, "kind");
  const std::string* agent = base::find_string(record, "agent");
  if (!kind || *kind != "model_request" || !agent) return std::nullopt;
  const auto row = agent_tool_provider(*agent);
  if (!row) return std::nullopt;
  const bool cursor = row->scheme == TokenScheme::no_usage;

  std::string identity;
  if (cursor) {
    identity = new_id ? new_id() : ids::to_text(ids::new_uuid_v7());
  } else {
    auto id = record_id(record);
    if (!id) return std::nullopt;
    identity = std::move(*id);
  }

  const auto status = non_negative_int(record, "status");
  if (!status) return std::nullopt;
  const bool completed = *status >= 200 && *status <= 299;

  // Usage first: a completed request without it gives no event at all.
  std::optional<std::int64_t> input, output;
  if (completed && !cursor) {
    input = non_negative_int(record, "input_tokens");
    output = non_negative_int(record, "output_tokens");
    if (!input || !output) return std::nullopt;
  }

  RdlEvent ev = envelope::new_event(completed ? "ai.model_request.completed" : "ai.model_request.failed",
                                    "proxy.tarvik_cli", Surface::desktop, occurred_at_ms);
  ev.tool_slug = std::string(row->tool_slug);
  ev.provider = std::string(row->provider);
  ev.dedupe_key = identity;
  ev.quality.exactness = cursor || !completed ? Exactness::partial : Exactness::exact;

  ev = envelope::with_str_attr(std::move(ev), "gen_ai.provider.name", row->provider);
  ev = envelope::with_i64_attr(std::move(ev), "http.response.status_code", *status);
  if (!cursor) ev = envelope::with_str_attr(std::move(ev), "gen_ai.response.id", identity);

  if (const std::string* host = bounded_string(record, "host", 0, 253))
    ev = envelope::with_str_attr(std::move(ev), "server.address", *host);
  if (auto port = non_negative_int(record, "port"); port && *port < 65536)
    ev = envelope::with_i64_attr(std::move(ev), "server.port", *port);
  if (const std::string* path = base::find_string(record, "path")) {
    const std::string_view p = std::string_view(*path).substr(0, path->find_first_of("?#"));
    if (!p.empty() && p.size() <= 256) ev = envelope::with_str_attr(std::move(ev), "url.path", p);
  }
  if (auto d = non_negative_int(record, "duration_ms"))
    ev = envelope::with_i64_attr(std::move(ev), "morvenet.timing.duration_ms", *d);
  if (auto ttft = non_negative_int(record, "ttft_ms"); ttft && *ttft > 0)
    ev = envelope::with_f64_attr(std::move(ev), "gen_ai.response.time_to_first_chunk", static_cast<double>(*ttft) / 1000.0);
  if (auto n = non_negative_int(record, "request_bytes")) ev = envelope::with_i64_attr(std::move(ev), "http.request.body.size", *n);
  if (auto n = non_negative_int(record, "response_bytes"))
    ev = envelope::with_i64_attr(std::move(ev), "http.response.body.size", *n);
  if (auto n = non_negative_int(record, "rate_limit_remaining"))
    ev = envelope::with_i64_attr(std::move(ev), "morvenet.request.rate_limit_remaining", *n);
  if (const std::string* model = bounded_string(record, "model", 0, 128)) {
    ev = envelope::with_str_attr(std::move(ev), "gen_ai.response.model", *model);
    ev.model = *model;
  }
  for (auto [key, attr] : {std::pair{"service_tier", "morvenet.request.service_tier"},
                           std::pair{"speed", "morvenet.request.speed"},
                           std::pair{"inference_geo", "morvenet.request.inference_geo"}}) {
    if (const std::string* v = bounded_string(record, key, 0, 64)) ev = envelope::with_str_attr(std::move(ev), attr, *v);
  }

  if (!completed) {
    ev = envelope::with_str_attr(std::move(ev), "morvenet.request.status", "failed");
    ev = envelope::with_string_attr(std::move(ev), "error.type", "http_" + std::to_string(*status));
    return ev;
  }
  ev = envelope::with_str_attr(std::move(ev), "morvenet.request.status", "succeeded");
  ev = envelope::with_str_attr(std::move(ev), "gen_ai.operation.name", row->operation_name);
  if (cursor) return ev;

  switch (row->scheme) {
    case TokenScheme::cache_inclusive_input: {
      const std::int64_t read = non_negative_int(record, "cache_read_tokens").value_or(0);
      const std::int64_t write = non_negative_int(record, "cache_write_tokens").value_or(0);
      ev = envelope::with_i64_attr(std::move(ev), "gen_ai.usage.input_tokens", saturating_add(saturating_add(*input, read), write));
      ev = envelope::with_i64_attr(std::move(ev), "gen_ai.usage.output_tokens", *output);
      if (base::find_member(record, "cache_read_tokens"))
        ev = envelope::with_i64_attr(std::move(ev), "gen_ai.usage.cache_read.input_tokens", read);
      if (base::find_member(record, "cache_write_tokens"))
        ev = envelope::with_i64_attr(std::move(ev), "gen_ai.usage.cache_write.input_tokens", write);
      break;
    }
    case TokenScheme::reasoning_inclusive_output: {
      // Gemini CLI's session log shares no request id with the answers read here, so the
      // control plane cannot pair this record with the transcript's: it is told to count
      // that road's usage of the tool. The log holds only the conversation's streamed
      // turns; the tool's other calls (one-shot generateContent) are this road's alone.
      if (gemini_conversation_turn(base::find_string(record, "path")))
        ev = envelope::with_str_attr(std::move(ev), "morvenet.usage.preferred_collector", kGeminiPreferredCollector);
      const auto reasoning = non_negative_int(record, "reasoning_tokens");
      const std::int64_t r = reasoning.value_or(0);
      if (*output > kMaxI64 - r) return std::nullopt;
      ev = envelope::with_i64_attr(std::move(ev), "gen_ai.usage.input_tokens", *input);
      ev = envelope::with_i64_attr(std::move(ev), "gen_ai.usage.output_tokens", *output + r);
      if (auto n = non_negative_int(record, "cache_read_tokens"))
        ev = envelope::with_i64_attr(std::move(ev), "gen_ai.usage.cache_read.input_tokens", *n);
      if (reasoning) ev = envelope::with_i64_attr(std::move(ev), "gen_ai.usage.reasoning.output_tokens", *reasoning);
      if (auto n = non_negative_int(record, "tool_tokens"))
        ev = envelope::with_i64_attr(std::move(ev), "morvenet.usage.tool_tokens", *n);
      break;
    }
    case TokenScheme::as_reported: {
      ev = envelope::with_i64_attr(std::move(ev), "gen_ai.usage.input_tokens", *input);
      ev = envelope::with_i64_attr(std::move(ev), "gen_ai.usage.output_tokens", *output);
      if (auto n = non_negative_int(record, "cache_read_tokens"))
        ev = envelope::with_i64_attr(std::move(ev), "gen_ai.usage.cache_read.input_tokens", *n);
      if (auto n = non_negative_int(record, "reasoning_tokens"))
        ev = envelope::with_i64_attr(std::move(ev), "gen_ai.usage.reasoning.output_tokens", *n);
      break;
    }
    case TokenScheme::no_usage:
      break;
  }
  return ev;
}

}  // namespace rdl::proxy_events
