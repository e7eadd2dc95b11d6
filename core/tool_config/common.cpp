// The tool table, the managed files, command quoting, the own-entry tests, JSON reading and
// writing, and the managed TOML blocks.
#include <algorithm>

#include "base/unicode.h"
#include "base/utf8.h"
#include "core/tool_config/tool_config.h"

namespace tool_config {

std::optional<std::string_view> command_name(ManagedTool tool) {
  switch (tool) {
    case ManagedTool::ClaudeCode: return "claude-code";
    case ManagedTool::Codex: return "codex";
    case ManagedTool::GeminiCli: return "gemini-cli";
    case ManagedTool::Copilot: return std::nullopt;
    case ManagedTool::Cursor: return "cursor";
  }
  return std::nullopt;
}

std::optional<std::string_view> mapping_runtime(ManagedTool tool) {
  switch (tool) {
    case ManagedTool::ClaudeCode: return "claude_code";
    case ManagedTool::Codex: return "codex";
    case ManagedTool::GeminiCli: return "gemini_cli";
    case ManagedTool::Copilot: return std::nullopt;
    case ManagedTool::Cursor: return "cursor";
  }
  return std::nullopt;
}

std::string_view label(ManagedTool tool) {
  switch (tool) {
    case ManagedTool::ClaudeCode: return "claude-code";
    case ManagedTool::Codex: return "codex-cli";
    case ManagedTool::GeminiCli: return "gemini-cli";
    case ManagedTool::Copilot: return "copilot-cli";
    case ManagedTool::Cursor: return "cursor";
  }
  return "";
}

std::optional<ManagedTool> tool_from_label(std::string_view l) {
  for (ManagedTool t : kManagedTools)
    if (label(t) == l) return t;
  return std::nullopt;
}

ManagedConfigTarget machine_managed_file(ManagedTool tool, const MachineRoots& roots) {
  switch (tool) {
    case ManagedTool::ClaudeCode: return {roots.program_data / "claude-code" / "managed-settings.json", false};
    case ManagedTool::Codex: return {roots.profile / ".codex" / "config.toml", true};
    case ManagedTool::GeminiCli: return {roots.program_data / "gemini-cli" / "settings.json", false};
    case ManagedTool::Copilot: return {roots.program_data / "github-copilot" / "managed-settings.json", false};
    case ManagedTool::Cursor: return {roots.program_data / "cursor" / "hooks.json", false};
  }
  return {};
}

fs::path codex_requirements_file(const MachineRoots& roots) { return roots.program_data / "codex" / "requirements.toml"; }

fs::path hook_program_path(const MachineRoots& roots) { return roots.program_files / "Morvenet" / "tarvik-hook"; }

std::optional<std::string> quote_for_shell(ManagedTool tool, std::string_view hook_path) {
  const auto name = command_name(tool);
  if (!name) return std::nullopt;
  if (hook_path.empty()) return std::nullopt;
  // A backslash would escape the closing quote in sh.
  if (hook_path.find_first_of(std::string_view("\0\n\r\"$%`\\", 8)) != std::string_view::npos) return std::nullopt;
  return "\"" + std::string(hook_path) + "\" --runtime " + std::string(*name);
}

bool is_own_command(std::string_view command, std::string_view name) {
  if (!command.ends_with("--runtime " + std::string(name))) return false;
  return command.find("tarvik-hook'") != std::string_view::npos || command.find("tarvik-hook\"") != std::string_view::npos ||
         command.find("tarvik-hook.exe\"") != std::string_view::npos;
}

bool hook_entry_command(const base::Json& group, std::string_view name) {
  const base::Json* hooks = base::find_member(group, "hooks");
  if (!hooks || !hooks->is_array()) return false;
  for (const auto& h : *hooks) {
    const std::string* cmd = base::find_string(h, "command");
    if (cmd && is_own_command(*cmd, name)) return true;
  }
  return false;
}

bool cursor_hook_entry(const base::Json& entry) {
  const std::string* cmd = base::find_string(entry, "command");
  return cmd && is_own_command(*cmd, "cursor");
}

namespace {

// True when the JSON text holds an integer literal outside the 64-bit ranges, which the
// reader could only keep as a float and the writer would change.
bool has_inexact_integer(std::string_view t) {
  bool in_string = false;
  for (std::size_t i = 0; i < t.size(); ++i) {
    const char c = t[i];
    if (in_string) {
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
      continue;
    }
    if (c == '"') {
      in_string = true;
      continue;
    }
    if (c == '-' || (c >= '0' && c <= '9')) {
      std::size_t j = i;
      const bool negative = t[j] == '-';
      if (negative) ++j;
      const std::size_t digits_start = j;
      while (j < t.size() && t[j] >= '0' && t[j] <= '9') ++j;
      const std::string_view digits = t.substr(digits_start, j - digits_start);
      const bool fraction = j < t.size() && (t[j] == '.' || t[j] == 'e' || t[j] == 'E');
      if (!fraction) {
        static constexpr std::string_view kMaxUnsigned = "18446744073709551615";
        static constexpr std::string_view kMinSigned = "9223372036854775808";
        const std::string_view limit = negative ? kMinSigned : kMaxUnsigned;
        if (digits.size() > limit.size() || (digits.size() == limit.size() && digits > limit)) return true;
      }
      while (j < t.size() && (t[j] == '.' || t[j] == 'e' || t[j] == 'E' || t[j] == '+' || t[j] == '-' ||
                              (t[j] >= '0' && t[j] <= '9')))
        ++j;
      i = j - 1;
    }
  }
  return false;
}

bool blank(std::string_view s) {
  std::size_t pos = 0;
  while (pos < s.size()) {
    const char32_t cp = base::utf8::decode(s, pos);
    if (!base::unicode::is_white_space(cp)) return false;
  }
  return true;
}

}  // namespace

base::Result<base::Json> parse_json_object(const Text& text) {
  if (!text || blank(*text)) return base::Json::object();
  if (text->starts_with("\xEF\xBB\xBF")) return base::fail("the existing file is not a JSON object");
  auto parsed = base::parse_strict(*text);
  if (!parsed || !parsed->is_object()) return base::fail("the existing file is not a JSON object");
  if (has_inexact_integer(*text)) return base::fail("the existing file holds a number that cannot be kept exactly");
  return std::move(*parsed);
}

EditOutcome write_json_pretty(const Text& start, const base::Json& object) {
  if (object.is_object() && object.empty()) return start ? EditOutcome::remove() : EditOutcome::unchanged();
  std::string text = base::dump_pretty(object) + "\n";
  if (start && *start == text) return EditOutcome::unchanged();
  return EditOutcome::changed(std::move(text));
}

namespace {

struct Line {
  std::string_view content;  // without its line end
  std::string_view whole;    // with it
};

std::vector<Line> split_lines(std::string_view text) {
  std::vector<Line> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const auto lf = text.find('\n', start);
    const std::size_t end = lf == std::string_view::npos ? text.size() : lf + 1;
    std::string_view whole = text.substr(start, end - start);
    std::string_view content = whole;
    if (content.ends_with('\n')) content.remove_suffix(1);
    if (content.ends_with('\r')) content.remove_suffix(1);
    lines.push_back({content, whole});
    start = end;
  }
  return lines;
}

}  // namespace

