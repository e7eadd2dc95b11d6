#include "core/rdl/events/skill_events.h"

namespace rdl::os_events {

bool is_valid_skill_token(std::string_view text) {
  if (text.empty() || text.size() > 128) return false;
  for (char c : text) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '.' || c == '/' || c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

SkillRef split_skill_ref(std::string_view reference, const std::vector<SkillRow>& rows) {
  std::optional<std::string_view> plugin;
  std::string_view skill = reference;
  const std::size_t colon = reference.find(':');
  if (colon != std::string_view::npos && colon > 0 && colon + 1 < reference.size()) {
    plugin = reference.substr(0, colon);
    skill = reference.substr(colon + 1);
  }
  const SkillRow* found = nullptr;
  bool unique = true;
  for (const SkillRow& row : rows) {
    bool match = row.client == "claude-code" && row.name == skill;
    if (match && plugin) match = row.source == "plugin" && row.plugin_name && *row.plugin_name == *plugin;
    if (!match) continue;
    if (found) {
      unique = false;
      break;
    }
    found = &row;
  }
  SkillRef ref;
  ref.name = std::string(reference);
  if (found && unique) {
    ref.source = found->source;
    ref.plugin_name = found->plugin_name;
    ref.path_hash = found->path_hash;
  }
  return ref;
}

RdlEvent build_skill_activated_event(const RdlEvent& source_event, const SkillRef& skill, std::string_view tool_use_id) {
  RdlEvent ev = envelope::new_event("ai.skill.activated", source_event.collector, Surface::desktop,
                                    source_event.occurred_at_ms);
  ev = envelope::with_str_attr(std::move(ev), "morvenet.skill.name", skill.name);
  ev = envelope::with_str_attr(std::move(ev), "morvenet.skill.invocation_trigger", "model");
  if (skill.source) ev = envelope::with_str_attr(std::move(ev), "morvenet.skill.source", *skill.source);
  if (skill.plugin_name) ev = envelope::with_str_attr(std::move(ev), "morvenet.skill.plugin_name", *skill.plugin_name);
  if (skill.path_hash) ev = envelope::with_str_attr(std::move(ev), "morvenet.skill.path_hash", *skill.path_hash);
  if (!tool_use_id.empty()) ev.dedupe_key = std::string(tool_use_id);
  ev.session_id = source_event.session_id;
  ev.turn_id = source_event.turn_id;
  ev.tool_slug = source_event.tool_slug;
  ev.provider = source_event.provider;
  return ev;
}

}  // namespace rdl::os_events
