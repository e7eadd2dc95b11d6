#include "app/observe/otlp/service.h"

#include "app/observe/otlp/receiver.h"

namespace otlp {
namespace {

class ReceiverBridge final : public services::Bridge {
 public:
  ReceiverBridge(std::shared_ptr<services::Bridge> hook_side, AccountsLoader load_ai_accounts)
      : hook_side_(std::move(hook_side)), load_ai_accounts_(std::move(load_ai_accounts)) {}
  void run_hook_bridge(const services::ThreadEnv& env) override {
    if (hook_side_) hook_side_->run_hook_bridge(env);
  }
  void run_otlp_receiver(const services::ThreadEnv& env) override { run_receiver(env, load_ai_accounts_); }

 private:
  std::shared_ptr<services::Bridge> hook_side_;
  AccountsLoader load_ai_accounts_;
};

}  // namespace

std::shared_ptr<services::Bridge> with_receiver(std::shared_ptr<services::Bridge> hook_side,
                                                AccountsLoader load_ai_accounts) {
  return std::make_shared<ReceiverBridge>(std::move(hook_side), std::move(load_ai_accounts));
}

}  // namespace otlp
