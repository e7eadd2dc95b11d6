#include "core/usage/readers.h"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <array>
#include <cstring>

#include "base/json.h"
#include "base/time_text.h"
#include "base/unicode.h"
#include "base/utf8.h"
#include "core/usage/find.h"
#include "core/usage/skim.h"

namespace rdl {

std::optional<std::string> model_name_or_none(const std::optional<std::string>& model) {
  if (!model || model->empty() || *model == "<synthetic>") return std::nullopt;
  return model;
}

}  // namespace rdl

namespace usage {
namespace {

using base::Json;

// Typed reads of the listed members of one line. Absent and null mean "not given"; a value
// of another kind marks the whole line unreadable (`ok` false).
struct Fields {
  bool ok = true;

  const Json* get(const Json* parent, std::string_view key) {
    if (!parent) return nullptr;
    const Json* v = base::find_member(*parent, key);
    return v && !v->is_null() ? v : nullptr;
  }
  const Json* object(const Json* parent, std::string_view key) {
    const Json* v = get(parent, key);
    if (v && !v->is_object()) {
      ok = false;
      return nullptr;
    }
    return v;
  }
  std::optional<std::string> text(const Json* parent, std::string_view key) {
    const Json* v = get(parent, key);
    if (!v) return std::nullopt;
    if (!v->is_string()) {
      ok = false;
      return std::nullopt;
    }
    return v->get<std::string>();
  }
  // A counter: a non-negative JSON integer that fits 64 bits unsigned.
  std::optional<std::uint64_t> counter(const Json* parent, std::string_view key) {
    const Json* v = get(parent, key);
    if (!v) return std::nullopt;
    if (!v->is_number_unsigned()) {
      ok = false;
      return std::nullopt;
    }
    return v->get<std::uint64_t>();
  }
  std::uint64_t count(const Json* parent, std::string_view key) { return counter(parent, key).value_or(0); }
};

// The line's object with only the members a reader looks at (skim.h): the rest of the
// line, message texts and tool output among it, is checked but never copied.
std::optional<Json> parse_object(std::string_view line, const std::vector<Keep>& keep) {
  return skim_object(line, keep);
}

const std::vector<Keep>& claude_members() {
  static const std::vector<Keep> k = {{"type", {}}, {"requestId", {}}, {"timestamp", {}},
                                      {"message", {{"id", {}}, {"model", {}}, {"usage", {}}}}};
  return k;
}
const std::vector<Keep>& gemini_members() {
  static const std::vector<Keep> k = {{"type", {}}, {"id", {}}, {"timestamp", {}}, {"model", {}}, {"tokens", {}}};
  return k;
}
const std::vector<Keep>& gemini_header_members() {
  static const std::vector<Keep> k = {{"projectHash", {}}, {"sessionId", {}}};
  return k;
}
const std::vector<Keep>& codex_members() {
  static const std::vector<Keep> k = {
      {"type", {}},
      {"timestamp", {}},
      {"payload",
       {{"type", {}}, {"id", {}}, {"model", {}}, {"response_id", {}}, {"originator", {}}, {"usage", {}}, {"info", {}}}}};
  return k;
}

std::uint64_t sat_sub(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

bool all_zero(const UsageRecord& r) {
  return r.input_tokens == 0 && r.output_tokens == 0 && r.cache_read_tokens == 0 && r.cache_write_5m_tokens == 0 &&
         r.cache_write_1h_tokens == 0 && r.reasoning_tokens == 0;
}

// SHA-256 through a digest context of the thread's own and an algorithm fetched once: the
// one-shot SHA256() looks the algorithm up again on every call, which costs more than
// hashing a short key.
std::array<unsigned char, SHA256_DIGEST_LENGTH> digest(std::string_view bytes) {
  std::array<unsigned char, SHA256_DIGEST_LENGTH> d{};
  static EVP_MD* const md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  struct Ctx {
    EVP_MD_CTX* p = EVP_MD_CTX_new();
    ~Ctx() { EVP_MD_CTX_free(p); }
  };
  thread_local Ctx ctx;
  unsigned int len = 0;
  if (md && ctx.p && EVP_DigestInit_ex2(ctx.p, md, nullptr) == 1 &&
      EVP_DigestUpdate(ctx.p, bytes.data(), bytes.size()) == 1 && EVP_DigestFinal_ex(ctx.p, d.data(), &len) == 1)
    return d;
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), d.data());
  return d;
}

// The Codex counters of one `CodexUsage` object.
struct CodexCounters {
  std::uint64_t input = 0, output = 0, cache_read = 0, cache_write = 0, reasoning = 0;
  bool zero() const { return input == 0 && output == 0 && cache_read == 0 && cache_write == 0 && reasoning == 0; }
};

CodexCounters codex_counters(Fields& f, const Json* u) {
  CodexCounters c;
  const std::uint64_t cached = f.count(u, "cached_input_tokens");
  c.input = sat_sub(f.count(u, "input_tokens"), cached);
  c.output = f.count(u, "output_tokens");
  c.cache_read = cached;
  c.cache_write = f.count(u, "cache_write_input_tokens");
  c.reasoning = f.count(u, "reasoning_output_tokens");
  return c;
}

// Reads every listed member of a Codex usage object, so that a wrong kind anywhere in it
// refuses the line.
void check_codex_usage(Fields& f, const Json* u) {
  (void)codex_counters(f, u);
  (void)f.counter(u, "total_tokens");
}

}  // namespace

