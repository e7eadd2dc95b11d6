#include "core/inventory/asset_scan.h"

#include <openssl/evp.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <set>
#include <system_error>
#include <utility>

#include "base/json.h"
#include "base/utf8.h"
#include "core/assets/text.h"
#include "core/inventory/asset_steps.h"
#include "core/inventory/claude_config.h"
#include "core/inventory/mcp_files.h"
#include "core/inventory/model_scan.h"
#include "core/inventory/readers.h"
#include "core/inventory/runtime_scan.h"
#include "core/inventory/tool_version.h"
#include "platform/read_file.h"

namespace inventory {
namespace {

using steps::append;
using steps::ScanState;

std::string hex(const unsigned char* bytes, unsigned int n) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < n; ++i) {
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 0xF];
  }
  return out;
}

std::vector<assets::McpServerRow> json_mcp_rows(const std::optional<std::string>& text, std::string client,
                                                std::string scope, const path_salt::PathSalt& salt,
                                                const assets::EnabledRule& rule = {}) {
  if (!text) return {};
  assets::McpSourceContext context{std::move(client), std::move(scope), std::nullopt, std::nullopt};
  return assets::mcp_rows_from_json(*text, context, salt, rule ? rule : [](std::string_view) {
    return std::optional<bool>();
  });
}

// The rows of one MCP file of mcp_files.h in `folder`.
std::vector<assets::McpServerRow> mcp_file_rows(const McpFile& file, const fs::path& folder,
                                                const path_salt::PathSalt& salt) {
  const auto text = read_small_file(folder / file.path);
  if (!text) return {};
  if (file.format == McpFileFormat::toml) return assets::mcp_rows_from_toml(file.tool, file.scope, *text, salt);
  return json_mcp_rows(text, std::string(file.tool), std::string(file.scope), salt);
}

std::optional<std::string> managed_text(const std::optional<ManagedFile>& f) {
  return f ? f->text : std::nullopt;
}
std::optional<std::string> managed_digest(const std::optional<ManagedFile>& f) {
  return f ? std::optional<std::string>(f->sha256) : std::nullopt;
}

void add_runtime(ScanState& s, std::string_view runtime, std::string_view binary,
                 const assets::AgentSettingsSummary& summary, const std::vector<fs::path>& candidates,
                 const std::optional<std::string>& digest) {
  const auto program = find_tool_binary(binary, s.locations.search_folders);
  if (!program) return;
  FoundProgram found{*program, tool_version(*program, s.home)};
  s.rows.runtimes.push_back(build_runtime_row(s.home, runtime, found, summary, candidates, digest));
}

