// processes: the running AI command-line processes of this session as the OS activity
// watcher sees them (no running AI apps), one record per line.
#include <cstdio>

#include "app/observe/cli_scan/process_rules.h"
#include "core/catalog/index.h"
#include "tools/inventory/tool.h"

namespace inventory_tool {
namespace {

int run_processes(const std::vector<std::string>& args) {
  if (!args.empty()) return usage_of("processes");
  const cli_scan::DetectPorts ports{platform::processes::linux_process_source(), cli_scan::linux_process_probe(),
                                    [] { return std::optional(catalog::load_embedded_index()); }};
  for (const auto& record : cli_scan::detect_running_cli_processes(ports, {}))
    std::printf("%s\n", cli_scan::write_process_record(record).c_str());
  return 0;
}

const Registration kProcesses("processes", "", run_processes);

}  // namespace
}  // namespace inventory_tool
