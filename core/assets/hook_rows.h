// Hook records: one `HookRow` per hook configured in an AI tool's settings (Claude Code,
// Gemini, the Cursor agent, plugins' hooks files) or Codex's `notify` program. A hook's
// command is reduced to the name of the program it runs; nothing else of the command
// line is kept. The files are found and read by the scan (core/inventory); these
// functions are pure.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace assets {

inline constexpr std::size_t kMaxHookText = 128;

struct HookRow {
  std::string client;
  std::string hook_event;
  std::optional<std::string> hook_type;
  std::string source;
  std::optional<std::string> matcher;
  std::optional<std::string> command_name;
  std::optional<std::string> plugin_name;
  bool operator==(const HookRow&) const = default;
};

// The rows of a hooks object: members in key order (the event), each an array of groups
// (matcher, and a `hooks` array or the group itself as the one hook).
std::vector<HookRow> hook_rows_from_settings(std::string_view client, std::string_view source,
                                             const std::optional<std::string>& plugin_name, const base::Json& hooks);

// The program name of a command line: "&" call operators and leading NAME=value
// assignments skipped, the first (possibly quoted) piece, quotes removed, its file name
// without ".exe"; at most 128 characters.
std::optional<std::string> command_name(std::string_view command);

// Codex's `notify` program of a `config.toml` text as a hook row.
std::optional<HookRow> codex_notify_hook(std::string_view toml_text);

std::string write_hook_row(const HookRow& row);

}  // namespace assets
