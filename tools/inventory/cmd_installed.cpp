// installed-apps: the installed applications of this machine and the current user, as
// the detection service gets them, one JSON array on standard output.
#include <cstdio>

#include "app/agent/commands/file_identity.h"
#include "app/observe/installed/installed_apps.h"
#include "platform/file_info.h"
#include "tools/inventory/tool.h"

namespace inventory_tool {
namespace {

int run_installed(const std::vector<std::string>& args) {
  if (!args.empty()) return usage_of("installed-apps");
  platform::windows::file_info::install_catalogue(commands::catalogue_rules());
  const auto apps = installed::enumerate_installed_apps(installed::installed_app_sources());
  std::printf("%s\n", installed::installed_apps_json(apps).c_str());
  return 0;
}

const Registration kInstalled("installed-apps", "", run_installed);

}  // namespace
}  // namespace inventory_tool
