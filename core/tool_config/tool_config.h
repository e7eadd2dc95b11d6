// The agent's entries in the AI tools' configuration files: hook entries that make the
// tools run the hook program, and OpenTelemetry settings that point them at the agent's
// loopback receiver. Every edit is a pure function from a file's current text to an
// EditOutcome; callers read and write the files. JSON files are rewritten whole (two-space
// indentation, keys in byte order, one final line feed); TOML files change only between
// the agent's marker lines, every other byte kept.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace tool_config {

namespace fs = std::filesystem;

// The five managed tools, always handled in this order.
enum class ManagedTool : std::uint8_t { ClaudeCode = 0, Codex = 1, GeminiCli = 2, Copilot = 3, Cursor = 4 };
inline constexpr std::array<ManagedTool, 5> kManagedTools = {ManagedTool::ClaudeCode, ManagedTool::Codex,
                                                              ManagedTool::GeminiCli, ManagedTool::Copilot,
                                                              ManagedTool::Cursor};

// The name after `--runtime` ("claude-code", "codex", "gemini-cli", "cursor"); none for
// Copilot, which gets no hook entries.
std::optional<std::string_view> command_name(ManagedTool tool);
// The mapping document's runtime ("claude_code", "codex", "gemini_cli", "cursor").
std::optional<std::string_view> mapping_runtime(ManagedTool tool);
// The label of statuses and elevated jobs ("claude-code", "codex-cli", "gemini-cli",
// "copilot-cli", "cursor").
std::string_view label(ManagedTool tool);
std::optional<ManagedTool> tool_from_label(std::string_view label);

// The three roots the managed files lie below: Program Files (/opt), ProgramData (/etc)
// and the user's profile folder.
struct MachineRoots {
  fs::path program_files;
  fs::path program_data;
  fs::path profile;
};

struct ManagedConfigTarget {
  fs::path path;
  bool per_user = false;  // the one file in the user's own profile, written by the agent itself
};

// The managed file of `tool` on Linux: Claude Code /etc/claude-code/managed-settings.json,
// Codex ~/.codex/config.toml (per user), Gemini CLI /etc/gemini-cli/settings.json, Copilot
// /etc/github-copilot/managed-settings.json, Cursor /etc/cursor/hooks.json.
ManagedConfigTarget machine_managed_file(ManagedTool tool, const MachineRoots& roots);

// The machine-wide hook program below the Program Files root.
fs::path hook_program_path(const MachineRoots& roots);

struct EditOutcome {
  enum class Kind { Changed, Unchanged, Remove, Error };
  Kind kind = Kind::Unchanged;
  std::string text;  // Changed: the new content; Error: the message

  static EditOutcome changed(std::string t) { return {Kind::Changed, std::move(t)}; }
  static EditOutcome unchanged() { return {Kind::Unchanged, {}}; }
  static EditOutcome remove() { return {Kind::Remove, {}}; }
  static EditOutcome error(std::string m) { return {Kind::Error, std::move(m)}; }
  bool operator==(const EditOutcome&) const = default;
};

using Text = std::optional<std::string>;  // a file's text, none when the file is absent

inline constexpr std::string_view kQuoteMessage =
    "the hook path cannot be quoted safely for Windows (it holds a quote, backtick, `$`, `%` or a line break)";

// The hook command `"{path}" --runtime {name}`; none for Copilot and for a path that is
// empty or holds NUL, a line break, a double quote, `$`, `%`, a backtick or a backslash.
std::optional<std::string> quote_for_shell(ManagedTool tool, std::string_view hook_path);

// The own-entry tests: a command is the agent's for a tool when it ends with
// "--runtime <name>" and names tarvik-hook right before a closing quote.
bool is_own_command(std::string_view command, std::string_view command_name);
// A matcher group of the JSON hook tables holding at least one of the agent's commands.
bool hook_entry_command(const base::Json& group, std::string_view command_name);
// A Cursor entry whose command is the agent's.
bool cursor_hook_entry(const base::Json& entry);

// Reading and writing JSON configuration text.
base::Result<base::Json> parse_json_object(const Text& text);
EditOutcome write_json_pretty(const Text& start, const base::Json& object);

// The managed TOML blocks.
inline constexpr std::string_view kHooksBegin = "# >>> morvenet-hooks (managed by Morvenet; do not edit)";
inline constexpr std::string_view kHooksEnd = "# <<< morvenet-hooks";
inline constexpr std::string_view kTelemetryBegin = "# >>> morvenet-telemetry (managed by Morvenet; do not edit)";
inline constexpr std::string_view kTelemetryEnd = "# <<< morvenet-telemetry";

// `text` without the block between the two marker lines and the one blank line the agent
// put before it; every other byte stays as it is. A begin marker without an end marker
// after it fails with "the file has a Morvenet block without its end marker".
base::Result<std::string> strip_block(std::string_view text, std::string_view begin, std::string_view end);
// `stripped` with `block` appended after one blank line (or the block alone).
std::string append_block(std::string_view stripped, std::string_view block);

// Hook edits. A none hook path removes every entry of the agent.
EditOutcome json_hook_tables(ManagedTool tool, const Text& text, const std::optional<std::string>& hook_path);
EditOutcome cursor_hooks(const Text& text, const std::optional<std::string>& hook_path);

