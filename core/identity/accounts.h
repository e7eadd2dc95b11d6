// The AI tools' signed-in accounts, read from the files the tools keep: Claude Code's
// `.claude.json` (its reduced text, see core/inventory/claude_config.h), the Codex
// `auth.json` (the identity token's claims), Gemini CLI's `google_accounts.json` and
// GitHub Copilot's `apps.json`. Every reader here is a pure function of the salt and the
// file's text; the account id is replaced by its salted key (identity.h) before a record
// leaves the reader, and the tokens are decoded in memory only. The walk over the user's
// files that calls these readers is app/observe/installed/accounts.h; the rows the status
// snapshot carries are account_rows.h.
//
// Nothing here fails loudly: a text that does not parse, a value of the wrong type or a
// missing id gives no record.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace identity {

// Limits of the account files.
inline constexpr std::size_t kMaxIdTokenBytes = 65'536;
inline constexpr std::size_t kMaxPlistBytes = 1'048'576;
inline constexpr std::size_t kMaxAccountFieldChars = 256;
inline constexpr std::size_t kMaxCopilotRecords = 10;
inline constexpr std::size_t kAccountJsonDepth = 127;

// The identity token's namespaced claim that holds the ChatGPT account claims.
inline constexpr std::string_view kCodexAuthClaim = "https://api.openai.com/auth";

// The bundle identifier of the ChatGPT desktop app's Codex bundle.
inline constexpr std::string_view kChatgptBundleId = "com.openai.codex";

// One account found on the device. Members in the derived order: tool, account_key,
// email, org_ref, org_name, plan, seat_tier, billing_type, source; texts compare bytewise
// and an absent optional sorts before a present one.
struct AccountRecord {
  std::string tool;         // "claude-code", "codex-cli", "chatgpt", "gemini-cli" or "copilot"
  std::string account_key;  // 64 lower-case hex characters
  std::optional<std::string> email;
  std::optional<std::string> org_ref;
  std::optional<std::string> org_name;
  std::optional<std::string> plan;
  std::optional<std::string> seat_tier;
  std::optional<std::string> billing_type;
  std::string source;  // "claude-config", "codex-id-token", "gemini-google-accounts", "copilot-apps-json"

  auto operator<=>(const AccountRecord&) const = default;
  bool operator==(const AccountRecord&) const = default;
};

// Absent stays absent; otherwise trimmed of Unicode white space, absent when empty, else
// its first 256 characters.
std::optional<std::string> clean_field(const std::optional<std::string>& text);

// The host of an authority text: trimmed, ASCII-lower-cased, without a leading "https://"
// or "http://" and without trailing "/"; absent when empty or holding white space.
std::optional<std::string> authority_host(std::string_view text);

// Strict base64url (RFC 4648 section 5) without padding: an "=" anywhere, a length of
// 4n+1, a character outside the alphabet or non-zero trailing bits give nothing.
std::optional<std::string> base64url_decode(std::string_view text);

// Whether the property list (XML text or binary "bplist00") names `bundle_id` as its
// CFBundleIdentifier.
bool plist_bundle_id_is(std::span<const std::uint8_t> bytes, std::string_view bundle_id);
bool plist_bundle_id_is(std::string_view bytes, std::string_view bundle_id);

// Claude Code: `oauthAccount` of the configuration text.
std::optional<AccountRecord> claude_code_account(std::string_view salt, std::string_view config_text);

// Codex: the identity token of `auth.json`, recorded under `record_slug` and keyed under
// "account/" + `key_slug`.
std::optional<AccountRecord> codex_account_from_auth(std::string_view salt, std::string_view auth_text,
                                                     std::string_view record_slug, std::string_view key_slug);
// codex_account_from_auth with "codex-cli" and "codex-cli".
std::optional<AccountRecord> codex_cli_account(std::string_view salt, std::string_view auth_text);
// codex_account_from_auth with "chatgpt" and "codex".
std::optional<AccountRecord> chatgpt_desktop_account(std::string_view salt, std::string_view auth_text);

// Gemini CLI: the `active` address of `google_accounts.json`, keyed by its lower-cased form.
std::optional<AccountRecord> gemini_cli_account(std::string_view salt, std::string_view text);

// GitHub Copilot: one record per distinct host and login of `apps.json`, in ascending
// order of the member names, at most 10.
std::vector<AccountRecord> copilot_account(std::string_view salt, std::string_view text);

}  // namespace identity