std::string_view codex_client_text(CodexClient c) {
  switch (c) {
    case CodexClient::unset: return "Unset";
    case CodexClient::cli: return "Cli";
    case CodexClient::desktop_app: return "DesktopApp";
    case CodexClient::unrecognised: return "Unrecognised";
  }
  return "Unset";
}

std::optional<CodexClient> codex_client_from_text(std::string_view t) {
  for (auto c : {CodexClient::unset, CodexClient::cli, CodexClient::desktop_app, CodexClient::unrecognised})
    if (codex_client_text(c) == t) return c;
  return std::nullopt;
}

std::span<const std::string_view> line_markers(UsageTool tool) {
  static constexpr std::string_view claude[] = {"\"usage\""};
  static constexpr std::string_view codex[] = {"\"token_usage_record\"", "\"token_count\"", "\"turn_context\"",
                                               "\"session_meta\""};
  static constexpr std::string_view gemini[] = {"\"tokens\"", "\"projectHash\""};
  switch (tool) {
    case UsageTool::codex:
    case UsageTool::codex_cli:
      return codex;
    case UsageTool::gemini:
      return gemini;
    case UsageTool::claude_code:
      break;
  }
  return claude;
}

bool str_contains(std::string_view needle, std::string_view haystack) {
  return find_bytes(haystack, needle) != std::string_view::npos;
}

std::string short_sha256_hex(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  const auto d = digest(bytes);
  std::string out;
  out.reserve(16);
  for (int i = 0; i < 8; ++i) {
    out.push_back(kHex[d[i] >> 4]);
    out.push_back(kHex[d[i] & 0xF]);
  }
  return out;
}

std::uint64_t dedupe_key_of(std::string_view key_text) {
  const auto d = digest(key_text);
  std::uint64_t k = 0;
  for (int i = 0; i < 8; ++i) k = (k << 8) | d[i];
  return k;
}

