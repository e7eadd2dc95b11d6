#include "app/agent/state/app.h"

#include <cstdio>
#include <cstdlib>
#include <limits>

namespace lib {

std::int64_t hour_index(std::int64_t secs) {
  std::int64_t q = secs / 3600;
  if (secs % 3600 != 0 && secs < 0) --q;
  return q;
}

std::int64_t current_hour_index(const base::Clock& clock) {
  const std::int64_t ms = clock.now_ms();
  return ms < 0 ? 0 : hour_index(ms / 1000);
}

bool heartbeat_fresh(std::optional<std::int64_t> heartbeat_hour, std::int64_t now_hour) {
  if (!heartbeat_hour) return false;
  std::int64_t diff;
  if (__builtin_sub_overflow(now_hour, *heartbeat_hour, &diff)) {
    diff = *heartbeat_hour < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  }
  return diff < 3;
}

std::optional<std::int64_t> TarvikState::heartbeat_hour() const {
  std::lock_guard lock(mu_);
  return heartbeat_hour_;
}

void TarvikState::set_heartbeat_hour(std::int64_t hour) {
  std::lock_guard lock(mu_);
  heartbeat_hour_ = hour;
}

bool TarvikState::heartbeat_is_fresh(const base::Clock& clock) const {
  return heartbeat_fresh(heartbeat_hour(), current_hour_index(clock));
}

std::atomic<bool>& first_sweep_flag() {
  static std::atomic<bool> flag{false};
  return flag;
}

App::App(platform::shell::Shell& shell, services::Services services, AppEnv env)
    : shell_(shell),
      services_(std::move(services)),
      env_(std::move(env)),
      clock_(env_.clock ? *env_.clock : base::system_clock()),
      sleeper_(env_.sleeper ? *env_.sleeper : base::real_sleeper()),
      tarvik_state_(current_hour_index(clock_)),
      threads_(clock_, sleeper_) {}

App::~App() {
  threads_.request_stop();
  threads_.wait_until_ended(5000);
}

std::optional<std::filesystem::path> App::log_dir() const {
  if (!env_.state_dir) return std::nullopt;
  return *env_.state_dir / "logs";
}

void App::panic(std::string_view text) {
  if (env_.panic) {
    env_.panic(text);
    return;
  }
  logging::flush();
  std::fprintf(stderr, "%.*s\n", static_cast<int>(text.size()), text.data());
  std::fflush(stderr);
  std::_Exit(101);
}

void App::spawn(std::string name, std::function<void(const services::ThreadEnv&)> body) {
  if (auto st = threads_.spawn(std::move(name), std::move(body)); !st) panic(st.error().message);
}

void App::set_status_provider(std::function<base::Json()> provider) {
  std::lock_guard lock(status_mu_);
  status_provider_ = std::move(provider);
}

base::Json App::status_snapshot() {
  std::function<base::Json()> provider;
  {
    std::lock_guard lock(status_mu_);
    provider = status_provider_;
  }
  return provider ? provider() : base::Json();
}

}  // namespace lib