bool contains(const std::vector<std::string>& list, std::string_view name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

void claude_code(ScanState& s) {
  const ClaudeConfigRead reduced = read_claude_config(s.home / ".claude.json", asset_project_members());
  const bool usable = reduced.outcome == ClaudeConfigRead::Outcome::reduced;
  const bool oauth = usable && reduced.text.find("\"oauthAccount\"") != std::string::npos;
  const auto managed = read_managed_file(s.locations.claude_managed_folder / "managed-settings.json");
  s.claude_managed_settings = managed_text(managed);
  s.claude_user_settings = read_small_file(s.home / ".claude" / "settings.json");
  const auto user = assets::claude_settings_summary(s.claude_user_settings.value_or("{}"), oauth);
  const auto machine = s.claude_managed_settings ? assets::claude_settings_summary(*s.claude_managed_settings, false)
                                                 : assets::AgentSettingsSummary{};
  s.claude_summary = assets::merge_settings_summaries(user, machine);
  if (usable) {
    append(s.rows.mcp_servers, assets::mcp_rows_from_claude_config(reduced.text, s.salt));
    const auto keys = claude_project_paths(reduced.text);
    const std::size_t examined = std::min<std::size_t>(keys.size(), 40);
    for (std::size_t i = 0; i < examined; ++i) {
      const fs::path folder(keys[i]);
      if (is_existing_folder(folder)) s.projects.push_back(folder);
    }
  }
  const auto& summary = s.claude_summary;
  const assets::EnabledRule project_rule = [&summary](std::string_view name) -> std::optional<bool> {
    if (contains(summary.disabled_mcpjson_servers, name)) return false;
    if (contains(summary.enabled_mcpjson_servers, name)) return true;
    return std::nullopt;
  };
  for (const fs::path& folder : s.projects) {
    const McpFile& file = mcp_files::kClaudeProject;
    const auto text = read_small_file(folder / file.path);
    if (!text) continue;
    assets::McpSourceContext context{std::string(file.tool), std::string(file.scope), folder.native(), std::nullopt};
    append(s.rows.mcp_servers, assets::mcp_rows_from_json(*text, context, s.salt, project_rule));
  }
  append(s.rows.mcp_servers, json_mcp_rows(read_small_file(s.locations.claude_managed_folder / "managed-mcp.json"),
                                           "claude-code", "managed", s.salt));
  add_runtime(s, "claude-code", "claude", s.claude_summary,
              {s.home / ".claude.json", s.home / ".claude" / "settings.json",
               s.locations.claude_managed_folder / "managed-settings.json"},
              managed_digest(managed));
}

void codex(ScanState& s) {
  s.codex_user_config = read_small_file(s.home / ".codex" / "config.toml");
  const auto managed = read_managed_file(s.locations.codex_managed_file);
  const auto managed_config = managed_text(managed);
  const auto summary = assets::merge_settings_summaries(
      s.codex_user_config ? assets::codex_settings_summary(*s.codex_user_config) : assets::AgentSettingsSummary{},
      managed_config ? assets::codex_settings_summary(*managed_config) : assets::AgentSettingsSummary{});
  if (managed_config) append(s.rows.mcp_servers, assets::codex_mcp_rows("managed", *managed_config, s.salt));
  if (s.codex_user_config) append(s.rows.mcp_servers, assets::codex_mcp_rows("user", *s.codex_user_config, s.salt));
  add_runtime(s, "codex-cli", "codex", summary, {s.home / ".codex" / "config.toml", s.locations.codex_managed_file},
              managed_digest(managed));
}

void gemini(ScanState& s) {
  // The user's settings.json is also its MCP file.
  s.gemini_user_settings = read_small_file(s.home / mcp_files::kGemini.path);
  const auto managed = read_managed_file(s.locations.gemini_managed_file);
  s.gemini_managed_settings = managed_text(managed);
  const auto summary = assets::merge_settings_summaries(
      s.gemini_user_settings ? assets::gemini_settings_summary(*s.gemini_user_settings) : assets::AgentSettingsSummary{},
      s.gemini_managed_settings ? assets::gemini_settings_summary(*s.gemini_managed_settings)
                                : assets::AgentSettingsSummary{});
  append(s.rows.mcp_servers, json_mcp_rows(s.gemini_managed_settings, "gemini-cli", "managed", s.salt));
  append(s.rows.mcp_servers, json_mcp_rows(s.gemini_user_settings, std::string(mcp_files::kGemini.tool),
                                           std::string(mcp_files::kGemini.scope), s.salt));
  add_runtime(s, "gemini-cli", "gemini", summary, {s.home / ".gemini" / "settings.json", s.locations.gemini_managed_file},
              managed_digest(managed));
}

void copilot(ScanState& s) {
  append(s.rows.mcp_servers,
         json_mcp_rows(read_small_file(s.home / ".copilot" / "mcp-config.json"), "copilot-cli", "user", s.salt));
  // Older builds keep their settings in config.json, newer ones (1.0.102) in settings.json.
  add_runtime(s, "copilot-cli", "copilot", {},
              {s.home / ".copilot" / "config.json", s.home / ".copilot" / "settings.json",
               s.home / ".copilot" / "mcp-config.json"},
              std::nullopt);
}

// The version of a Cursor build: an AppImage's from its file name, an unpacked one's from
// the Electron app's package.json beside its program.
std::optional<std::string> cursor_version(const fs::path& program) {
  const std::string name = last_component_text(program);
  if (name.ends_with(".AppImage")) return assets::appimage_version(name);
  const auto text = read_small_file(program.parent_path() / "resources" / "app" / "package.json");
  if (!text) return std::nullopt;
  const auto doc = base::parse_strict(*text);
  const std::string* version = doc ? base::find_string(*doc, "version") : nullptr;
  if (version == nullptr || version->empty()) return std::nullopt;
  return assets::text::cut_chars(*version, assets::kMaxVersionText);
}

// One row per Cursor installation among the files of the app folders: regular files, not
// links (so /usr/bin/cursor is not a second row), each file once.
void cursor_installations(ScanState& s) {
  std::set<std::pair<dev_t, ino_t>> seen;
  for (const fs::path& folder : s.locations.app_install_folders) {
    for (const fs::path& file : list_dir_sorted(folder)) {
      if (!assets::is_linux_cursor_install(file.native())) continue;
      struct stat st {};
      if (::lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || !seen.emplace(st.st_dev, st.st_ino).second)
        continue;
      FoundProgram found{file, cursor_version(file)};
      s.rows.runtimes.push_back(build_runtime_row(s.home, "cursor", found, {},
                                                  {s.home / mcp_files::kCursor.path, s.home / mcp_files::kGrok.path},
                                                  std::nullopt));
    }
  }
}

void cursor_desktop_editors(ScanState& s) {
  cursor_installations(s);
  append(s.rows.mcp_servers, mcp_file_rows(mcp_files::kCursor, s.home, s.salt));
  append(s.rows.mcp_servers, mcp_file_rows(mcp_files::kGrok, s.home, s.salt));
  // Claude Desktop and ChatGPT have no Linux build: no installation of theirs is looked for.
  if (s.locations.claude_desktop_folder)
    append(s.rows.mcp_servers, mcp_file_rows(mcp_files::kClaudeDesktop, *s.locations.claude_desktop_folder, s.salt));
  append(s.rows.mcp_servers, mcp_file_rows(mcp_files::kVsCode, s.locations.vscode_user_folder, s.salt));
  append(s.rows.mcp_servers, mcp_file_rows(mcp_files::kWindsurf, s.home, s.salt));
}

void local_runtimes_and_models(ScanState& s) {
  for (const auto& runtime : s.locations.local_runtimes) {
    if (!is_found_program(runtime.path)) continue;
    FoundProgram found{runtime.path, std::nullopt};
    if (runtime.runtime == "ollama") found.version = tool_version(runtime.path, s.home);
    s.rows.runtimes.push_back(build_runtime_row(s.home, runtime.runtime, found, {}, {}, std::nullopt));
  }
  append(s.rows.local_models, ollama_model_rows(s.locations.ollama_models_folder.value_or(s.home / ".ollama" / "models")));
  append(s.rows.local_models, lm_studio_model_rows(s.home));
}

template <typename Row>
void write_list(std::string& out, std::string_view key, const std::vector<Row>& rows, std::string (*writer)(const Row&)) {
  out += out.empty() ? "{" : ",";
  out += '"';
  out += key;
  out += "\":[";
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (i) out += ',';
    out += writer(rows[i]);
  }
  out += ']';
}

}  // namespace

