#include "app/account/device_sync/loop.h"

#include <algorithm>
#include <exception>

#include "app/account/device_state/legacy_policy.h"
#include "app/account/device_sync/answers.h"
#include "app/account/session/session.h"
#include "app/pipeline/rdl/context.h"
#include "core/logging/logging.h"
#include "platform/identity.h"
#include "platform/known_folders.h"
#include "platform/os_version.h"

namespace device_sync {
namespace {

namespace fs = std::filesystem;

std::int64_t unix_now_secs(const base::Clock& clock) {
  const std::int64_t ms = clock.now_ms();
  return ms < 0 ? 0 : ms / 1000;
}

std::uint32_t sat_inc(std::uint32_t v) { return v == UINT32_MAX ? v : v + 1; }

// Waits `secs` in 2 s steps; a sync-now request ends the wait before the next step.
// False when the stop signal ended it.
bool wait_steps(std::int64_t secs, const services::ThreadEnv& env) {
  for (std::int64_t elapsed = 0; elapsed < secs; elapsed += kWaitStepSecs) {
    if (sync_now_requested().exchange(false)) break;
    if (!env.sleeper.sleep_ms(kWaitStepSecs * 1000, &env.stop)) return false;
    if (env.stop.stop_requested()) return false;
  }
  return !env.stop.stop_requested();
}

class SyncSettings final : public services::Settings {
 public:
  SyncSettings(std::shared_ptr<services::Settings> inner, std::function<Gatherers()> gatherers)
      : inner_(std::move(inner)), gatherers_(std::move(gatherers)) {}
  bool has_pending_changes() override { return inner_->has_pending_changes(); }
  void push_pending() override { inner_->push_pending(); }
  void apply_locked_values(lib::App& app) override { inner_->apply_locked_values(app); }
  void apply_at_first_start(lib::App& app) override { inner_->apply_at_first_start(app); }
  void run_device_sync(const std::string& functions_url, std::function<base::Json()> status_provider,
                       const services::ThreadEnv& env) override {
    run_thread(functions_url, std::move(status_provider), default_thread_deps(gatherers_ ? gatherers_() : Gatherers{}),
               env);
  }

 private:
  std::shared_ptr<services::Settings> inner_;
  std::function<Gatherers()> gatherers_;
};

}  // namespace

std::atomic<bool>& sync_now_requested() {
  static std::atomic<bool> flag{false};
  return flag;
}

std::atomic<bool>& reset_requested() {
  static std::atomic<bool> flag{false};
  return flag;
}

NextWait next_wait(Backoff& b, const CycleOutcome& outcome, std::int64_t now_secs) {
  NextWait w;
  switch (outcome.kind) {
    case CycleOutcome::Kind::unauthorized:
      b.unauthorized = sat_inc(b.unauthorized);
      w.secs = kUnauthorizedWaitSecs;
      w.record_unauthorized = b.unauthorized >= 5;
      w.warn_unauthorized = b.unauthorized == 5;
      return w;
    case CycleOutcome::Kind::failed: {
      b.unauthorized = 0;
      b.failed = sat_inc(b.failed);
      const std::int64_t shifted = std::int64_t{60} << std::min<std::uint32_t>(b.failed, 6);
      w.secs = std::min(shifted, kMaxBackoffSecs);
      return w;
    }
    default:
      b.unauthorized = 0;
      b.failed = 0;
      w.secs = 540 + (now_secs % 121);
      return w;
  }
}

ThreadDeps default_thread_deps(Gatherers gatherers) {
  ThreadDeps d;
  d.profile_dir = [] {
    return platform::windows::util::known_folder_path(platform::windows::util::KnownFolder::profile);
  };
  d.state_dir = [] { return app_identity::local_state_dir(); };
  d.http_client = [] { return &http::default_client(); };
  d.os_version = [] { return platform::os_version::product_version(); };
  d.resolve = [](const std::string& url, const base::Clock& clock) {
    auto e = gateway::resolve_endpoint(url, gateway::GatewayRoute::device_sync);
    e.clock = &clock;
    return e;
  };
  d.ports.policy = [] { return legacy_policy::process().get(); };
  d.ports.apply_level = [](std::uint8_t rank) {
    legacy_policy::process().apply_collection_level(std::string(level_code_name(rank)));
  };
  d.ports.access_token = [] { return session::access_token(); };
  d.ports.device_id = [] { return session::device_id(); };
  d.ports.transcripts_enabled = [] { return rdl::claude_transcripts_enabled(); };
  d.ports.gatherers = std::move(gatherers);
  return d;
}

void run_thread(const std::string& functions_url, std::function<base::Json()> status_provider, const ThreadDeps& deps,
                const services::ThreadEnv& env) {
  // Start-up: the folders and the client are looked for until they are there.
  std::optional<fs::path> profile, state_dir;
  http::Client* client = nullptr;
  for (bool reported = false;;) {
    profile = deps.profile_dir();
    state_dir = deps.state_dir();
    client = deps.http_client ? deps.http_client() : nullptr;
    if (profile && state_dir && client) break;
    if (!reported)
      logging::error(kLogTarget, "device-sync: profile folder, state folder or HTTP client not available; trying again every 60 s");
    reported = true;
    if (!env.sleeper.sleep_ms(kStartRetrySecs * 1000, &env.stop) || env.stop.stop_requested()) return;
  }
  const gateway::GatewayEndpoint endpoint = deps.resolve(functions_url, env.clock);
  const fs::path state_path = *state_dir / kStateFileName;
  deps.cell->set(load_state(state_path));

  CyclePorts ports = deps.ports;
  if (!ports.send) {
    ports.send = [&endpoint, client](std::string_view token, std::string body) {
      return gateway::send_device_sync(endpoint, *client, token, std::move(body), kRequestTimeoutMs);
    };
  }
  CycleContext ctx;
  ctx.profile_dir = *profile;
  ctx.state_dir = *state_dir;
  ctx.state_path = state_path;
  ctx.os_version = deps.os_version ? deps.os_version() : std::string("unknown");
  ctx.status_provider = std::move(status_provider);
  ctx.cell = deps.cell;
  ctx.clock = &env.clock;

  std::optional<usage_collector::UsageCollector> collector;
  Backoff backoff;
  std::int64_t wait = kFirstWaitSecs;
  for (;;) {
    if (!wait_steps(wait, env)) return;
    CycleOutcome outcome = CycleOutcome::failed();
    try {
      if (reset_requested().exchange(false)) reset_state(*deps.cell, *state_dir, state_path, collector);
      outcome = run_cycle(ports, ctx, collector);
    } catch (const std::exception& e) {
      logging::error(kLogTarget, std::string("device-sync: cycle failed (") + e.what() + ")");
    }
    const NextWait next = next_wait(backoff, outcome, unix_now_secs(env.clock));
    if (next.warn_unauthorized)
      logging::warn(kLogTarget, "device-sync: " + std::to_string(backoff.unauthorized) +
                                    " cycles in a row without an accepted access token (401 or none in memory)");
    if (next.record_unauthorized) record_unauthorized(*deps.cell, state_path);
    wait = next.secs;
  }
}

std::shared_ptr<services::Settings> with_device_sync(std::shared_ptr<services::Settings> inner,
                                                     std::function<Gatherers()> gatherers) {
  return std::make_shared<SyncSettings>(std::move(inner), std::move(gatherers));
}

}  // namespace device_sync
