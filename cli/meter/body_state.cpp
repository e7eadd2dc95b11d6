#include "cli/meter/body_state.h"

#include <cmath>
#include <cstring>

#include "base/utf8.h"
#include "core/response_meter/json_from_bytes.h"

namespace meter {
namespace {

std::optional<base::Json> parse(std::string_view bytes) {
  auto v = response_meter::json_from_bytes(bytes);
  if (!v) return std::nullopt;
  return std::move(*v);
}

const base::Json* member(const base::Json* obj, std::string_view key) {
  if (obj == nullptr || !obj->is_object()) return nullptr;
  return base::find_member(*obj, key);
}

// The token counter rule.
std::optional<std::uint64_t> counter(const base::Json* v) {
  if (v == nullptr) return std::nullopt;
  if (v->is_number_unsigned()) return v->get<std::uint64_t>();
  if (v->is_number_integer()) return std::nullopt;  // negative
  if (v->is_number_float()) {
    const double d = v->get<double>();
    if (!(d >= 0.0) || d > 9007199254740991.0 || std::floor(d) != d) return std::nullopt;
    return static_cast<std::uint64_t>(d);
  }
  return std::nullopt;
}

void put_counter(base::Json& fields, const char* key, const base::Json* v) {
  if (auto n = counter(v)) fields[key] = *n;
}

const std::string* string_of(const base::Json* v) { return v != nullptr && v->is_string() ? v->get_ptr<const std::string*>() : nullptr; }

bool has(const base::Json& fields, const char* key) { return fields.contains(key); }

void anthropic_line(MeterBodyState& state, std::string_view line) {
  if (line.size() < 5 || line.substr(0, 5) != "data:") return;
  if (line_cannot_matter(line)) return;
  const std::string text = base::utf8::lossy(line.substr(5));
  std::string_view rest = text;
  const auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; };
  while (!rest.empty() && ws(rest.front())) rest.remove_prefix(1);
  while (!rest.empty() && ws(rest.back())) rest.remove_suffix(1);
  if (rest.empty() || rest.front() != '{') return;
  auto value = parse(rest);
  if (!value) return;
  const std::string* type = string_of(member(&*value, "type"));
  if (type == nullptr) return;
  if (*type == "message_start") {
    const base::Json* message = member(&*value, "message");
    if (message == nullptr || !message->is_object()) return;
    if (const std::string* model = string_of(member(message, "model"))) state.fields["model"] = cut_text(*model);
    read_anthropic_usage(state.fields, member(message, "usage"));
  } else if (*type == "message_delta") {
    read_anthropic_usage(state.fields, member(&*value, "usage"));
  } else if (*type == "response.completed" || *type == "response.incomplete") {
    read_openai_usage(state.fields, member(&*value, "response"));
  }
}

void handle_line(MeterBodyState& state, std::string_view line) {
  switch (state.format) {
    case ResponseFormat::anthropic_messages:
      anthropic_line(state, line);
      break;
    case ResponseFormat::gemini_generate_content:
      gemini_data_line(state, line);
      break;
    case ResponseFormat::none:
      break;
  }
}

}  // namespace

std::string cut_text(std::string_view text, std::size_t max) {
  if (text.size() <= max) return std::string(text);
  std::size_t n = max;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  return std::string(text.substr(0, n));
}

bool line_cannot_matter(std::string_view line) {
  if (line.find("\\u") != std::string_view::npos) return false;
  // The four names share two stems: each is looked for once, and its endings only where
  // it stands.
  struct Stem {
    std::string_view stem;
    std::string_view endings[2];
  };
  static constexpr Stem kStems[] = {{"message_", {"start", "delta"}}, {"response.", {"completed", "incomplete"}}};
  for (const Stem& s : kStems) {
    for (std::size_t at = line.find(s.stem); at != std::string_view::npos; at = line.find(s.stem, at + 1)) {
      const std::string_view rest = line.substr(at + s.stem.size());
      if (rest.starts_with(s.endings[0]) || rest.starts_with(s.endings[1])) return false;
    }
  }
  return true;
}

