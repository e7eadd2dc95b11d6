#include "core/assets/settings_summary.h"

#include <algorithm>

#include "base/toml.h"
#include "core/assets/json_out.h"
#include "core/assets/mcp_servers.h"
#include "core/assets/text.h"

namespace assets {
namespace {

using base::Json;

std::optional<std::string> cut_string(const Json* value) {
  if (!value || !value->is_string()) return std::nullopt;
  return text::cut_chars(value->get_ref<const std::string&>(), kMaxSettingsText);
}

std::vector<std::string> string_elements(const Json* value) {
  std::vector<std::string> out;
  if (!value || !value->is_array()) return out;
  for (const Json& v : *value)
    if (v.is_string()) out.push_back(v.get<std::string>());
  return out;
}

// At least one member of the `hooks` object is a non-empty array or object.
bool hooks_configured_in(const Json& doc) {
  const Json* hooks = base::find_member(doc, "hooks");
  if (!hooks || !hooks->is_object()) return false;
  for (const auto& [key, value] : hooks->items())
    if ((value.is_array() || value.is_object()) && !value.empty()) return true;
  return false;
}

std::optional<std::string> sandbox_text(const Json* value) {
  if (!value) return std::nullopt;
  if (value->is_boolean()) return std::string(value->get<bool>() ? "enabled" : "disabled");
  return cut_string(value);
}

void sort_unique(std::vector<std::string>& names) {
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
}

bool is_tool_name(std::string_view s) {
  auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  if (s.empty() || s.size() > 128 || !letter(s.front())) return false;
  return std::all_of(s.begin() + 1, s.end(),
                     [&](char c) { return letter(c) || digit(c) || c == '_' || c == '.' || c == '-'; });
}

std::optional<std::string> claude_auth(const Json& doc, const Json* env, bool has_oauth_account) {
  if (env) {
    if (is_truthy(base::find_member(*env, "CLAUDE_CODE_USE_BEDROCK"))) return "bedrock";
    if (is_truthy(base::find_member(*env, "CLAUDE_CODE_USE_VERTEX"))) return "vertex";
    if (is_truthy(base::find_member(*env, "CLAUDE_CODE_USE_FOUNDRY"))) return "foundry";
  }
  if (base::find_member(doc, "apiKeyHelper")) return "api_key";
  if (env && (base::find_member(*env, "ANTHROPIC_API_KEY") || base::find_member(*env, "ANTHROPIC_AUTH_TOKEN")))
    return "api_key";
  if (has_oauth_account) return "subscription";
  return std::nullopt;
}

bool claude_telemetry(const Json* env) {
  if (!env || !is_truthy(base::find_member(*env, "CLAUDE_CODE_ENABLE_TELEMETRY"))) return false;
  // The general endpoint, when set at all, decides; a logs endpoint is the fallback only
  // when the general one is missing.
  const Json* endpoint = base::find_member(*env, "OTEL_EXPORTER_OTLP_ENDPOINT");
  if (!endpoint) endpoint = base::find_member(*env, "OTEL_EXPORTER_OTLP_LOGS_ENDPOINT");
  return endpoint && endpoint->is_string() && is_loopback_endpoint(endpoint->get_ref<const std::string&>());
}

std::optional<bool> merge_flag(std::optional<bool> base, std::optional<bool> overlay) {
  if (base == true) return true;
  if (base == false) return overlay.value_or(false);
  return overlay;
}

std::optional<std::vector<std::string>> merge_list(const std::optional<std::vector<std::string>>& base,
                                                   const std::optional<std::vector<std::string>>& overlay) {
  if (!base && !overlay) return std::nullopt;
  std::vector<std::string> out = base.value_or(std::vector<std::string>{});
  if (overlay) out.insert(out.end(), overlay->begin(), overlay->end());
  sort_unique(out);
  return out;
}

void write_tool_list(std::string& out, std::string_view name, const std::optional<std::vector<std::string>>& list) {
  if (list) json_out::list(out, name, *list, false);
}

}  // namespace

bool is_truthy(const Json* value) {
  if (!value) return false;
  if (value->is_boolean()) return value->get<bool>();
  if (!value->is_string()) return false;
  const auto& s = value->get_ref<const std::string&>();
  return s == "true" || s == "1";
}

const Json* member_at(const Json& root, std::initializer_list<std::string_view> path) {
  const Json* at = &root;
  for (std::string_view name : path) {
    at = base::find_member(*at, name);
    if (!at) return nullptr;
  }
  return at;
}

std::optional<std::string> normalize_tool_name(std::string_view entry) {
  const std::string_view name = text::trim(entry.substr(0, entry.find('(')));
  if (!is_tool_name(name) || text_has_secret(name)) return std::nullopt;
  return std::string(name);
}

std::optional<std::vector<std::string>> tool_name_list(const Json* value) {
  if (!value || !value->is_array()) return std::nullopt;
  std::vector<std::string> names;
  for (const Json& v : *value) {
    if (!v.is_string()) continue;
    if (auto name = normalize_tool_name(v.get_ref<const std::string&>())) names.push_back(std::move(*name));
  }
  sort_unique(names);
  if (names.size() > kMaxToolNames) names.resize(kMaxToolNames);
  return names;
}

bool is_loopback_endpoint(std::string_view url) {
  const auto host = url_host(url);
  return host && (*host == "localhost" || *host == "127.0.0.1" || *host == "[::1]");
}

AgentSettingsSummary claude_settings_summary(std::string_view text, bool has_oauth_account) {
  AgentSettingsSummary s;
  auto doc = base::parse_strict(text);
  if (!doc) return s;
  const Json* env = base::find_member(*doc, "env");
  if (env && !env->is_object()) env = nullptr;
  s.auth_method = claude_auth(*doc, env, has_oauth_account);
  s.telemetry_configured = claude_telemetry(env);
  s.default_model = cut_string(base::find_member(*doc, "model"));
  s.permission_mode_default = cut_string(member_at(*doc, {"permissions", "defaultMode"}));
  if (const Json* enabled = member_at(*doc, {"sandbox", "enabled"}); enabled && enabled->is_boolean())
    s.sandbox_mode = enabled->get<bool>() ? "enabled" : "disabled";
  s.allowed_tools = tool_name_list(member_at(*doc, {"permissions", "allow"}));
  s.denied_tools = tool_name_list(member_at(*doc, {"permissions", "deny"}));
  s.hooks_configured = hooks_configured_in(*doc);
  s.enabled_mcpjson_servers = string_elements(base::find_member(*doc, "enabledMcpjsonServers"));
  s.disabled_mcpjson_servers = string_elements(base::find_member(*doc, "disabledMcpjsonServers"));
  return s;
}

AgentSettingsSummary codex_settings_summary(std::string_view text) {
  AgentSettingsSummary s;
  auto entries = base::toml::table_entries(text);
  if (!entries) return s;
  auto find = [&](std::string_view key) -> const base::toml::Entry* {
    for (const auto& e : *entries)
      if (e.key == key) return &e;
    return nullptr;
  };
  auto value = [&](std::string_view key) -> const Json* {
    const auto* e = find(key);
    return e && e->value ? &*e->value : nullptr;
  };
  auto string_value = [&](std::string_view key) -> std::optional<std::string> {
    const Json* v = value(key);
    return v && v->is_string() ? std::optional<std::string>(v->get<std::string>()) : std::nullopt;
  };
  const auto forced = string_value("forced_login_method");
  const auto preferred = string_value("preferred_auth_method");
  if (forced == "api") s.auth_method = "api_key";
  else if (forced == "chatgpt") s.auth_method = "subscription";
  else if (preferred == "apikey") s.auth_method = "api_key";
  else if (preferred == "chatgpt") s.auth_method = "subscription";

  bool telemetry = false;
  if (const Json* otel = value("otel")) {
    if (const Json* exporter = base::find_member(*otel, "exporter"); exporter && exporter->is_object()) {
      for (const auto& [key, entry] : exporter->items()) {
        if (!entry.is_object()) continue;
        const std::string* endpoint = base::find_string(entry, "endpoint");
        if (!endpoint) continue;
        telemetry = is_loopback_endpoint(*endpoint);
        break;
      }
    }
  }
  s.telemetry_configured = telemetry;
  s.default_model = cut_string(value("model"));
  s.sandbox_mode = cut_string(value("sandbox_mode"));
  s.approval_policy = cut_string(value("approval_policy"));
  s.hooks_configured = find("hooks") != nullptr || find("notify") != nullptr;
  return s;
}

AgentSettingsSummary gemini_settings_summary(std::string_view text) {
  AgentSettingsSummary s;
  auto doc = base::parse_strict(text);
  if (!doc) return s;
  // The value at the nested place, or the top-level member only when nothing is there.
  auto pick = [&](std::initializer_list<std::string_view> path, std::string_view legacy) -> const Json* {
    if (const Json* at = member_at(*doc, path)) return at;
    return base::find_member(*doc, legacy);
  };
  if (const auto type = cut_string(pick({"security", "auth", "selectedType"}, "selectedAuthType"))) {
    if (*type == "oauth-personal" || *type == "login-with-google") s.auth_method = "subscription";
    else if (*type == "gemini-api-key" || *type == "USE_GEMINI") s.auth_method = "api_key";
    else if (*type == "vertex-ai" || *type == "USE_VERTEX_AI") s.auth_method = "vertex";
    else if (*type == "cloud-shell" || *type == "compute-default-credentials") s.auth_method = "sso";
  }
  const Json* endpoint = member_at(*doc, {"telemetry", "otlpEndpoint"});
  s.telemetry_configured = endpoint && endpoint->is_string() && is_loopback_endpoint(endpoint->get_ref<const std::string&>());
  s.default_model = cut_string(pick({"model", "name"}, "model"));
  s.permission_mode_default = cut_string(pick({"general", "defaultApprovalMode"}, "approvalMode"));
  s.sandbox_mode = sandbox_text(pick({"tools", "sandbox"}, "sandbox"));
  s.allowed_tools = tool_name_list(pick({"tools", "allowed"}, "allowedTools"));
  s.denied_tools = tool_name_list(pick({"tools", "exclude"}, "excludeTools"));
  s.hooks_configured = hooks_configured_in(*doc);
  return s;
}

AgentSettingsSummary merge_settings_summaries(const AgentSettingsSummary& base, const AgentSettingsSummary& overlay) {
  AgentSettingsSummary m;
  m.enabled_mcpjson_servers = base.enabled_mcpjson_servers;
  m.enabled_mcpjson_servers.insert(m.enabled_mcpjson_servers.end(), overlay.enabled_mcpjson_servers.begin(),
                                   overlay.enabled_mcpjson_servers.end());
  m.disabled_mcpjson_servers = base.disabled_mcpjson_servers;
  m.disabled_mcpjson_servers.insert(m.disabled_mcpjson_servers.end(), overlay.disabled_mcpjson_servers.begin(),
                                    overlay.disabled_mcpjson_servers.end());
  m.default_model = overlay.default_model ? overlay.default_model : base.default_model;
  m.permission_mode_default = overlay.permission_mode_default ? overlay.permission_mode_default : base.permission_mode_default;
  m.sandbox_mode = overlay.sandbox_mode ? overlay.sandbox_mode : base.sandbox_mode;
  m.approval_policy = overlay.approval_policy ? overlay.approval_policy : base.approval_policy;
  m.auth_method = overlay.auth_method ? overlay.auth_method : base.auth_method;
  m.allowed_tools = merge_list(base.allowed_tools, overlay.allowed_tools);
  m.denied_tools = merge_list(base.denied_tools, overlay.denied_tools);
  m.hooks_configured = merge_flag(base.hooks_configured, overlay.hooks_configured);
  m.telemetry_configured = merge_flag(base.telemetry_configured, overlay.telemetry_configured);
  return m;
}

std::string write_settings_summary(const AgentSettingsSummary& s) {
  std::string out = "{";
  // The first member written opens without a comma; json_out always writes one.
  json_out::list(out, "enabled_mcpjson_servers", s.enabled_mcpjson_servers, true);
  json_out::list(out, "disabled_mcpjson_servers", s.disabled_mcpjson_servers, true);
  json_out::optional(out, "default_model", s.default_model);
  json_out::optional(out, "permission_mode_default", s.permission_mode_default);
  json_out::optional(out, "sandbox_mode", s.sandbox_mode);
  json_out::optional(out, "approval_policy", s.approval_policy);
  json_out::optional(out, "auth_method", s.auth_method);
  write_tool_list(out, "allowed_tools", s.allowed_tools);
  write_tool_list(out, "denied_tools", s.denied_tools);
  json_out::optional(out, "hooks_configured", s.hooks_configured);
  json_out::optional(out, "telemetry_configured", s.telemetry_configured);
  if (out.size() > 1) out.erase(1, 1);
  out += '}';
  return out;
}

}  // namespace assets
