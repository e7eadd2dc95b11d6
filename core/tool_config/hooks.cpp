// Hook entries: the JSON hook tables of Claude Code and Gemini CLI, Cursor's hooks file and
// Codex's managed hooks block.
#include <map>
#include <set>

#include "base/toml.h"
#include "core/device_key/crypto_util.h"
#include "core/rdl/mapping_doc/mapping_doc.h"
#include "core/tool_config/tool_config.h"

namespace tool_config {
namespace {

bool is_tool_event(std::string_view e) {
  return e == "PreToolUse" || e == "PostToolUse" || e == "BeforeTool" || e == "AfterTool";
}

std::vector<std::string> events_of(ManagedTool tool) {
  const auto runtime = mapping_runtime(tool);
  if (!runtime) return {};
  return rdl::mapping::hook_event_names(*runtime);
}

// Takes the member `key` of `obj` out: an object (or none: an empty one) or an error.
base::Result<base::Json> take_object(base::Json& obj, std::string_view key, std::string_view message) {
  auto it = obj.find(std::string(key));
  if (it == obj.end()) return base::Json::object();
  if (!it->is_object()) return base::fail(std::string(message));
  base::Json out = std::move(*it);
  obj.erase(it);
  return out;
}

base::Result<base::Json> take_array(base::Json& table, const std::string& event) {
  auto it = table.find(event);
  if (it == table.end()) return base::Json::array();
  if (!it->is_array()) return base::fail("`hooks." + event + "` is not an array");
  base::Json out = std::move(*it);
  table.erase(it);
  return out;
}

// The agent's inner entries leave the groups; a group left with none of its own goes,
// a group that also holds other commands stays where it is with those.
base::Json without_own_entries(const base::Json& groups, std::string_view name) {
  base::Json out = base::Json::array();
  for (const auto& g : groups) {
    if (!hook_entry_command(g, name)) {
      out.push_back(g);
      continue;
    }
    base::Json kept = base::Json::array();
    for (const auto& h : g["hooks"]) {
      const std::string* cmd = base::find_string(h, "command");
      if (!(cmd && is_own_command(*cmd, name))) kept.push_back(h);
    }
    if (kept.empty()) continue;
    base::Json group = g;
    group["hooks"] = std::move(kept);
    out.push_back(std::move(group));
  }
  return out;
}

}  // namespace

EditOutcome json_hook_tables(ManagedTool tool, const Text& text, const std::optional<std::string>& hook_path) {
  const auto name = command_name(tool);
  if (!name) return EditOutcome::unchanged();
  std::optional<std::string> command;
  if (hook_path) {
    command = quote_for_shell(tool, *hook_path);
    if (!command) return EditOutcome::error(std::string(kQuoteMessage));
  }
  auto object = parse_json_object(text);
  if (!object) return EditOutcome::error(object.error().message);
  auto table = take_object(*object, "hooks", "`hooks` is not an object");
  if (!table) return EditOutcome::error(table.error().message);
  const int timeout = tool == ManagedTool::GeminiCli ? 2000 : 2;
  for (const std::string& event : events_of(tool)) {
    auto groups = take_array(*table, event);
    if (!groups) return EditOutcome::error(groups.error().message);
    base::Json list = without_own_entries(*groups, *name);
    if (command) {
      base::Json group = {{"hooks", base::Json::array({{{"type", "command"}, {"command", *command}, {"timeout", timeout}}})}};
      if (is_tool_event(event)) group["matcher"] = "*";
      list.push_back(std::move(group));
    }
    if (!list.empty()) (*table)[event] = std::move(list);
  }
  if (!table->empty()) (*object)["hooks"] = std::move(*table);
  return write_json_pretty(text, *object);
}

EditOutcome cursor_hooks(const Text& text, const std::optional<std::string>& hook_path) {
  std::optional<std::string> command;
  if (hook_path) {
    command = quote_for_shell(ManagedTool::Cursor, *hook_path);
    if (!command) return EditOutcome::error(std::string(kQuoteMessage));
  }
  auto object = parse_json_object(text);
  if (!object) return EditOutcome::error(object.error().message);
  auto table = take_object(*object, "hooks", "`hooks` is not an object");
  if (!table) return EditOutcome::error(table.error().message);
  for (const std::string& event : events_of(ManagedTool::Cursor)) {
    auto entries = take_array(*table, event);
    if (!entries) return EditOutcome::error(entries.error().message);
    base::Json list = base::Json::array();
    for (const auto& e : *entries)
      if (!cursor_hook_entry(e)) list.push_back(e);
    if (command) list.push_back({{"command", *command}, {"timeout", 2}});
    if (!list.empty()) (*table)[event] = std::move(list);
  }
  if (!table->empty()) {
    if (!object->contains("version")) (*object)["version"] = 1;
    (*object)["hooks"] = std::move(*table);
  } else if (object->size() == 1 && object->contains("version")) {
    object->erase("version");
  }
  return write_json_pretty(text, *object);
}

std::string toml_basic_string(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '\\') out += "\\\\";
    else if (c == '"') out += "\\\"";
    else if ((c < 0x20 && c != '\t') || c == 0x7f) {
      static constexpr char kHex[] = "0123456789ABCDEF";
      out += "\\u00";
      out += kHex[c >> 4];
      out += kHex[c & 0xf];
    } else {
      out += static_cast<char>(c);
    }
  }
  out += '"';
  return out;
}

