#include "app/agent/sync_wiring/sync_wiring.h"

#include "app/account/device_sync/loop.h"
#include "app/account/device_sync/status_view.h"

namespace sync_wiring {
namespace {

class SyncPort final : public commands::DeviceSync {
 public:
  SyncPort(std::shared_ptr<commands::DeviceSync> rest, export_logs::ExportDeps deps)
      : rest_(std::move(rest)), deps_(std::move(deps)) {}
  std::string read_for_command(const std::optional<std::string>& macos_language) override {
    return rest_->read_for_command(macos_language);
  }
  std::expected<std::string, std::string> set_setting(const std::vector<std::pair<std::string, base::Json>>& changes,
                                                      const std::optional<std::string>& macos_language) override {
    return rest_->set_setting(changes, macos_language);
  }
  void register_login_item(std::string_view context) override { rest_->register_login_item(context); }
  std::string status_view() override { return device_sync::status_view(); }
  void raise_sync_now() override { device_sync::sync_now_requested().store(true); }
  void raise_reset() override { device_sync::reset_requested().store(true); }
  std::expected<std::string, std::string> export_logs(const std::filesystem::path& log_dir) override {
    return export_logs::run(log_dir, deps_);
  }

 private:
  std::shared_ptr<commands::DeviceSync> rest_;
  export_logs::ExportDeps deps_;
};

}  // namespace

std::shared_ptr<commands::DeviceSync> with_device_sync(std::shared_ptr<commands::DeviceSync> rest,
                                                       export_logs::ExportDeps export_deps) {
  return std::make_shared<SyncPort>(std::move(rest), std::move(export_deps));
}

}  // namespace sync_wiring
