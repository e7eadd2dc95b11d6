// The asset records on given files and texts:
//   summary --tool claude-code|codex-cli|gemini-cli [--oauth] USER_FILE [MANAGED_FILE]
//       the merged settings summary as one JSON object (--oauth: .claude.json holds an
//       account); a user file that cannot be read counts as "{}" for Claude Code and as
//       the empty summary otherwise, a managed file only when it is valid UTF-8
//   hooks --client C --source S [--plugin P] FILE
//       one HookRow per line from the file's `hooks` member (plugins' and the Cursor
//       agent's files: the member when present, else the whole document)
//   version-text      the version in standard input (a --version output), or an empty line
//   gguf NAME         the parameter size and quantization of a GGUF file name, as JSON
//   digest DIR        the content digest of a skill folder, or an empty line
//   tag-link [--own-host H]... URL LINK_ID
//       the link with its campaign tags (own hosts: those given, else the build's)
#include <cstdio>
#include <iostream>
#include <iterator>

#include "base/utf8.h"
#include "core/assets/hook_rows.h"
#include "core/assets/json_out.h"
#include "core/assets/local_models.h"
#include "core/assets/runtime_rows.h"
#include "core/assets/settings_summary.h"
#include "core/inventory/readers.h"
#include "core/inventory/skill_scan.h"
#include "core/links/links.h"
#include "platform/read_file.h"
#include "tools/inventory/tool.h"

namespace inventory_tool {
namespace {

void print_line(const std::string& s) { std::printf("%s\n", s.c_str()); }

std::optional<std::string> read_managed(const std::string& path) {
  auto bytes = platform::read_file_bounded(path, inventory::kMaxSmallFileBytes, platform::Follow::links,
                                           platform::Require::regular_file);
  if (!bytes || !base::utf8::valid(*bytes)) return std::nullopt;
  return bytes;
}

int run_summary(const std::vector<std::string>& args) {
  std::optional<std::string> tool;
  bool oauth = false;
  std::vector<std::string> files;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--tool" && i + 1 < args.size() && !tool) tool = args[++i];
    else if (a == "--oauth" && !oauth) oauth = true;
    else if (!a.starts_with("--") && files.size() < 2) files.push_back(a);
    else return usage_of("summary");
  }
  if (!tool || files.empty() || (*tool != "claude-code" && *tool != "codex-cli" && *tool != "gemini-cli") ||
      (oauth && *tool != "claude-code"))
    return usage_of("summary");
  const auto user_text = inventory::read_small_file(files[0]);
  assets::AgentSettingsSummary user, managed;
  if (*tool == "claude-code") user = assets::claude_settings_summary(user_text.value_or("{}"), oauth);
  else if (user_text) user = *tool == "codex-cli" ? assets::codex_settings_summary(*user_text)
                                                  : assets::gemini_settings_summary(*user_text);
  if (files.size() == 2) {
    if (const auto text = read_managed(files[1])) {
      if (*tool == "claude-code") managed = assets::claude_settings_summary(*text, false);
      else if (*tool == "codex-cli") managed = assets::codex_settings_summary(*text);
      else managed = assets::gemini_settings_summary(*text);
    }
  }
  print_line(assets::write_settings_summary(assets::merge_settings_summaries(user, managed)));
  return 0;
}

int run_hooks(const std::vector<std::string>& args) {
  std::optional<std::string> client, source, plugin, file;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    const bool has_value = i + 1 < args.size();
    if (a == "--client" && has_value && !client) client = args[++i];
    else if (a == "--source" && has_value && !source) source = args[++i];
    else if (a == "--plugin" && has_value && !plugin) plugin = args[++i];
    else if (!a.starts_with("--") && !file) file = a;
    else return usage_of("hooks");
  }
  if (!client || !source || !file || client->empty() || source->empty()) return usage_of("hooks");
  const auto doc = inventory::read_json_file(*file);
  if (!doc) return 0;
  const base::Json* hooks = nullptr;
  if (*source == "plugin" || *client == "cursor") hooks = &inventory::hooks_root(*doc);
  else hooks = base::find_member(*doc, "hooks");
  if (!hooks) return 0;
  for (const auto& row : assets::hook_rows_from_settings(*client, *source, plugin, *hooks))
    print_line(assets::write_hook_row(row));
  return 0;
}

int run_version_text(const std::vector<std::string>& args) {
  if (!args.empty()) return usage_of("version-text");
  // As much as the agent keeps of a --version run.
  std::string output(4096, '\0');
  output.resize(std::fread(output.data(), 1, output.size(), stdin));
  print_line(assets::parse_version_text(output).value_or(""));
  return 0;
}

int run_gguf(const std::vector<std::string>& args) {
  if (args.size() != 1 || args[0].starts_with("--")) return usage_of("gguf");
  const auto facts = assets::parse_gguf_file_name(args[0]);
  std::string out = "{";
  assets::json_out::optional(out, "parameter_size", facts.parameter_size);
  assets::json_out::optional(out, "quantization", facts.quantization);
  if (out.size() > 1) out.erase(1, 1);
  print_line(out + "}");
  return 0;
}

int run_digest(const std::vector<std::string>& args) {
  if (args.size() != 1 || args[0].starts_with("--")) return usage_of("digest");
  print_line(inventory::skill_folder_digest(args[0]).value_or(""));
  return 0;
}

int run_tag_link(const std::vector<std::string>& args) {
  std::vector<std::string> hosts, rest;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--own-host" && i + 1 < args.size()) hosts.push_back(args[++i]);
    else if (!args[i].starts_with("--")) rest.push_back(args[i]);
    else return usage_of("tag-link");
  }
  if (rest.size() != 2) return usage_of("tag-link");
  if (hosts.empty()) {
    print_line(links::tag_link(rest[0], rest[1]));
  } else {
    const std::vector<std::string_view> views(hosts.begin(), hosts.end());
    print_line(links::tag_link(rest[0], rest[1], views));
  }
  return 0;
}

const Registration kSummary("summary", "--tool claude-code|codex-cli|gemini-cli [--oauth] USER_FILE [MANAGED_FILE]",
                            run_summary);
const Registration kHooks("hooks", "--client C --source S [--plugin P] FILE", run_hooks);
const Registration kVersionText("version-text", "(a --version output on standard input)", run_version_text);
const Registration kGguf("gguf", "NAME", run_gguf);
const Registration kDigest("digest", "DIR", run_digest);
const Registration kTagLink("tag-link", "[--own-host H]... URL LINK_ID", run_tag_link);

}  // namespace
}  // namespace inventory_tool