base::Result<std::string> strip_block(std::string_view text, std::string_view begin, std::string_view end) {
  const std::vector<Line> lines = split_lines(text);
  std::vector<bool> keep(lines.size(), true);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].content != begin) continue;
    std::size_t j = i + 1;
    while (j < lines.size() && lines[j].content != end) ++j;
    if (j == lines.size()) return base::fail("the file has a Morvenet block without its end marker");
    for (std::size_t k = i; k <= j; ++k) keep[k] = false;
    // The blank line the agent put before its block; a block at the very start (the file
    // was empty when it came) owns the blank line after it instead, which separates the
    // next block the agent appended.
    if (i > 0 && keep[i - 1] && lines[i - 1].content.empty()) keep[i - 1] = false;
    else if (i == 0 && j + 1 < lines.size() && lines[j + 1].content.empty()) keep[j + 1] = false;
    i = j;
  }
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < lines.size(); ++i)
    if (keep[i]) out.append(lines[i].whole);
  return out;
}

std::string append_block(std::string_view stripped, std::string_view block) {
  if (stripped.empty()) return std::string(block);
  std::string out(stripped);
  if (!out.ends_with('\n')) out.push_back('\n');
  out.push_back('\n');
  out.append(block);
  return out;
}

}  // namespace tool_config
