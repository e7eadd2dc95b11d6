// The hook record: what the desktop agent learns of one hook event. It carries no free
// text of the user or the model: only permitted fields of bounded size, the lengths and
// line counts of the prompt and of the reply, the hosts of URLs and the on-device labels
// of the prompt. Claude Code's fields are fixed here; every other runtime's come from the
// field rules of the embedded mapping document.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace hook_wire {

// Longest text copied from a payload, longest "effort" level, longest host.
inline constexpr std::size_t kMaxCopiedText = 256;
inline constexpr std::size_t kMaxEffortLevel = 32;
inline constexpr std::size_t kMaxHost = 256;
inline constexpr std::size_t kMaxSkillName = 128;

// The field paths a runtime's mapping rules read, each list without repeats, in the
// order found.
struct RuntimeFieldPaths {
  std::vector<std::string> copied;     // copied under the path text itself
  std::vector<std::string> text_keys;  // top-level text reduced to __len and __lines
  std::vector<std::string> hosts;      // URL reduced to its host under <path>__host
};

// The record of a payload for a runtime: Claude Code's own builder for "claude_code",
// the mapping document's field rules for every other runtime (an empty record for a
// runtime without rules or a payload that is not an object).
base::Json build_record(std::string_view runtime, const base::Json& payload);

// The Claude Code record: the 13 pass-through keys, "effort", the prompt labels, the
// skill of a Skill tool call and the lengths and line counts of "prompt" and
// "last_assistant_message".
base::Json claude_code_record(const base::Json& payload);

// The field paths of a runtime from the mapping document's hook rules
// (/hooks/<runtime>/rules). Only that part of the document is parsed.
RuntimeFieldPaths runtime_field_paths(std::string_view runtime);

// The same from a parsed document.
RuntimeFieldPaths runtime_field_paths(const base::Json& doc, std::string_view runtime);

// The text of the value of member `key` of the JSON object `object_text`, found by a scan
// that checks the structure but builds nothing; none when the text is not an object or
// has no such member.
std::optional<std::string_view> member_text(std::string_view object_text, std::string_view key);

// The field paths of a rule value (recursive), added to the three lists.
void walk_rule_paths(const base::Json& rule, std::vector<std::string>& copied, std::vector<std::string>& text_keys,
                     std::vector<std::string>& hosts);

// Appends `text` unless `list` holds it already.
void add_field_path(std::vector<std::string>& list, std::string_view text);

// The skill name of a Skill tool call's "tool_input": 1 to 128 bytes of A-Z, a-z, 0-9,
// "-", ".", "/", ":", "_".
std::optional<std::string> tool_input_skill(const base::Json& tool_input);

// Length of a text in UTF-16 code units.
std::size_t utf16_length(std::string_view text);

// Number of lines: line feeds, plus 1 when the text after the last one is not empty; at
// least 1.
std::size_t line_count(std::string_view text);

}  // namespace hook_wire