std::optional<UsageRecord> parse_claude_line(std::string_view line) {
  if (!str_contains("\"usage\"", line)) return std::nullopt;
  auto json = parse_object(line, claude_members());
  if (!json) return std::nullopt;
  Fields f;
  const Json* root = &*json;
  const auto type = f.text(root, "type");
  const auto request_id = f.text(root, "requestId");
  const auto timestamp = f.text(root, "timestamp");
  const Json* message = f.object(root, "message");
  const auto id = f.text(message, "id");
  const auto model = f.text(message, "model");
  const Json* u = f.object(message, "usage");
  const std::uint64_t input = f.count(u, "input_tokens");
  const std::uint64_t output = f.count(u, "output_tokens");
  const std::uint64_t cache_read = f.count(u, "cache_read_input_tokens");
  const std::uint64_t creation = f.count(u, "cache_creation_input_tokens");
  const Json* split = f.object(u, "cache_creation");
  const std::uint64_t e5 = f.count(split, "ephemeral_5m_input_tokens");
  const std::uint64_t e1 = f.count(split, "ephemeral_1h_input_tokens");
  const std::uint64_t thinking = f.count(f.object(u, "output_tokens_details"), "thinking_tokens");
  if (!f.ok) return std::nullopt;

  if (type != "assistant" || !message || !u) return std::nullopt;
  if (!id || id->empty()) return std::nullopt;
  auto name = rdl::model_name_or_none(model);
  if (!name) return std::nullopt;
  if (!timestamp) return std::nullopt;
  const auto secs = parse_rfc3339_secs(*timestamp);
  if (!secs) return std::nullopt;

  UsageRecord r;
  r.model = std::move(*name);
  r.timestamp_secs = *secs;
  r.input_tokens = input;
  r.output_tokens = output;
  r.cache_read_tokens = cache_read;
  r.reasoning_tokens = thinking;
  if (split) {
    r.cache_write_1h_tokens = e1;
    r.cache_write_5m_tokens = sat_add(e5, sat_sub(creation, sat_add(e5, e1)));
  } else {
    r.cache_write_5m_tokens = creation;
  }
  if (all_zero(r)) return std::nullopt;
  r.dedupe_key = dedupe_key_of("claude:" + *id + ":" + request_id.value_or(""));
  r.requests = 1;
  r.tool = UsageTool::claude_code;
  return r;
}

std::optional<UsageRecord> parse_gemini_line(std::string_view line) {
  if (!str_contains("\"tokens\"", line)) return std::nullopt;
  auto json = parse_object(line, gemini_members());
  if (!json) return std::nullopt;
  Fields f;
  const Json* root = &*json;
  const auto type = f.text(root, "type");
  const auto id = f.text(root, "id");
  const auto timestamp = f.text(root, "timestamp");
  const auto model = f.text(root, "model");
  const Json* tokens = f.object(root, "tokens");
  const std::uint64_t input = f.count(tokens, "input");
  const auto output = f.counter(tokens, "output");
  const std::uint64_t cached = f.count(tokens, "cached");
  const std::uint64_t thoughts = f.count(tokens, "thoughts");
  if (!f.ok) return std::nullopt;

  if (type != "gemini") return std::nullopt;
  if (!id || id->empty() || !model || model->empty() || !tokens) return std::nullopt;
  if (!timestamp) return std::nullopt;
  const auto secs = parse_rfc3339_secs(*timestamp);
  if (!secs) return std::nullopt;
  if (input == 0 && output.value_or(0) == 0 && cached == 0 && thoughts == 0) return std::nullopt;

  UsageRecord r;
  r.model = *model;
  r.timestamp_secs = *secs;
  r.input_tokens = sat_sub(input, cached);
  r.output_tokens = output ? sat_add(*output, thoughts) : thoughts;
  r.cache_read_tokens = cached;
  r.reasoning_tokens = thoughts;
  r.dedupe_key = dedupe_key_of("gemini:" + *id);
  r.requests = 1;
  r.tool = UsageTool::gemini;
  return r;
}

std::optional<std::string> parse_gemini_session_header(std::string_view line) {
  if (!str_contains("\"projectHash\"", line)) return std::nullopt;
  auto json = parse_object(line, gemini_header_members());
  if (!json || !json->contains("projectHash")) return std::nullopt;
  const Json* sid = base::find_member(*json, "sessionId");
  if (!sid || !sid->is_string()) return std::nullopt;
  auto text = sid->get<std::string>();
  if (text.empty()) return std::nullopt;
  return text;
}

CodexState new_codex_state() { return CodexState{}; }

