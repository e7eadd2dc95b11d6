#include "app/observe/inventory/asset_inventory.h"

#include <mutex>
#include <system_error>

#include "core/inventory/readers.h"
#include "platform/known_folders.h"

namespace inventory {
namespace {

struct SkillCacheCell {
  std::mutex mu;
  SkillCache cache;
};

SkillCacheCell& cell() {
  static SkillCacheCell* c = new SkillCacheCell;  // read by the hook bridge's threads until exit
  return *c;
}

std::optional<fs::path> absolute_env(const cli_detect::EnvLookup& env, const char* name) {
  auto v = env(name);
  if (!v || v->empty() || v->front() != '/') return std::nullopt;
  return fs::path(*v);
}

bool same_folder(const fs::path& a, const std::optional<fs::path>& b) {
  if (!b) return false;
  std::error_code ec;
  return fs::equivalent(a, *b, ec);
}

}  // namespace

SkillCache skill_cache() {
  std::lock_guard lock(cell().mu);
  return cell().cache;
}

void replace_skill_cache(SkillCache cache) {
  std::lock_guard lock(cell().mu);
  cell().cache = std::move(cache);
}

InventoryLocations agent_locations(const fs::path& home, const cli_detect::EnvLookup& env) {
  cli_detect::KnownFolders folders = cli_detect::machine_known_folders();
  const bool own_profile = same_folder(home, folders.profile);
  if (!own_profile) folders = {home, home / ".config", home / ".local/share"};
  LinuxInputs in;
  in.search = cli_detect::search_environment(folders, env);
  in.path_env = env("PATH");
  in.ollama_models = env("OLLAMA_MODELS");
  in.gemini_system = env("GEMINI_CLI_SYSTEM_SETTINGS_PATH");
  in.config_folder = own_profile ? folders.roaming : std::optional<fs::path>(home / ".config");
  if (own_profile)
    if (auto xdg = absolute_env(env, "XDG_CONFIG_HOME")) in.config_folder = *xdg;
  if (folders.local && folders.roaming) in.claude_desktop_folder = pick_claude_desktop_dir(*folders.local, *folders.roaming);
  return linux_locations(home, in);
}

InventoryRows collect_unless_refused(std::uint8_t level_rank, const std::set<std::string, std::less<>>& blocked,
                                     const ScanInput& input, const Collector& collector) {
  if (level_rank != 0 && !blocked.contains("ai_inventory") && collector) return collector(input);
  replace_skill_cache({});
  return {};
}

InventoryRows scan(const ScanInput& input, const ScanOptions& options) {
  const cli_detect::EnvLookup env = options.env ? options.env : cli_detect::process_env_lookup();
  InventoryRows rows = collect_rows(input.home, agent_locations(input.home, env), input.salt);
  if (options.merge_observed) options.merge_observed(rows.mcp_servers);
  replace_skill_cache({rows.skills, input.salt.org_key ? kSaltKindOrganisation : kSaltKindDevice});
  return rows;
}

}  // namespace inventory