namespace {

// The first CR or LF of `bytes`. std::string_view::find_first_of calls memchr once per
// byte; two bounded memchr scans are many times faster on long lines.
std::size_t find_line_end(std::string_view bytes) {
  const char* begin = bytes.data();
  const void* lf = std::memchr(begin, '\n', bytes.size());
  const std::size_t limit = lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - begin) : bytes.size();
  if (const void* cr = std::memchr(begin, '\r', limit)) return static_cast<std::size_t>(static_cast<const char*>(cr) - begin);
  return lf ? limit : std::string_view::npos;
}

}  // namespace

void read_sse_event(MeterBodyState& s, std::string_view bytes) {
  if (!s.is_event_stream) {
    if (s.json_overflow) return;
    if (s.json_body.size() + bytes.size() > kMaxJsonBody) {
      std::string().swap(s.json_body);
      s.json_overflow = true;
      return;
    }
    s.json_body.append(bytes);
    return;
  }
  while (!bytes.empty()) {
    if (s.pending_cr) {
      s.pending_cr = false;
      if (bytes.front() == '\n') {
        bytes.remove_prefix(1);
        continue;
      }
    }
    const std::size_t term = find_line_end(bytes);
    if (term == std::string_view::npos) {
      if (s.line_overflow) return;
      if (s.line.size() + bytes.size() > kMaxLine) {
        std::string().swap(s.line);
        s.line_overflow = true;
        return;
      }
      s.line.append(bytes);
      return;
    }
    s.pending_cr = bytes[term] == '\r';
    if (s.line_overflow || s.line.size() + term > kMaxLine) {
      if (!s.line_overflow) std::string().swap(s.line);
      s.line_overflow = false;
      s.event_broken = true;
    } else if (s.line.empty()) {
      handle_line(s, bytes.substr(0, term));  // the whole line is in this chunk: no copy
    } else {
      s.line.append(bytes.substr(0, term));
      handle_line(s, s.line);
      s.line.clear();
    }
    bytes.remove_prefix(term + 1);
  }
}

void gemini_data_line(MeterBodyState& s, std::string_view line) {
  if (line.empty()) {
    flush_gemini_buffer(s);
    return;
  }
  if (line.size() < 5 || line.substr(0, 5) != "data:" || s.event_broken) return;
  const std::size_t add = line.size() - 5;
  if (s.event_data.size() + 1 + add > kMaxEvent) {
    std::string().swap(s.event_data);
    s.event_broken = true;
    return;
  }
  if (!s.event_data.empty()) s.event_data += '\n';
  s.event_data.append(line.substr(5));
}

void flush_gemini_buffer(MeterBodyState& s) {
  std::string data;
  data.swap(s.event_data);
  const bool broken = s.event_broken;
  s.event_broken = false;
  if (broken || data.empty()) return;
  if (auto v = parse(data)) read_gemini_response(s.fields, *v);
}

void read_body_end(MeterBodyState& s) {
  std::string line;
  line.swap(s.line);
  std::string body;
  body.swap(s.json_body);
  if (s.is_event_stream) {
    if (s.format == ResponseFormat::gemini_generate_content) {
      if (s.line_overflow) {
        s.line_overflow = false;
        s.event_broken = true;
      } else if (!line.empty()) {
        gemini_data_line(s, line);
      }
      flush_gemini_buffer(s);
    }
    return;
  }
  if (s.json_overflow || body.empty()) return;
  auto value = parse(body);
  if (!value) return;
  switch (s.format) {
    case ResponseFormat::gemini_generate_content:
      if (value->is_array()) {
        for (const base::Json& item : *value) read_gemini_response(s.fields, item);
      } else {
        read_gemini_response(s.fields, *value);
      }
      break;
    case ResponseFormat::anthropic_messages:
      if (const std::string* object = string_of(member(&*value, "object")); object != nullptr && *object == "response") {
        read_openai_usage(s.fields, &*value);
      } else if (value->is_object()) {
        if (const std::string* model = string_of(member(&*value, "model"))) s.fields["model"] = cut_text(*model);
        read_anthropic_usage(s.fields, member(&*value, "usage"));
      }
      break;
    case ResponseFormat::none:
      break;
  }
}