std::string codex_event_key(std::string_view event) {
  std::string out;
  for (char c : event) {
    if (c >= 'A' && c <= 'Z') {
      if (!out.empty()) out.push_back('_');
      out.push_back(static_cast<char>(c - 'A' + 'a'));
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::string codex_trust_key(std::string_view config_path, std::string_view event, std::size_t group) {
  return std::string(config_path) + ":" + codex_event_key(event) + ":" + std::to_string(group) + ":0";
}

std::string codex_trust_hash(std::string_view event, std::string_view command) {
  // Codex's identity of a command hook: its event, its matcher and the handler with the
  // defaults filled in, as compact JSON with the keys in byte order.
  base::Json identity = {
      {"event_name", codex_event_key(event)},
      {"hooks", base::Json::array({{{"async", false}, {"command", std::string(command)}, {"timeout", 2}, {"type", "command"}}})}};
  if (is_tool_event(event)) identity["matcher"] = "*";
  return "sha256:" + crypto_util::hex_lower(crypto_util::sha256(base::dump_compact(identity)));
}

namespace {

// The member `key` of the table at `path` in `text`; none when the text is no TOML, the
// table or the member is missing, or the value has no JSON form.
std::optional<base::Json> toml_member(std::string_view text, const std::vector<std::string_view>& path,
                                      std::string_view key) {
  auto entries = base::toml::table_entries(text, path);
  if (!entries) return std::nullopt;
  for (auto& e : *entries)
    if (e.key == key && e.value) return std::move(*e.value);
  return std::nullopt;
}

}  // namespace

std::vector<CodexTrust> codex_trust_records(std::string_view user_part, std::string_view config_path,
                                            std::string_view command) {
  std::map<std::string, std::size_t, std::less<>> groups;
  if (auto entries = base::toml::table_entries(user_part, {"hooks"}))
    for (const auto& e : *entries)
      if (e.value && e.value->is_array()) groups[e.key] = e.value->size();
  std::set<std::string, std::less<>> recorded;
  if (auto entries = base::toml::table_entries(user_part, {"hooks", "state"}))
    for (const auto& e : *entries) recorded.insert(e.key);
  std::vector<CodexTrust> out;
  for (const std::string& event : events_of(ManagedTool::Codex)) {
    const auto it = groups.find(event);
    std::string key = codex_trust_key(config_path, event, it == groups.end() ? 0 : it->second);
    // A record the user's part already holds stays the one Codex reads.
    if (recorded.contains(key)) continue;
    out.push_back({std::move(key), codex_trust_hash(event, command)});
  }
  return out;
}

std::string codex_hooks_block(std::string_view command, const std::vector<CodexTrust>& trust) {
  const std::string quoted = toml_basic_string(command);
  std::string block = std::string(kHooksBegin) + "\n";
  for (const std::string& event : events_of(ManagedTool::Codex)) {
    block += "[[hooks." + event + "]]\n";
    if (is_tool_event(event)) block += "matcher = \"*\"\n";
    block += "[[hooks." + event + ".hooks]]\n";
    block += "type = \"command\"\n";
    block += "command = " + quoted + "\n";
    block += "timeout = 2\n";
  }
  for (const CodexTrust& t : trust) {
    block += "[hooks.state." + toml_basic_string(t.key) + "]\n";
    block += "trusted_hash = \"" + t.hash + "\"\n";
  }
  block += std::string(kHooksEnd) + "\n";
  return block;
}

EditOutcome codex_hooks(const Text& text, const std::optional<std::string>& hook_path, std::string_view config_path) {
  std::optional<std::string> command;
  if (hook_path) {
    command = quote_for_shell(ManagedTool::Codex, *hook_path);
    if (!command) return EditOutcome::error(std::string(kQuoteMessage));
  }
  auto stripped = strip_block(text.value_or(""), kHooksBegin, kHooksEnd);
  if (!stripped) return EditOutcome::error(stripped.error().message);
  std::string next = std::move(*stripped);
  if (command) {
    const auto trust =
        config_path.empty() ? std::vector<CodexTrust>{} : codex_trust_records(next, config_path, *command);
    next = append_block(next, codex_hooks_block(*command, trust));
    if (!base::toml::table_entries(next))
      return EditOutcome::error("the existing hooks cannot be extended (not valid TOML with Morvenet's hook tables)");
  }
  if (next.empty()) return text ? EditOutcome::remove() : EditOutcome::unchanged();
  if (text && *text == next) return EditOutcome::unchanged();
  return EditOutcome::changed(std::move(next));
}

std::optional<std::string> codex_hooks_held_back(const Text& text, std::string_view config_path,
                                                 const std::optional<std::string>& hook_path, const Text& requirements) {
  if (!hook_path) return std::nullopt;
  const auto command = quote_for_shell(ManagedTool::Codex, *hook_path);
  if (!command) return std::nullopt;
  const std::string_view doc = text ? std::string_view(*text) : std::string_view();
  if (requirements) {
    const auto only_managed = toml_member(*requirements, {}, "allow_managed_hooks_only");
    if (only_managed && only_managed->is_boolean() && only_managed->get<bool>())
      return std::string(kCodexManagedOnlyMessage);
  }
  for (std::string_view feature : {"hooks", "codex_hooks"}) {
    const auto flag = toml_member(doc, {"features"}, feature);
    if (flag && flag->is_boolean() && !flag->get<bool>()) return std::string(kCodexHooksOffMessage);
  }
  auto tables = base::toml::table_entries(doc, {"hooks"});
  if (!tables) return std::string(kCodexUntrustedMessage);
  std::map<std::string, base::Json, std::less<>> records;
  if (auto entries = base::toml::table_entries(doc, {"hooks", "state"}))
    for (auto& e : *entries)
      if (e.value) records.emplace(e.key, std::move(*e.value));
  for (const std::string& event : events_of(ManagedTool::Codex)) {
    // The agent's group of the event: the last one whose one handler is the agent's command.
    std::optional<std::size_t> group;
    for (const auto& e : *tables) {
      if (e.key != event || !e.value || !e.value->is_array()) continue;
      for (std::size_t i = 0; i < e.value->size(); ++i) {
        const base::Json* hooks = base::find_member((*e.value)[i], "hooks");
        if (!hooks || !hooks->is_array() || hooks->empty()) continue;
        const std::string* cmd = base::find_string((*hooks)[0], "command");
        if (cmd && *cmd == *command) group = i;
      }
    }
    if (!group) return std::string(kCodexUntrustedMessage);
    const auto it = records.find(codex_trust_key(config_path, event, *group));
    if (it == records.end()) return std::string(kCodexUntrustedMessage);
    const base::Json* enabled = base::find_member(it->second, "enabled");
    if (enabled && enabled->is_boolean() && !enabled->get<bool>()) return std::string(kCodexHookTurnedOffMessage);
    const std::string* hash = base::find_string(it->second, "trusted_hash");
    if (!hash || *hash != codex_trust_hash(event, *command)) return std::string(kCodexUntrustedMessage);
  }
  return std::nullopt;
}

std::optional<fs::path> user_settings_file(ManagedTool tool, const MachineRoots& roots) {
  if (tool == ManagedTool::ClaudeCode) return roots.profile / ".claude" / "settings.json";
  if (tool == ManagedTool::GeminiCli) return roots.profile / ".gemini" / "settings.json";
  return std::nullopt;
}

std::optional<std::string> hooks_switched_off(ManagedTool tool, const Text& managed, std::string_view managed_path,
                                              const Text& user, std::string_view user_path) {
  // The boolean at `path` in a settings text; none when the text is no JSON object or
  // the member is missing or not a boolean.
  auto flag = [](const Text& text, std::initializer_list<std::string_view> path) -> std::optional<bool> {
    if (!text) return std::nullopt;
    auto object = parse_json_object(text);
    if (!object) return std::nullopt;
    const base::Json* at = &*object;
    for (std::string_view key : path) {
      at = base::find_member(*at, key);
      if (!at) return std::nullopt;
    }
    if (!at->is_boolean()) return std::nullopt;
    return at->get<bool>();
  };
  // Claude Code's `disableAllHooks` of the user's settings leaves the hooks of the managed
  // settings running; only the managed file's own turns them off.
  if (tool == ManagedTool::ClaudeCode) {
    if (flag(managed, {"disableAllHooks"}) == true)
      return "Claude Code runs no hooks: disableAllHooks is set in " + std::string(managed_path);
    return std::nullopt;
  }
  if (tool == ManagedTool::GeminiCli) {
    const auto machine = flag(managed, {"hooksConfig", "enabled"});
    if (machine == false) return "Gemini CLI runs no hooks: hooksConfig.enabled is false in " + std::string(managed_path);
    if (!machine && flag(user, {"hooksConfig", "enabled"}) == false)
      return "Gemini CLI runs no hooks: hooksConfig.enabled is false in " + std::string(user_path);
  }
  return std::nullopt;
}

}  // namespace tool_config
