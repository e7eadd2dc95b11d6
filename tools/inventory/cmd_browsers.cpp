// browsers: the browser profiles, browser extensions and IDE extensions of the current
// user (HOME and the XDG folders), with the account salt of the state folder.
#include <cstdio>

#include "app/observe/installed/ext_inventory.h"
#include "core/identity/account_salt.h"
#include "platform/identity.h"
#include "tools/inventory/tool.h"

namespace inventory_tool {
namespace {

int run_browsers(const std::vector<std::string>& args) {
  if (!args.empty()) return usage_of("browsers");
  std::string salt;
  if (auto state = app_identity::local_state_dir())
    if (auto s = account_salt::load_or_create(*state)) salt = *s;
  std::printf("%s\n", browsers::inventory_json(ext_inventory::collect(salt)).c_str());
  return 0;
}

const Registration kBrowsers("browsers", "", run_browsers);

}  // namespace
}  // namespace inventory_tool
