#include "app/agent/modes/elevated_args.h"

namespace elevated_args {

std::vector<std::string> build(const ElevatedRequest& request) {
  std::vector<std::string> out{std::string(cli_modes::kElevatedFlag)};
  const std::vector<Runtime>* runtimes = nullptr;
  if (const auto* apply = std::get_if<cli_modes::ApplyJob>(&request)) {
    out.insert(out.end(), {"apply", "--port", std::to_string(apply->port)});
    runtimes = &apply->runtimes;
  } else {
    const auto& remove = std::get<cli_modes::RemoveJob>(request);
    out.emplace_back("remove");
    runtimes = &remove.runtimes;
  }
  out.emplace_back("--runtime");
  for (Runtime r : *runtimes) out.emplace_back(runtime_name(r));
  return out;
}

}  // namespace elevated_args
