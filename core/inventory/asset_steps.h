// The state the steps of the asset scan (asset_scan.h) hand on to each other: the rows so
// far and the texts and lists the hook, skill and plugin steps (asset_hooks.cpp) reuse.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/assets/settings_summary.h"
#include "core/inventory/asset_scan.h"

namespace inventory::steps {

struct ScanState {
  const fs::path& home;
  const InventoryLocations& locations;
  const path_salt::PathSalt& salt;
  InventoryRows rows;
  assets::AgentSettingsSummary claude_summary;
  std::vector<fs::path> projects;  // the used project folders of the first 40 keys
  std::optional<std::string> claude_user_settings;
  std::optional<std::string> claude_managed_settings;
  std::optional<std::string> gemini_user_settings;
  std::optional<std::string> gemini_managed_settings;
  std::optional<std::string> codex_user_config;
};

// Steps 8 to 11.
void hooks_skills_plugins(ScanState& s);

template <typename T>
void append(std::vector<T>& to, std::vector<T> more) {
  to.insert(to.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
}

}  // namespace inventory::steps