CodexClient classify_codex_originator(const std::optional<std::string>& originator) {
  const std::string_view s = originator ? std::string_view(*originator) : std::string_view{};
  // Trim Unicode white space at both ends (the text is valid UTF-8: it came from JSON).
  std::size_t begin = 0, end = s.size();
  while (begin < end) {
    std::size_t p = begin;
    if (!base::unicode::is_white_space(base::utf8::decode(s, p))) break;
    begin = p;
  }
  while (end > begin) {
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    std::size_t p = start;
    if (!base::unicode::is_white_space(base::utf8::decode(s, p))) break;
    end = start;
  }
  if (begin == end) return CodexClient::unrecognised;
  std::string lower(s.substr(begin, end - begin));
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (lower == "codex_cli_rs" || lower == "codex_exec" || lower == "codex-exec" || lower == "codex-tui")
    return CodexClient::cli;
  if (lower.find("desktop") != std::string::npos) return CodexClient::desktop_app;
  return CodexClient::unrecognised;
}

std::optional<UsageRecord> parse_codex_line(CodexState& state, std::string_view line) {
  if (!str_contains("\"token_usage_record\"", line) && !str_contains("\"token_count\"", line) &&
      !str_contains("\"turn_context\"", line) && !str_contains("\"session_meta\"", line))
    return std::nullopt;
  auto json = parse_object(line, codex_members());
  if (!json) return std::nullopt;
  Fields f;
  const Json* root = &*json;
  const auto type = f.text(root, "type");
  const auto timestamp = f.text(root, "timestamp");
  const Json* payload = f.object(root, "payload");
  const auto ptype = f.text(payload, "type");
  const auto pid = f.text(payload, "id");
  const auto pmodel = f.text(payload, "model");
  const auto response_id = f.text(payload, "response_id");
  const auto originator = f.text(payload, "originator");
  const Json* usage_obj = f.object(payload, "usage");
  check_codex_usage(f, usage_obj);
  const Json* info = f.object(payload, "info");
  const Json* last = f.object(info, "last_token_usage");
  const Json* total = f.object(info, "total_token_usage");
  check_codex_usage(f, last);
  check_codex_usage(f, total);
  if (!f.ok || !payload) return std::nullopt;

  auto make = [&](const CodexCounters& c, std::string key_text, std::int64_t secs) {
    UsageRecord r;
    r.model = state.model;
    r.timestamp_secs = secs;
    r.dedupe_key = dedupe_key_of(key_text);
    r.input_tokens = c.input;
    r.output_tokens = c.output;
    r.cache_read_tokens = c.cache_read;
    r.cache_write_5m_tokens = c.cache_write;
    r.reasoning_tokens = c.reasoning;
    r.requests = 1;
    switch (state.client) {
      case CodexClient::desktop_app: r.tool = UsageTool::codex; break;
      case CodexClient::cli: r.tool = UsageTool::codex_cli; break;
      default:
        r.tool = UsageTool::codex_cli;
        state.client_unconfirmed = true;
        break;
    }
    return r;
  };
  auto accepted_time = [&]() -> std::optional<std::int64_t> {
    if (!timestamp) return std::nullopt;
    return parse_rfc3339_secs(*timestamp);
  };

  if (type == "session_meta") {
    state.session_id = pid && !pid->empty() ? pid : std::nullopt;
    state.client = classify_codex_originator(originator);
    return std::nullopt;
  }
  if (type == "turn_context") {
    if (pmodel && !pmodel->empty()) state.model = *pmodel;
    return std::nullopt;
  }
  if (type == "event_msg") {
    if (ptype != "token_count" || state.saw_record || !info || !last) return std::nullopt;
    Fields g;
    const CodexCounters c = codex_counters(g, last);
    if (c.zero()) return std::nullopt;
    const auto total_tokens = g.counter(total, "total_tokens");
    if (!total_tokens) return std::nullopt;
    const auto secs = accepted_time();
    if (!secs) return std::nullopt;
    return make(c, "codex:c:" + state.session_id.value_or("") + ":" + std::to_string(*total_tokens), *secs);
  }
  if (type == "token_usage_record") {
    state.saw_record = true;
    if (!usage_obj) return std::nullopt;
    Fields g;
    const CodexCounters c = codex_counters(g, usage_obj);
    if (c.zero()) return std::nullopt;
    if (!response_id || response_id->empty()) return std::nullopt;
    const auto secs = accepted_time();
    if (!secs) return std::nullopt;
    return make(c, "codex:r:" + *response_id, *secs);
  }
  return std::nullopt;
}

}  // namespace usage
