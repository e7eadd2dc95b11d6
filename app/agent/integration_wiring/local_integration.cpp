#include "app/agent/integration_wiring/local_integration.h"

#include <mutex>
#include <string>
#include <vector>

#include "app/integration/native_messaging/native_messaging.h"
#include "app/integration/shims/shims.h"
#include "app/integration/uninstall/cleanup.h"

namespace integration_wiring {
namespace {

class LocalIntegration final : public services::Integration {
 public:
  explicit LocalIntegration(std::shared_ptr<services::Integration> rest) : rest_(std::move(rest)) {}
  int run_elevated_mode(std::span<const std::string> args) override { return rest_->run_elevated_mode(args); }
  int cleanup_and_register(std::span<const std::string> args) override { return autostart::uninstall_cleanup(args); }
  int register_machine_host(std::span<const std::string> args) override { return rest_->register_machine_host(args); }
  bool is_host_launch(std::span<const std::string> argv) override {
    const bool launch = native_messaging::is_host_launch(argv);
    if (launch) {
      // The loop answers the hand-off by the caller these arguments name.
      std::lock_guard lock(mu_);
      argv_.assign(argv.begin(), argv.end());
    }
    return launch;
  }
  void host_loop() override {
    std::vector<std::string> argv;
    {
      std::lock_guard lock(mu_);
      argv = argv_;
    }
    native_messaging::host_loop(argv);
  }
  void ensure_registered() override { native_messaging::ensure_registered(); }
  void remove_legacy_app() override {}
  void install_or_uninstall_shims(const services::ThreadEnv& env) override {
    shims::install_or_uninstall(env.clock, env.sleeper, env.stop);
  }

 private:
  std::shared_ptr<services::Integration> rest_;
  std::mutex mu_;
  std::vector<std::string> argv_;
};

}  // namespace

std::shared_ptr<services::Integration> with_local_integration(std::shared_ptr<services::Integration> rest) {
  return std::make_shared<LocalIntegration>(std::move(rest));
}

}  // namespace integration_wiring
