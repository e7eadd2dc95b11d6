// OpenTelemetry settings: Claude Code's env entries, the telemetry members of Gemini CLI
// and Copilot, Codex's managed [otel] block, and the combined edit.
#include "base/toml.h"
#include "core/tool_config/tool_config.h"

namespace tool_config {

std::string endpoint(std::uint16_t port) { return "http://127.0.0.1:" + std::to_string(port); }

std::vector<std::pair<std::string, std::string>> claude_env_keys(std::uint16_t port) {
  return {
      {"CLAUDE_CODE_ENABLE_TELEMETRY", "1"},
      {"OTEL_LOGS_EXPORTER", "otlp"},
      {"OTEL_METRICS_EXPORTER", "otlp"},
      {"OTEL_EXPORTER_OTLP_PROTOCOL", "http/json"},
      {"OTEL_EXPORTER_OTLP_ENDPOINT", endpoint(port)},
      {"OTEL_LOG_USER_PROMPTS", "0"},
      {"OTEL_LOG_TOOL_DETAILS", "0"},
      {"OTEL_LOG_TOOL_CONTENT", "0"},
      {"OTEL_LOG_ASSISTANT_RESPONSES", "0"},
      {"OTEL_LOG_RAW_API_BODIES", "0"},
  };
}

std::vector<std::string> codex_otel_block(std::uint16_t port) {
  return {
      "[otel]",
      "environment = \"morvenet\"",
      "log_user_prompt = false",
      "exporter = { otlp-http = { endpoint = \"" + endpoint(port) + "/v1/logs\", protocol = \"json\" } }",
  };
}

base::Json gemini_telemetry_table(std::uint16_t port) {
  return {{"enabled", true},  {"target", "local"}, {"otlpEndpoint", endpoint(port)},
          {"otlpProtocol", "http"}, {"logPrompts", false}, {"traces", false}};
}

base::Json copilot_telemetry_table(std::uint16_t port) {
  return {{"enabled", true},
          {"endpoint", endpoint(port)},
          {"protocol", "http/protobuf"},
          {"captureContent", false},
          {"capture", {{"identity", false}}}};
}

bool is_loopback_url(std::string_view t) {
  if (t.size() < 17) return false;
  std::string_view rest;
  if (t.starts_with("http://127.0.0.1:")) rest = t.substr(17);
  else if (t.starts_with("http://localhost:")) rest = t.substr(17);
  else return false;
  while (rest.ends_with('/')) rest.remove_suffix(1);
  if (rest.starts_with('+')) rest.remove_prefix(1);
  if (rest.empty() || rest.size() > 10) return false;
  std::uint64_t v = 0;
  for (char c : rest) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
    if (v > 65535) return false;
  }
  return true;
}

namespace {

EditOutcome claude_telemetry(const Text& text, bool on, std::uint16_t port) {
  auto object = parse_json_object(text);
  if (!object) return EditOutcome::error(object.error().message);
  base::Json env = base::Json::object();
  if (auto it = object->find("env"); it != object->end()) {
    if (!it->is_object()) return EditOutcome::error("`env` is not an object");
    env = std::move(*it);
    object->erase(it);
  }
  if (const std::string* ep = base::find_string(env, "OTEL_EXPORTER_OTLP_ENDPOINT"); ep && !ep->empty() && !is_loopback_url(*ep))
    return EditOutcome::error("OTEL_EXPORTER_OTLP_ENDPOINT already points at " + *ep);
  for (const auto& [key, value] : claude_env_keys(port)) {
    if (on) {
      env[key] = value;
      continue;
    }
    // Off: only what the agent wrote goes (its endpoint at any loopback port).
    const std::string* have = base::find_string(env, key);
    if (!have) continue;
    const bool ours = key == "OTEL_EXPORTER_OTLP_ENDPOINT" ? is_loopback_url(*have) : *have == value;
    if (ours) env.erase(key);
  }
  if (!env.empty()) (*object)["env"] = std::move(env);
  return write_json_pretty(text, *object);
}

EditOutcome codex_telemetry(const Text& text, bool on, std::uint16_t port) {
  auto stripped = strip_block(text.value_or(""), kTelemetryBegin, kTelemetryEnd);
  if (!stripped) return EditOutcome::error(stripped.error().message);
  std::string next = std::move(*stripped);
  if (on) {
    auto entries = base::toml::table_entries(next);
    if (!entries) return EditOutcome::error("the existing file is not valid TOML");
    for (const auto& e : *entries)
      if (e.key == "otel") return EditOutcome::error("an [otel] table is already configured");
    std::string block = std::string(kTelemetryBegin) + "\n";
    for (const std::string& line : codex_otel_block(port)) block += line + "\n";
    block += std::string(kTelemetryEnd) + "\n";
    next = append_block(next, block);
  }
  if (next.empty()) return text ? EditOutcome::remove() : EditOutcome::unchanged();
  if (text && *text == next) return EditOutcome::unchanged();
  return EditOutcome::changed(std::move(next));
}

}  // namespace

EditOutcome gemini_telemetry(const Text& text, bool on, std::uint16_t port, TelemetryBuilder build,
                             std::string_view endpoint_member) {
  auto object = parse_json_object(text);
  if (!object) return EditOutcome::error(object.error().message);
  const base::Json* current = base::find_member(*object, "telemetry");
  const std::string* ep = current ? base::find_string(*current, endpoint_member) : nullptr;
  if (ep && !ep->empty() && !is_loopback_url(*ep)) return EditOutcome::error("`telemetry` already exports to " + *ep);
  if (on) {
    (*object)["telemetry"] = build(port);
  } else if (current && ep && current->is_object()) {
    // Off: the member goes only when it is what the agent writes (at any loopback port).
    base::Json ours = build(port);
    ours[std::string(endpoint_member)] = *ep;
    if (base::json_equal(*current, ours)) object->erase("telemetry");
  }
  return write_json_pretty(text, *object);
}

