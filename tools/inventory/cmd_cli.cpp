// cli: one cycle of the command-line tool scan on this machine (the embedded catalogue, no
// running AI apps): {"installed":[…],"running":[…],"program_files":N,"processes":N}.
#include <cstdio>

#include "app/observe/cli_scan/scan.h"
#include "core/catalog/index.h"
#include "tools/inventory/tool.h"

namespace inventory_tool {
namespace {

int run_cli(const std::vector<std::string>& args) {
  if (!args.empty()) return usage_of("cli");
  cli_scan::ScanPorts ports = cli_scan::default_ports();
  ports.catalog_snapshot = [] { return std::optional(catalog::load_embedded_index()); };
  cli_scan::Scanner scanner(std::move(ports), base::system_clock());
  std::printf("%s\n", cli_scan::write_cycle_report(scanner.cycle()).c_str());
  return 0;
}

const Registration kCli("cli", "", run_cli);

}  // namespace
}  // namespace inventory_tool
