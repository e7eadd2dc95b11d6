// config [--home H] [--desktop-dir D]: the get_inventory reply for a profile folder (the
// known Profile folder by default) and a Claude desktop folder (inventory's choice of the
// known folders by default), with the AI tools' environment as the agent reads it.
#include <cstdio>

#include "app/observe/inventory/config_inventory.h"
#include "platform/known_folders.h"
#include "tools/inventory/tool.h"

namespace inventory_tool {
namespace {

int run_config(const std::vector<std::string>& args) {
  std::optional<std::filesystem::path> home;
  std::optional<std::filesystem::path> desktop;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const bool has_value = i + 1 < args.size() && !args[i + 1].empty();
    if (args[i] == "--home" && has_value && !home) home = args[++i];
    else if (args[i] == "--desktop-dir" && has_value && !desktop) desktop = args[++i];
    else return usage_of("config");
  }
  auto port = config_inventory::make_config_inventory();
  if (!home) home = platform::windows::util::known_folder_path(platform::windows::util::KnownFolder::profile);
  if (!desktop) desktop = port->claude_store_app_dir();
  if (!home) {
    std::printf("{\"mcps\":[],\"plugins\":[],\"skills\":[],\"warnings\":[]}\n");
    return 0;
  }
  auto reply = port->inventory_reply(*home, desktop);
  if (!reply) {
    std::fprintf(stderr, "tarvik-inventory: %s\n", reply.error().message.c_str());
    return 1;
  }
  std::printf("%s\n", reply->c_str());
  return 0;
}

const Registration kConfig("config", "[--home H] [--desktop-dir D]", run_config);

}  // namespace
}  // namespace inventory_tool