EditOutcome install_telemetry(ManagedTool tool, const Text& text, bool on, std::uint16_t port) {
  switch (tool) {
    case ManagedTool::ClaudeCode: return claude_telemetry(text, on, port);
    case ManagedTool::Codex: return codex_telemetry(text, on, port);
    case ManagedTool::GeminiCli: return gemini_telemetry(text, on, port, gemini_telemetry_table, "otlpEndpoint");
    case ManagedTool::Copilot: return gemini_telemetry(text, on, port, copilot_telemetry_table, "endpoint");
    case ManagedTool::Cursor: return EditOutcome::unchanged();
  }
  return EditOutcome::unchanged();
}

EditOutcome install_hooks(ManagedTool tool, const Text& text, bool on, std::uint16_t port,
                          const std::optional<std::string>& hook_path, std::string_view codex_path) {
  if (tool == ManagedTool::Copilot) return install_telemetry(tool, text, on, port);
  const EditOutcome telemetry = install_telemetry(tool, text, on, port);
  if (telemetry.kind == EditOutcome::Kind::Error) return telemetry;
  Text t = text;
  if (telemetry.kind == EditOutcome::Kind::Changed) t = telemetry.text;
  else if (telemetry.kind == EditOutcome::Kind::Remove) t.reset();
  const std::optional<std::string> path = on ? hook_path : std::nullopt;
  EditOutcome hooks;
  switch (tool) {
    case ManagedTool::ClaudeCode:
    case ManagedTool::GeminiCli: hooks = json_hook_tables(tool, t, path); break;
    case ManagedTool::Cursor: hooks = cursor_hooks(t, path); break;
    case ManagedTool::Codex: hooks = codex_hooks(t, path, codex_path); break;
    case ManagedTool::Copilot: break;
  }
  switch (hooks.kind) {
    case EditOutcome::Kind::Error: return hooks;
    case EditOutcome::Kind::Changed:
      if (text && *text == hooks.text) return EditOutcome::unchanged();
      return hooks;
    case EditOutcome::Kind::Remove: return EditOutcome::remove();
    case EditOutcome::Kind::Unchanged:
      if (!t) return text ? EditOutcome::remove() : EditOutcome::unchanged();
      if (text && *t == *text) return EditOutcome::unchanged();
      return EditOutcome::changed(*t);
  }
  return hooks;
}

bool holds_agents_content(ManagedTool tool, std::string_view text) {
  const EditOutcome off = install_hooks(tool, std::string(text), false, 0, std::nullopt);
  const bool toml = tool == ManagedTool::Codex;
  switch (off.kind) {
    case EditOutcome::Kind::Unchanged:
    case EditOutcome::Kind::Error: return false;
    case EditOutcome::Kind::Remove: {
      // Nothing is left: the text was the agent's unless it was blank (or an empty object).
      if (toml) return text.find_first_not_of(" \t\r\n") != std::string_view::npos;
      const auto object = parse_json_object(std::string(text));
      return !object || !object->empty();
    }
    case EditOutcome::Kind::Changed: {
      // TOML edits change only the agent's blocks; a JSON file is rewritten whole, so its
      // value decides.
      if (toml) return true;
      const auto before = parse_json_object(std::string(text));
      const auto after = parse_json_object(off.text);
      return !before || !after || !base::json_equal(*before, *after);
    }
  }
  return false;
}

namespace {

// scheme://host[:port] of a URL text; none when it has no scheme and host.
std::optional<std::string> origin_of(std::string_view url) {
  const auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos || scheme_end == 0) return std::nullopt;
  std::string_view rest = url.substr(scheme_end + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (const auto at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
  if (rest.empty()) return std::nullopt;
  for (char c : rest)
    if (static_cast<unsigned char>(c) <= ' ' || c == '"' || c == '\\') return std::nullopt;
  return std::string(url.substr(0, scheme_end + 3)) + std::string(rest);
}

}  // namespace

std::optional<std::string> users_own_endpoint(ManagedTool tool, const Text& user, std::uint16_t port) {
  if (!user) return std::nullopt;
  auto object = parse_json_object(user);
  if (!object) return std::nullopt;
  std::vector<const std::string*> found;
  if (tool == ManagedTool::ClaudeCode) {
    if (const base::Json* env = base::find_member(*object, "env"))
      for (std::string_view key :
           {"OTEL_EXPORTER_OTLP_ENDPOINT", "OTEL_EXPORTER_OTLP_LOGS_ENDPOINT", "OTEL_EXPORTER_OTLP_METRICS_ENDPOINT"})
        if (const std::string* v = base::find_string(*env, key)) found.push_back(v);
  } else if (tool == ManagedTool::GeminiCli) {
    if (const base::Json* t = base::find_member(*object, "telemetry"))
      if (const std::string* v = base::find_string(*t, "otlpEndpoint")) found.push_back(v);
  }
  const std::string own = endpoint(port);
  for (const std::string* v : found) {
    std::string_view text = *v;
    while (text.ends_with('/')) text.remove_suffix(1);
    if (text == own || text.empty()) continue;
    if (auto origin = origin_of(text)) return origin;
  }
  return std::nullopt;
}

}  // namespace tool_config
