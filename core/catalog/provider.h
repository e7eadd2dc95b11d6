// The fixed tables that map an AI tool to its model provider and a subscription plan to an
// account kind, and the account row step that applies them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace rdl::envelope {

// "codex", "chatgpt", "codex-cli" -> "openai"; "claude", "claude-code", "claude-desktop" ->
// "anthropic"; "gemini", "gemini-cli" -> "gcp.gemini"; exact match, none otherwise.
std::optional<std::string> provider_name(std::string_view tool_slug);

}  // namespace rdl::envelope

namespace rdl::classify {

// "organization" or "individual" for a plan of "anthropic", "gcp.gemini" or "openai"; the
// plan is trimmed of white space and lower-cased first. None for any other provider or plan.
std::optional<std::string> account_kind_for_plan(std::string_view provider, std::string_view plan);

}  // namespace rdl::classify

namespace catalog {

// The status snapshot's AI account row.
struct SnapshotAccountRow {
  std::string tool;  // the tool slug
  std::string account_key;
  std::string source;
  std::optional<std::string> email;
  std::optional<std::string> org_ref;
  std::optional<std::string> org_name;
  std::optional<std::string> plan;
  std::optional<std::string> seat_tier;
  std::optional<std::string> billing_type;
  std::optional<std::string> account_type;

  friend bool operator==(const SnapshotAccountRow&, const SnapshotAccountRow&) = default;
};

// Without details: e-mail, organisation, plan, seat tier and billing type are removed and
// there is no account type. With details: every field stays and `account_type` is the
// account kind of the tool's provider and the plan, when both are known.
SnapshotAccountRow provider_fields_for_row(SnapshotAccountRow row, bool keep_details);

}  // namespace catalog