std::optional<ManagedFile> read_managed_file(const fs::path& path) {
  if (path.empty()) return std::nullopt;
  auto opened = platform::open_regular_file(path);
  if (!opened) return std::nullopt;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return std::nullopt;
  std::string text;
  bool small = true;
  std::string buffer(65536, '\0');
  for (;;) {
    const auto n = platform::read_some(opened->fd.get(), buffer.data(), buffer.size());
    if (!n) return std::nullopt;
    if (*n == 0) break;
    EVP_DigestUpdate(ctx.get(), buffer.data(), *n);
    if (small && text.size() + *n <= kMaxSmallFileBytes) {
      text.append(buffer.data(), *n);
    } else if (small) {
      small = false;
      std::string().swap(text);
    }
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(ctx.get(), digest, &length) != 1) return std::nullopt;
  ManagedFile out;
  out.sha256 = hex(digest, length);
  if (small && base::utf8::valid(text)) out.text = std::move(text);
  return out;
}

std::optional<fs::path> find_tool_binary(std::string_view name, const std::vector<fs::path>& folders) {
  for (const fs::path& folder : folders) {
    if (!folder.is_absolute()) continue;
    const fs::path candidate = folder / std::string(name);
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)))
      return candidate;
  }
  return std::nullopt;
}

InventoryRows collect_rows(const fs::path& home, const InventoryLocations& locations, const path_salt::PathSalt& salt) {
  ScanState s{home, locations, salt, {}, {}, {}, {}, {}, {}, {}, {}};
  claude_code(s);
  codex(s);
  gemini(s);
  copilot(s);
  cursor_desktop_editors(s);
  steps::hooks_skills_plugins(s);
  local_runtimes_and_models(s);
  return std::move(s.rows);
}

std::string write_inventory_rows(const InventoryRows& rows) {
  std::string out;
  write_list(out, "agent_installations", rows.runtimes, &assets::write_runtime_row);
  write_list(out, "mcp_servers", rows.mcp_servers, &assets::write_mcp_server_row);
  write_list(out, "plugins", rows.plugins, &assets::write_plugin_row);
  write_list(out, "skills", rows.skills, &assets::write_skill_row);
  write_list(out, "hooks", rows.hooks, &assets::write_hook_row);
  write_list(out, "local_models", rows.local_models, &assets::write_local_model_row);
  out += '}';
  return out;
}

}  // namespace inventory