void read_anthropic_usage(base::Json& fields, const base::Json* usage) {
  if (usage == nullptr || !usage->is_object()) return;
  put_counter(fields, "input_tokens", member(usage, "input_tokens"));
  put_counter(fields, "output_tokens", member(usage, "output_tokens"));
  put_counter(fields, "cache_read_tokens", member(usage, "cache_read_input_tokens"));
  put_counter(fields, "cache_write_tokens", member(usage, "cache_creation_input_tokens"));
  for (const char* key : {"service_tier", "inference_geo", "speed"})
    if (const std::string* text = string_of(member(usage, key))) fields[key] = cut_text(*text, 64);
}

void read_openai_usage(base::Json& fields, const base::Json* response) {
  if (response == nullptr || !response->is_object()) return;
  if (const std::string* id = string_of(member(response, "id")); id != nullptr && !id->empty())
    fields["response_id"] = cut_text(*id);
  if (const std::string* model = string_of(member(response, "model")); model != nullptr && !model->empty())
    fields["model"] = cut_text(*model);
  const base::Json* usage = member(response, "usage");
  if (usage == nullptr || !usage->is_object()) return;
  put_counter(fields, "input_tokens", member(usage, "input_tokens"));
  put_counter(fields, "output_tokens", member(usage, "output_tokens"));
  if (const base::Json* d = member(usage, "input_tokens_details"); d != nullptr && d->is_object())
    put_counter(fields, "cache_read_tokens", member(d, "cached_tokens"));
  if (const base::Json* d = member(usage, "output_tokens_details"); d != nullptr && d->is_object())
    put_counter(fields, "reasoning_tokens", member(d, "reasoning_tokens"));
}

void read_gemini_response(base::Json& fields, const base::Json& value) {
  if (!value.is_object()) return;
  const base::Json* envelope_inner = member(&value, "response");
  const bool envelope = envelope_inner != nullptr && envelope_inner->is_object();
  const base::Json* inner = envelope ? envelope_inner : &value;
  const std::string* id = nullptr;
  if (envelope) {
    id = string_of(member(&value, "traceId"));
    if (id != nullptr && id->empty()) id = nullptr;
  }
  if (id == nullptr) {
    id = string_of(member(inner, "responseId"));
    if (id != nullptr && id->empty()) id = nullptr;
  }
  if (id != nullptr && !has(fields, "request_id")) fields["request_id"] = cut_text(*id);
  if (const std::string* model = string_of(member(inner, "modelVersion"));
      model != nullptr && !model->empty() && !has(fields, "model"))
    fields["model"] = cut_text(*model);
  const base::Json* usage = member(inner, "usageMetadata");
  if (usage == nullptr || !usage->is_object()) return;
  for (const char* key : {"input_tokens", "output_tokens", "cache_read_tokens", "reasoning_tokens", "tool_tokens"})
    fields.erase(key);
  put_counter(fields, "input_tokens", member(usage, "promptTokenCount"));
  put_counter(fields, "output_tokens", member(usage, "candidatesTokenCount"));
  put_counter(fields, "cache_read_tokens", member(usage, "cachedContentTokenCount"));
  put_counter(fields, "reasoning_tokens", member(usage, "thoughtsTokenCount"));
  put_counter(fields, "tool_tokens", member(usage, "toolUsePromptTokenCount"));
}

}  // namespace meter
