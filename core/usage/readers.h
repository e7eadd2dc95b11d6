// The transcript line readers: one line of an AI tool's session log becomes at most one
// `UsageRecord` (ledger.h). Each reader first looks for its marker in the raw bytes and
// parses the line (strictly: a duplicate key, trailing text or a value of the wrong kind
// refuses it) only when the marker is there, so that most lines cost one substring search.
// The Claude and Gemini readers are pure; the Codex reader keeps a per-file `CodexState`,
// which the log scan (collector.h) saves with the file's resume state. A line must be valid
// UTF-8 (the log scan passes over any other): only the members a reader keeps are read
// into values, and the rest of the line is checked for its JSON form alone (skim.h).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/usage/ledger.h"

namespace rdl {
// The model text, or nothing when it is absent, empty or exactly "<synthetic>".
std::optional<std::string> model_name_or_none(const std::optional<std::string>& model);
}  // namespace rdl

namespace usage {

enum class CodexClient : std::uint8_t { unset = 0, cli = 1, desktop_app = 2, unrecognised = 3 };

// "Unset", "Cli", "DesktopApp", "Unrecognised"; and back (exact texts only).
std::string_view codex_client_text(CodexClient client);
std::optional<CodexClient> codex_client_from_text(std::string_view text);

struct CodexState {
  std::string model = "unknown";
  std::optional<std::string> session_id;
  bool saw_record = false;
  CodexClient client = CodexClient::unset;
  bool client_unconfirmed = false;
  bool operator==(const CodexState&) const = default;
};

std::optional<UsageRecord> parse_claude_line(std::string_view line);
std::optional<UsageRecord> parse_gemini_line(std::string_view line);
std::optional<std::string> parse_gemini_session_header(std::string_view line);
std::optional<UsageRecord> parse_codex_line(CodexState& state, std::string_view line);
CodexState new_codex_state();
CodexClient classify_codex_originator(const std::optional<std::string>& originator);

// The byte strings of which a line must hold at least one for the tool's readers to take
// anything from it: a line without any gives no record and leaves a `CodexState` and a
// Gemini session as they were, so the log scan may pass over it unparsed.
std::span<const std::string_view> line_markers(UsageTool tool);

// The needle occurs in the haystack as a contiguous run of bytes (needle not empty).
bool str_contains(std::string_view needle, std::string_view haystack);
// The first 8 bytes of the SHA-256 digest of `bytes` as 16 lower-case hex digits.
std::string short_sha256_hex(std::string_view bytes);
// The first 8 bytes of the SHA-256 digest of the key text, read big-endian.
std::uint64_t dedupe_key_of(std::string_view key_text);

}  // namespace usage
