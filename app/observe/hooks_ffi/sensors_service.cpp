#include "app/observe/hooks_ffi/sensors_service.h"

#include <unistd.h>

#include <chrono>

#include "app/account/device_state/legacy_policy.h"
#include "app/observe/hooks_ffi/enforcement.h"
#include "app/observe/hooks_ffi/hooks_ffi.h"
#include "app/observe/os_activity/os_activity.h"
#include "app/observe/power/broadcast.h"
#include "app/observe/power/power.h"
#include "core/catalog/index.h"
#include "core/logging/logging.h"
#include "platform/file_info.h"
#include "platform/idle_source.h"
#include "platform/session_state.h"
#include "platform/window_system.h"

namespace hooks_ffi {
namespace {

// The watcher's samples: idle time, lock and console state, and the AI app in front, each
// over a source of its own (the sources are not shared between threads).
void install_activity_sources() {
  os_activity::Ports p;
  if (auto idle = platform::desktop::open_idle_source()) {
    std::shared_ptr<platform::desktop::IdleSource> source(std::move(*idle));
    p.last_input = [source] { return source->read(); };
  } else {
    logging::info(os_activity::kLogTarget,
                  "os activity: no idle source (" + idle.error().message + "); no activity samples are taken");
  }
  std::shared_ptr<platform::desktop::SessionState> session(platform::desktop::open_session_state());
  p.screen_locked = [session] { return session->screen_locked(); };
  p.attended = [session] { return session->attended(); };
  if (auto windows = platform::desktop::open_window_system(static_cast<std::uint32_t>(::getpid()))) {
    std::shared_ptr<platform::desktop::WindowSystem> w(std::move(*windows));
    p.frontmost_ai_app = [w]() -> std::optional<std::string> {
      const auto pid = w->foreground_pid();
      if (!pid || *pid == 0) return std::nullopt;
      const auto d = platform::windows::file_info::describe_process(*pid);
      if (!d) return std::nullopt;
      return is_catalogued_app(d->identity_name, d->identity_publisher);
    };
  }
  os_activity::process().install_ports(std::move(p));
}

class SensorsService final : public services::Sensors {
 public:
  explicit SensorsService(ShellOf shell_of) : shell_of_(std::move(shell_of)) {}
  void init_sensors(std::uint32_t policy_word) override {
    legacy_policy::process().create((policy_word >> 24) == legacy_policy::enrolled_no_policy_yet);
    install_app_discovery(legacy_policy::process());
    install_activity_sources();
    hooks_ffi::init_sensors(catalog::load_embedded_index());
  }
  std::uint32_t policy_levels() override { return legacy_policy::process().word(); }
  void set_block_dialog_app(lib::App& app) override {
    if (shell_of_) set_block_dialog_shell(shell_of_(app));
  }
  void initial_sweep() override {
    auto ctx = detection::context();
    if (!ctx) return;
    initial_sweep_flag().store(true);
    ctx->initial_sweep();
    initial_sweep_flag().store(false);
  }
  void start_os_activity_once() override { os_activity::spawn_watcher_once(); }
  void start_power_observer() override { power::broadcast::start_observer(); }
  void rescan_installed_apps() override { installed_app_sweep(); }
  void set_power_phase(int phase) override {
    if (auto p = power::phase_from_code(phase)) power::set_phase(*p);
  }
  bool wait_refresh_idle(std::int64_t seconds) override {
    return power::wait_for_refresh_drain(std::chrono::seconds(seconds));
  }
  void flush_session_activity(int at_exit) override { os_activity::process().flush_session_activity(at_exit != 0); }

 private:
  ShellOf shell_of_;
};

}  // namespace

std::shared_ptr<services::Sensors> make_sensors_service(ShellOf shell_of) {
  return std::make_shared<SensorsService>(std::move(shell_of));
}

}  // namespace hooks_ffi
