#include "core/assets/hook_rows.h"

#include "base/toml.h"
#include "core/assets/json_out.h"
#include "core/assets/mcp_servers.h"
#include "core/assets/text.h"

namespace assets {
namespace {

using base::Json;

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view skip_blanks(std::string_view s) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  return s;
}

bool is_assignment(std::string_view piece) {
  const std::size_t eq = piece.find('=');
  if (eq == std::string_view::npos || piece.empty()) return false;
  if (piece.front() == '"' || piece.front() == '\'' || piece.front() == '/') return false;
  for (char c : piece.substr(0, eq)) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) return false;
  }
  return true;
}

std::optional<std::string> hook_type_of(const Json& hook, bool& keep) {
  keep = true;
  if (const Json* type = base::find_member(hook, "type"); type && type->is_string()) {
    const std::string lower = text::ascii_lower(type->get_ref<const std::string&>());
    for (std::string_view known : {"http", "agent", "prompt", "command", "mcp_tool"})
      if (lower == known) return lower;
    return "command";
  }
  if (base::find_member(hook, "command")) return "command";
  if (base::find_member(hook, "url")) return std::nullopt;
  keep = false;
  return std::nullopt;
}

}  // namespace

std::optional<std::string> command_name(std::string_view command) {
  std::string_view rest = command;
  while (true) {
    rest = skip_blanks(rest);
    while (rest.starts_with('&')) rest = skip_blanks(rest.substr(1));
    std::size_t end = 0;
    while (end < rest.size() && !is_blank(rest[end])) ++end;
    if (!is_assignment(rest.substr(0, end))) break;
    rest = rest.substr(end);
  }
  std::string_view piece;
  if (!rest.empty() && (rest.front() == '"' || rest.front() == '\'')) {
    const std::size_t close = rest.find(rest.front(), 1);
    piece = close == std::string_view::npos ? rest : rest.substr(0, close + 1);
  } else {
    std::size_t end = 0;
    while (end < rest.size() && !is_blank(rest[end])) ++end;
    piece = rest.substr(0, end);
  }
  std::string unquoted;
  for (char c : piece)
    if (c != '"' && c != '\'') unquoted += c;
  const std::string name = command_basename(unquoted);
  if (name.empty()) return std::nullopt;
  return text::cut_chars(name, kMaxHookText);
}

std::vector<HookRow> hook_rows_from_settings(std::string_view client, std::string_view source,
                                             const std::optional<std::string>& plugin_name, const Json& hooks) {
  std::vector<HookRow> rows;
  if (!hooks.is_object()) return rows;
  for (const auto& [event, groups] : hooks.items()) {
    if (!groups.is_array()) continue;
    for (const Json& group : groups) {
      std::optional<std::string> matcher;
      if (const std::string* m = base::find_string(group, "matcher"); m && !m->empty())
        matcher = text::cut_chars(*m, kMaxHookText);
      const Json* list = base::find_member(group, "hooks");
      const bool is_list = list && list->is_array();
      auto add = [&](const Json& hook) {
        bool keep = false;
        auto type = hook_type_of(hook, keep);
        if (!keep) return;
        HookRow row;
        row.client = std::string(client);
        row.hook_event = text::cut_chars(event, kMaxHookText);
        row.hook_type = std::move(type);
        row.source = std::string(source);
        row.matcher = matcher;
        if (const std::string* c = base::find_string(hook, "command")) row.command_name = command_name(*c);
        row.plugin_name = plugin_name;
        rows.push_back(std::move(row));
      };
      if (is_list) {
        for (const Json& hook : *list) add(hook);
      } else {
        add(group);
      }
    }
  }
  return rows;
}

std::optional<HookRow> codex_notify_hook(std::string_view toml_text) {
  auto entries = base::toml::table_entries(toml_text);
  if (!entries) return std::nullopt;
  for (const auto& entry : *entries) {
    if (entry.key != "notify") continue;
    if (!entry.value || !entry.value->is_array() || entry.value->empty() || !entry.value->front().is_string())
      return std::nullopt;
    HookRow row{"codex-cli", "notify", "command", "user", std::nullopt,
                command_name(entry.value->front().get_ref<const std::string&>()), std::nullopt};
    return row;
  }
  return std::nullopt;
}

std::string write_hook_row(const HookRow& row) {
  std::string out;
  json_out::open(out, "client", row.client);
  json_out::member(out, "hook_event", row.hook_event);
  json_out::optional(out, "hook_type", row.hook_type);
  json_out::member(out, "source", row.source);
  json_out::optional(out, "matcher", row.matcher);
  json_out::optional(out, "command_name", row.command_name);
  json_out::optional(out, "plugin_name", row.plugin_name);
  out += '}';
  return out;
}

}  // namespace assets