// Codex runs a hook from the user's configuration only while a trust record names it: the
// table [hooks.state."<file>:<event>:<group>:<handler>"] whose trusted_hash is "sha256:"
// and the SHA-256 of the hook's identity (compact JSON, keys in byte order). The agent's
// block carries the records of exactly its own entries.
struct CodexTrust {
  std::string key;
  std::string hash;
  bool operator==(const CodexTrust&) const = default;
};
// "PreToolUse" -> "pre_tool_use", the event's name in Codex's keys and identities.
std::string codex_event_key(std::string_view event);
std::string codex_trust_key(std::string_view config_path, std::string_view event, std::size_t group);
std::string codex_trust_hash(std::string_view event, std::string_view command);
// The records of the agent's entries appended after `user_part` (the file without the
// agent's hooks block): each group comes after the user's groups of its event. A key the
// user's part already records is left to it.
std::vector<CodexTrust> codex_trust_records(std::string_view user_part, std::string_view config_path,
                                            std::string_view command);
// `config_path` is the file's path as Codex names it; empty: no trust records.
EditOutcome codex_hooks(const Text& text, const std::optional<std::string>& hook_path, std::string_view config_path);
std::string codex_hooks_block(std::string_view command, const std::vector<CodexTrust>& trust = {});
// A TOML basic string holding `text`.
std::string toml_basic_string(std::string_view text);

inline constexpr std::string_view kCodexManagedOnlyMessage =
    "Codex runs only managed hooks on this machine (allow_managed_hooks_only in its requirements.toml)";
inline constexpr std::string_view kCodexHooksOffMessage =
    "Codex runs no hooks: they are turned off in the [features] table of its config.toml";
inline constexpr std::string_view kCodexUntrustedMessage =
    "Codex does not trust the hook entries: their trust records in its config.toml are missing or do not match";
inline constexpr std::string_view kCodexHookTurnedOffMessage = "a hook entry is turned off in Codex's config.toml";
// Why Codex would not run the agent's hook entries in `text` (the Codex file at
// `config_path`), given the machine's requirements file; none when they run (or when no
// hook entries are wanted).
std::optional<std::string> codex_hooks_held_back(const Text& text, std::string_view config_path,
                                                 const std::optional<std::string>& hook_path, const Text& requirements);
// Why Claude Code or Gemini CLI would run none of the hook entries of its managed file
// (`managed`, at `managed_path`): Claude Code's `disableAllHooks` set in the managed file
// (the user's own does not reach managed hooks); Gemini CLI's `hooksConfig.enabled` false
// in the managed file, or in the user's settings (`user`, at `user_path`) when the
// managed file does not set it (the machine's settings outrank the user's). None when
// the hooks run.
std::optional<std::string> hooks_switched_off(ManagedTool tool, const Text& managed, std::string_view managed_path,
                                              const Text& user, std::string_view user_path);
// The user's own settings file that can switch the tool's hooks off (~/.claude/settings.json,
// ~/.gemini/settings.json); none for the other tools.
std::optional<fs::path> user_settings_file(ManagedTool tool, const MachineRoots& roots);

// The user's own OpenTelemetry endpoint in the tool's user settings (`user`): Claude
// Code's env OTEL_EXPORTER_OTLP_ENDPOINT (or its logs or metrics variant), Gemini CLI's
// telemetry.otlpEndpoint. The managed settings outrank it, so it receives nothing while
// they are applied. Only the scheme, host and port are given (a path, a query or user
// information may hold a secret); none when there is none, or it is the agent's own
// receiver at `port`.
std::optional<std::string> users_own_endpoint(ManagedTool tool, const Text& user, std::uint16_t port);

// The machine's Codex requirements file (/etc/codex/requirements.toml).
fs::path codex_requirements_file(const MachineRoots& roots);

// Telemetry settings.
std::string endpoint(std::uint16_t port);
std::vector<std::pair<std::string, std::string>> claude_env_keys(std::uint16_t port);
std::vector<std::string> codex_otel_block(std::uint16_t port);
base::Json gemini_telemetry_table(std::uint16_t port);
base::Json copilot_telemetry_table(std::uint16_t port);
using TelemetryBuilder = base::Json (*)(std::uint16_t);
EditOutcome gemini_telemetry(const Text& text, bool on, std::uint16_t port, TelemetryBuilder build,
                             std::string_view endpoint_member);
bool is_loopback_url(std::string_view text);

EditOutcome install_telemetry(ManagedTool tool, const Text& text, bool on, std::uint16_t port);
// The combined edit and the check behind every status: telemetry first, then hook entries
// (the hook path counts only while telemetry is on).
// `codex_path` is the Codex file's path, which its trust records name (see codex_hooks).
EditOutcome install_hooks(ManagedTool tool, const Text& text, bool on, std::uint16_t port,
                          const std::optional<std::string>& hook_path, std::string_view codex_path = {});

// True when `text` holds anything of the agent's for `tool` (its hook entries or telemetry
// settings): taking them out would change its content. A text the edits refuse counts as
// not the agent's.
bool holds_agents_content(ManagedTool tool, std::string_view text);

}  // namespace tool_config
