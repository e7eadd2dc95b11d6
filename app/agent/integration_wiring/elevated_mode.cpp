#include "app/agent/integration_wiring/elevated_mode.h"

#include <variant>

#include "app/agent/modes/cli_modes.h"
#include "app/integration/hook_exe_trust/hook_exe_trust.h"
#include "app/integration/machine_registration/machine_registration.h"

namespace integration_wiring {
namespace {

tool_config::ManagedTool tool_of(elevated_args::Runtime r) {
  switch (r) {
    case elevated_args::Runtime::ClaudeCode: return tool_config::ManagedTool::ClaudeCode;
    case elevated_args::Runtime::CodexCli: return tool_config::ManagedTool::Codex;
    case elevated_args::Runtime::GeminiCli: return tool_config::ManagedTool::GeminiCli;
    case elevated_args::Runtime::CopilotCli: return tool_config::ManagedTool::Copilot;
    case elevated_args::Runtime::Cursor: return tool_config::ManagedTool::Cursor;
  }
  return tool_config::ManagedTool::ClaudeCode;
}

class ElevatedMode final : public services::Integration {
 public:
  explicit ElevatedMode(std::shared_ptr<services::Integration> rest) : rest_(std::move(rest)) {}
  int run_elevated_mode(std::span<const std::string> args) override { return integration_wiring::run_elevated_mode(args); }
  int cleanup_and_register(std::span<const std::string> args) override { return rest_->cleanup_and_register(args); }
  int register_machine_host(std::span<const std::string> args) override {
    auto flag = cli_modes::parse_machine_registration_flag(args);
    if (!flag) return 64;
    return native_messaging::register_machine(*flag == cli_modes::MachineRegistration::Register,
                                              native_messaging::process_machine_env());
  }
  bool is_host_launch(std::span<const std::string> argv) override { return rest_->is_host_launch(argv); }
  void host_loop() override { rest_->host_loop(); }
  void ensure_registered() override { rest_->ensure_registered(); }
  void remove_legacy_app() override { rest_->remove_legacy_app(); }
  void install_or_uninstall_shims(const services::ThreadEnv& env) override { rest_->install_or_uninstall_shims(env); }

 private:
  std::shared_ptr<services::Integration> rest_;
};

}  // namespace

int run_elevated_mode(std::span<const std::string> args) {
  auto job = cli_modes::parse_elevated_flag(args);
  if (!job) return 64;
  hook_exe_trust::ElevatedRequest request;
  const std::vector<elevated_args::Runtime>* runtimes = nullptr;
  if (const auto* a = std::get_if<cli_modes::ApplyJob>(&*job)) {
    request.apply = true;
    request.port = a->port;
    runtimes = &a->runtimes;
  } else {
    const auto& r = std::get<cli_modes::RemoveJob>(*job);
    request.apply = false;
    runtimes = &r.runtimes;
  }
  for (elevated_args::Runtime r : *runtimes) {
    if (r == elevated_args::Runtime::CodexCli) return 64;  // the per-user file is never the helper's
    request.runtimes.push_back(tool_of(r));
  }
  return hook_exe_trust::run_elevated_mode(request);
}

std::shared_ptr<services::Integration> with_elevated_mode(std::shared_ptr<services::Integration> rest) {
  return std::make_shared<ElevatedMode>(std::move(rest));
}

}  // namespace integration_wiring
