// Skill activation events: the skill a Claude Code tool call names, resolved against the
// device's skill inventory, becomes an "ai.skill.activated" event beside the tool call.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/rdl/event.h"

namespace rdl::os_events {

// One skill row of the device's inventory, as far as skill resolution reads it.
struct SkillRow {
  std::string client;  // such as "claude-code"
  std::string name;
  std::string source;  // such as "plugin"
  std::optional<std::string> plugin_name{};
  std::optional<std::string> path_hash{};  // salted hash of the skill's folder
};

struct SkillRef {
  std::string name;  // the reference as the hook gave it
  std::optional<std::string> source{}, plugin_name{}, path_hash{};
  bool operator==(const SkillRef&) const = default;
};

// 1 to 128 bytes of ASCII letters, digits, "-", ".", "/", ":" and "_".
bool is_valid_skill_token(std::string_view text);

// Resolves "plugin:skill" or "skill" against the rows; the match must be unique.
SkillRef split_skill_ref(std::string_view reference, const std::vector<SkillRow>& rows);

// The skill event that accompanies a mapped tool-call event.
RdlEvent build_skill_activated_event(const RdlEvent& source_event, const SkillRef& skill, std::string_view tool_use_id);

}  // namespace rdl::os_events
