// assets [--home H] [--times N]: the asset scan of device sync for a profile folder (the
// known Profile folder by default) with this machine's locations and the process's
// environment, run N times in this one process (version runs are cached across them); the
// last scan's six lists are printed as one JSON object. Paths are hashed with an empty
// device salt; the observed MCP tools are not merged.
#include <cstdio>
#include <cstdlib>

#include "app/observe/inventory/asset_inventory.h"
#include "platform/known_folders.h"
#include "tools/inventory/tool.h"

namespace inventory_tool {
namespace {

int run_assets(const std::vector<std::string>& args) {
  std::optional<std::filesystem::path> home;
  int times = 1;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const bool has_value = i + 1 < args.size() && !args[i + 1].empty();
    if (args[i] == "--home" && has_value && !home) {
      home = args[++i];
    } else if (args[i] == "--times" && has_value) {
      times = std::atoi(args[++i].c_str());
      if (times < 1 || times > 1000) return usage_of("assets");
    } else {
      return usage_of("assets");
    }
  }
  if (!home) home = platform::windows::util::known_folder_path(platform::windows::util::KnownFolder::profile);
  inventory::InventoryRows rows;
  if (home) {
    const inventory::ScanInput input{std::filesystem::absolute(*home), path_salt::salt_from_bytes("")};
    for (int i = 0; i < times; ++i) rows = inventory::scan(input);
  }
  std::printf("%s\n", inventory::write_inventory_rows(rows).c_str());
  return 0;
}

const Registration kAssets("assets", "[--home H] [--times N]", run_assets);

}  // namespace
}  // namespace inventory_tool
