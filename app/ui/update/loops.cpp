// The updater's two threads: the check loop (20 s after start, then a pass every 10 s
// that checks on a wake or 6 h after the last periodic check started) and the idle
// relaunch watcher (a pass every 30 s that restarts into an installed update once the
// user has been idle for ten minutes and no AI app is in front).
#include "app/ui/update/updater.h"
#include "core/logging/logging.h"

namespace update {

bool CheckSchedule::due(std::int64_t now_secs, bool woke) {
  if (now_secs < last_start_) last_start_ = now_secs;
  const bool run = first_ || woke || now_secs - last_start_ > 21'599;
  if (run) {
    first_ = false;
    last_start_ = now_secs;
  }
  return run;
}

void Updater::check_loop(const services::ThreadEnv& env) {
  remove_previous_install();
  if (!env.sleeper.sleep_ms(20'000, &env.stop)) return;
  CheckSchedule schedule;
  while (!env.stop.stop_requested()) {
    const std::int64_t ms = env.clock.now_ms();
    const std::int64_t now = ms < 0 ? 0 : ms / 1000;
    const bool woke = ports_.take_wake ? ports_.take_wake() : false;
    if (schedule.due(now, woke)) run_check();
    if (!env.sleeper.sleep_ms(10'000, &env.stop)) return;
  }
}

bool Updater::relaunch_pass() {
  const auto installed = state_.read_installed_version();
  if (!installed) return false;
  if (!state_.relaunch_later.load()) {
    const bool on = ports_.auto_update ? ports_.auto_update() : true;
    if (!on) return false;
  }
  const auto ticks = ports_.idle ? ports_.idle() : std::nullopt;
  if (!ticks) return false;
  if (const auto pid = ports_.foreground_pid ? ports_.foreground_pid() : std::nullopt; pid && *pid != 0) {
    if (ports_.is_ai_app && ports_.is_ai_app(*pid)) return false;
  }
  if (platform::desktop::idle_ms(*ticks) < kIdleThresholdMs) return false;
  logging::info(kLogTarget, "relaunching into the installed update (idle window)");
  if (ports_.restart) ports_.restart();
  return true;
}

void Updater::idle_relaunch_loop(const services::ThreadEnv& env) {
  while (env.sleeper.sleep_ms(30'000, &env.stop)) {
    if (relaunch_pass()) return;
  }
}

}  // namespace update
