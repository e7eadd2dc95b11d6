// Hook entries: the JSON hook tables of Claude Code and Gemini CLI, Cursor's hooks file and
// Codex's managed hooks block.
#include "core/rdl/mapping_doc/mapping_doc.h"
#include "base/toml.h"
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

std::string codex_hooks_block(std::string_view command) {
  std::string escaped;
  for (char c : command) {
    if (c == '\\') escaped += "\\\\";
    else if (c == '"') escaped += "\\\"";
    else escaped += c;
  }
  std::string block = std::string(kHooksBegin) + "\n";
  for (const std::string& event : events_of(ManagedTool::Codex)) {
    block += "[[hooks." + event + "]]\n";
    if (is_tool_event(event)) block += "matcher = \"*\"\n";
    block += "[[hooks." + event + ".hooks]]\n";
    block += "type = \"command\"\n";
    block += "command = \"" + escaped + "\"\n";
    block += "timeout = 2\n";
  }
  block += std::string(kHooksEnd) + "\n";
  return block;
}

EditOutcome codex_hooks(const Text& text, const std::optional<std::string>& hook_path) {
  std::optional<std::string> command;
  if (hook_path) {
    command = quote_for_shell(ManagedTool::Codex, *hook_path);
    if (!command) return EditOutcome::error(std::string(kQuoteMessage));
  }
  auto stripped = strip_block(text.value_or(""), kHooksBegin, kHooksEnd);
  if (!stripped) return EditOutcome::error(stripped.error().message);
  std::string next = command ? append_block(*stripped, codex_hooks_block(*command)) : std::move(*stripped);
  if (command && !base::toml::table_entries(next))
    return EditOutcome::error("the existing hooks cannot be extended (not valid TOML with Morvenet's hook tables)");
  if (next.empty()) return text ? EditOutcome::remove() : EditOutcome::unchanged();
  if (text && *text == next) return EditOutcome::unchanged();
  return EditOutcome::changed(std::move(next));
}

}  // namespace tool_config
