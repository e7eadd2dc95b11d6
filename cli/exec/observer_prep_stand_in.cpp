// The program's ObserverPrep until the metering proxy and the local certificate authority
// exist: every step fails with the same reason, so an observed run says "cannot observe"
// and starts the agent directly. The real steps replace this file.
#include "cli/exec/observe.h"

namespace exec {
namespace {

class UnbuiltObserverPrep final : public ObserverPrep {
 public:
  base::Result<std::filesystem::path> load_or_create_ca(const std::filesystem::path&) override { return unbuilt(); }
  base::Status issue_leaf_certificate(const adapter_contract::AgentAdapter&) override { return unbuilt(); }
  base::Result<std::filesystem::path> write_ca_bundle() override { return unbuilt(); }
  base::Result<std::unique_ptr<ObservedProxy>> start_proxy(const adapter_contract::AgentAdapter&,
                                                           std::shared_ptr<const pipe_sink::RdlSink>) override {
    return unbuilt();
  }

 private:
  static std::unexpected<base::Error> unbuilt() { return base::fail("the metering proxy is not built yet"); }
};

}  // namespace

std::unique_ptr<ObserverPrep> make_observer_prep() { return std::make_unique<UnbuiltObserverPrep>(); }

}  // namespace exec
