#include "core/inventory/locations.h"

#include <algorithm>
#include <system_error>

#include "core/tool_config/tool_config.h"

namespace inventory {
namespace {

std::vector<fs::path> nvm_version_bins(const fs::path& home) {
  std::vector<fs::path> out;
  std::error_code ec;
  fs::directory_iterator it(home / ".nvm" / "versions" / "node", ec);
  if (ec) return out;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    out.push_back(it->path() / "bin");
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::string> split_path_list(const std::optional<std::string>& list) {
  std::vector<std::string> out;
  if (!list) return out;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= list->size(); ++i) {
    if (i == list->size() || (*list)[i] == ':') {
      out.push_back(list->substr(start, i - start));
      start = i + 1;
    }
  }
  return out;
}

bool entry_exists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

bool is_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

}  // namespace

InventoryLocations default_locations(const fs::path& home, const std::optional<std::string>& path_env) {
  InventoryLocations l;
  l.application_folders = {"/Applications", home / "Applications"};
  for (const auto& entry : split_path_list(path_env)) l.search_folders.emplace_back(entry);
  for (const char* f : {"/opt/homebrew/bin", "/usr/local/bin", "/usr/bin"}) l.search_folders.emplace_back(f);
  for (const char* rel : {".local/bin", ".claude/local", ".npm-global/bin", ".bun/bin", ".volta/bin", ".cargo/bin"})
    l.search_folders.push_back(home / rel);
  for (auto& bin : nvm_version_bins(home)) l.search_folders.push_back(std::move(bin));
  l.claude_managed_folder = "/Library/Application Support/ClaudeCode";
  l.codex_managed_file = "/etc/codex/managed_config.toml";
  l.gemini_managed_file = "/Library/Application Support/GeminiCli/settings.json";
  l.vscode_user_folder = home / "Library/Application Support/Code/User";
  l.claude_desktop_folder = home / "Library/Application Support/Claude";
  return l;
}

std::vector<fs::path> program_folders(const std::vector<fs::path>& first, const std::vector<std::string>& more,
                                      const std::optional<std::string>& excluded) {
  std::vector<std::string> texts;
  auto add = [&](const std::string& t) {
    if (!t.empty() && t.front() == '/' && std::find(texts.begin(), texts.end(), t) == texts.end()) texts.push_back(t);
  };
  for (const auto& f : first) add(f.native());
  for (const auto& f : more) add(f);
  texts = cli_scan::drop_excluded_folder(std::move(texts), excluded, false);
  return {texts.begin(), texts.end()};
}

InventoryLocations linux_locations(const fs::path& home, const LinuxInputs& in) {
  InventoryLocations l = default_locations(home, in.path_env);
  l.application_folders.clear();
  l.search_folders = program_folders(l.search_folders, cli_detect::candidate_folders(in.search),
                                     cli_scan::shims_folder(false, in.search));
  // Claude Code's machine-wide managed files lie in the folder of the one the agent edits.
  const tool_config::MachineRoots roots{"/opt", in.etc, home};
  l.claude_managed_folder =
      tool_config::machine_managed_file(tool_config::ManagedTool::ClaudeCode, roots).path.parent_path();
  l.codex_managed_file = in.etc / "codex" / "managed_config.toml";
  l.gemini_managed_file = in.etc / "gemini-cli" / "settings.json";
  if (in.gemini_system && !in.gemini_system->empty() && in.gemini_system->front() == '/')
    l.gemini_managed_file = *in.gemini_system;
  l.vscode_user_folder = in.config_folder.value_or(home / ".config") / "Code" / "User";
  l.claude_desktop_folder = in.claude_desktop_folder;
  fs::path ollama = in.ollama_programs.empty() ? fs::path() : in.ollama_programs.front();
  for (const auto& candidate : in.ollama_programs) {
    if (is_file(candidate)) {
      ollama = candidate;
      break;
    }
  }
  l.local_runtimes = {{"ollama", ollama}, {"lm-studio", home / ".lmstudio" / "bin" / "lms"}};
  l.app_install_folders = in.app_install_folders;
  l.app_install_folders.push_back(home / "Applications");
  l.app_install_folders.push_back(home / ".local" / "bin");
  if (in.ollama_models && !in.ollama_models->empty() && in.ollama_models->front() == '/') {
    l.ollama_models_folder = *in.ollama_models;
  } else if (entry_exists(home / ".ollama" / "models" / "manifests") || !entry_exists(in.ollama_service_models / "manifests")) {
    l.ollama_models_folder = home / ".ollama" / "models";
  } else {
    l.ollama_models_folder = in.ollama_service_models;
  }
  return l;
}

bool tool_present(const fs::path& home, ManagedTool tool) {
  std::vector<const char*> names;
  switch (tool) {
    case ManagedTool::claude_code: names = {".claude", ".claude.json"}; break;
    case ManagedTool::codex: names = {".codex"}; break;
    case ManagedTool::gemini: names = {".gemini"}; break;
    case ManagedTool::copilot: names = {".copilot"}; break;
    case ManagedTool::cursor: names = {".cursor", ".grok"}; break;
  }
  if (home.empty()) return false;
  return std::any_of(names.begin(), names.end(), [&](const char* n) { return entry_exists(home / n); });
}

bool tool_present(const fs::path& home, std::uint8_t tool) {
  if (tool > static_cast<std::uint8_t>(ManagedTool::cursor)) return false;
  return tool_present(home, static_cast<ManagedTool>(tool));
}

}  // namespace inventory
