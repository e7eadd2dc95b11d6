// accounts: the AI tools' signed-in accounts of the current user, in the element form of
// the get_accounts answer, one JSON array on standard output.
#include <cstdio>

#include "app/observe/installed/accounts.h"
#include "core/identity/account_rows.h"
#include "tools/inventory/tool.h"

namespace inventory_tool {
namespace {

int run_accounts(const std::vector<std::string>& args) {
  if (!args.empty()) return usage_of("accounts");
  std::string out;
  status_model::write_tool_accounts(cli_scan::load_ai_accounts().value_or(std::vector<identity::AccountRecord>{}), out);
  std::printf("%s\n", out.c_str());
  return 0;
}

const Registration kAccounts("accounts", "", run_accounts);

}  // namespace
}  // namespace inventory_tool
