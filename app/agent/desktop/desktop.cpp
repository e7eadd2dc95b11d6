#include "app/agent/desktop/desktop.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <system_error>
#include <thread>

#include "app/agent/commands/commands.h"
#include "app/agent/desktop/observer_ports.h"
#include "app/agent/commands/enrollment_link.h"
#include "app/agent/commands/file_identity.h"
#include "app/account/device_state/device_state.h"
#include "app/account/device_state/legacy_policy.h"
#include "app/account/device_state/session_service.h"
#include "app/observe/cli_scan/process_rules.h"
#include "app/observe/cli_scan/service.h"
#include "app/observe/hook_bridge/service.h"
#include "app/observe/hooks_ffi/ai_apps_entry.h"
#include "app/observe/hooks_ffi/hooks_ffi.h"
#include "app/observe/os_activity/os_activity.h"
#include "app/observe/hooks_ffi/ai_apps_entry.h"
#include "app/observe/hooks_ffi/sensors_service.h"
#include "app/observe/installed/accounts.h"
#include "app/observe/installed/installed_apps.h"
#include "app/observe/otlp/service.h"
#include "app/observe/power/token_port.h"
#include "app/observe/transcripts/usage_thread.h"
#include "app/pipeline/rdl/services.h"
#include "app/pipeline/rdl_sender/delivery_service.h"
#include "app/account/secrets/keychain.h"
#include "app/account/session/session.h"
#include "app/account/device_sync/loop.h"
#include "app/account/settings/store.h"
#include "app/agent/services/not_served.h"
#include "app/agent/shell_wiring/deep_link_start.h"
#include "app/agent/shell_wiring/shell_wiring.h"
#include "app/agent/modes/cli_modes.h"
#include "app/agent/shell_wiring/quit_relay.h"
#include "app/ui/deep_link/deep_link.h"
#include "app/agent/settings_wiring/settings_wiring.h"
#include "app/agent/snapshot_wiring/snapshot_wiring.h"
#include "app/agent/startup/instance_lock.h"
#include "app/agent/startup/run.h"
#include "app/agent/update_wiring/update_wiring.h"
#include "app/ui/context/context.h"
#include "app/ui/context/service.h"
#include "app/agent/integration_wiring/elevated_mode.h"
#include "app/agent/integration_wiring/local_integration.h"
#include "app/integration/native_messaging/native_messaging.h"
#include "app/integration/uninstall/cleanup.h"
#include "app/account/policy/stored_policy.h"
#include "app/account/token/service.h"
#include "app/account/token/wiring/wiring.h"
#include "core/device_key/crypto_util.h"
#include "core/logging/logging.h"
#include "core/rdl/events/overhead.h"
#include "core/rdl/redact/prepare.h"
#include "platform/file_info.h"
#include "platform/identity.h"
#include "platform/process.h"
#include "platform/proc.h"
#include "platform/process_source.h"
#include "platform/process_usage.h"

namespace desktop {
namespace {

rdl::PolicyLevels legacy_policy_levels() {
  const auto record = legacy_policy::process().get();
  if (!record) return rdl::kPolicyNotInitialised;
  return {record->paused, record->collection_enforced, record->private_use_allowed, record->mode, record->level};
}

// The event pipeline's neighbours: the session's device, the organisation of the device
// state, and the agent's secret store for the queue key.
void install_pipeline() {
  rdl::PipelineServices p = rdl::default_services();
  p.device_id = [] { return session::device_id(); };
  p.org_id = [] { return device_state::get().org_id; };
  p.secret_store = std::shared_ptr<secrets::SecretStore>(&keychain::process_store(), [](secrets::SecretStore*) {});
  rdl::install_services(std::move(p));
  rdl::overhead::set_process_usage_reader([]() -> std::optional<rdl::overhead::ProcessUsage> {
    auto u = platform::process::own_usage();
    if (!u) return std::nullopt;
    return rdl::overhead::ProcessUsage{u->kernel_time_100ns, u->user_time_100ns, u->resident_bytes};
  });
}

// The first app-detection sweep of start-up reads every process in full before the
// enrolled workers and their listeners start. A sweep of the same shared process source
// made beside the rest of start-up, from its first step on, leaves that sweep (still made
// at its place in start-up, under the same policy) only what changed since. The thread
// ends within its one sweep; it is joined when the entry returns (a start that did not run
// the agent), while a running agent ends the process without waiting for it.
std::optional<std::jthread> warm_process_sweep() {
  try {
    return std::jthread([] {
      ::pthread_setname_np(::pthread_self(), "sweep-warmup");
      (void)platform::processes::shared_process_source()->snapshot();
    });
  } catch (const std::system_error&) {
    return std::nullopt;  // no thread: the first sweep reads everything itself
  }
}

}  // namespace

services::Services default_services() { return default_services(std::make_shared<shell_wiring::Parts>()); }

services::Services default_services(std::shared_ptr<shell_wiring::Parts> parts) {
  // Each service starts as its not-served answer and is replaced below by the real one; a
  // wrapper that serves part of an interface passes the rest on to what it wraps.
  services::Services s = services::not_served::services();

  // The policy's owners; the token lifecycle's fan-out passes through a keeper that keeps
  // each answer's policy beside the stored session, and start-up hands it back to the
  // owners before the enrolled workers start.
  auto policy_owners = token::make_process_policy_sinks(
      [](const std::optional<base::Json>& block) { settings::store_server_settings(block); });
  auto keeping = std::make_shared<token::PolicyKeepingSinks>(policy_owners, [](const token::StoredPolicy& p) {
    std::string text = token::serialize_stored_policy(p);
    (void)session::store_policy(text);
    crypto_util::cleanse(text);
  });
  s.session = std::make_shared<session::SessionService>(policy_owners);
  auto power = std::make_shared<power::TokenPowerPort>();
  s.token = std::make_shared<token::TokenService>(token::make_process_lifecycle_services(power, keeping));
  s.sensors = hooks_ffi::make_sensors_service([](lib::App& app) { return &app.shell(); });
  // The installed applications of this machine (desktop entries, packages, the catalogue's
  // command-line programs) for the AI-apps state's sweep.
  hooks_ffi::set_installed_apps_source([]() -> std::expected<std::vector<ai_apps::AppIdentity>, hooks_ffi::SensorNotSupported> {
    std::vector<ai_apps::AppIdentity> apps;
    for (auto& a : installed::enumerate_installed_apps(installed::installed_app_sources()))
      apps.push_back({std::move(a.name), std::move(a.publisher), std::move(a.display_name), std::move(a.program)});
    return apps;
  });
  // The command-line tool scan feeds the sensors' AI-apps state; the OS activity watcher
  // takes the running AI command-line processes from the same rules.
  s.inventory = cli_scan::make_inventory_service({[] {
    cli_scan::ScanPorts p = cli_scan::default_ports();
    p.catalog_snapshot = [] { return hooks_ffi::catalog_snapshot(); };
    p.merge_cli_detections = [](const cli_scan::Rows& installed, const cli_scan::Rows& running) {
      hooks_ffi::merge_cli_detections(installed, running);
    };
    p.running_apps_copy = [] { return hooks_ffi::running_apps_copy(); };
    return p;
  }});
  {
    os_activity::Ports activity;
    // Its 3-s cycle takes the process list of the sweep app detection made last.
    auto detect = std::make_shared<cli_scan::DetectPorts>(cli_scan::DetectPorts{
        platform::processes::shared_process_source(), cli_scan::linux_process_probe(),
        [] { return hooks_ffi::catalog_snapshot(); }, cli_scan::linux_app_roots(), os_activity::kCycleMs});
    activity.detect_cli = [detect](const std::set<std::uint32_t>& apps) {
      return cli_scan::detect_running_cli_processes(*detect, apps);
    };
    os_activity::process().install_ports(std::move(activity));
  }

  rdl::DeliveryHooks hooks;
  hooks.access_token = [] { return session::access_token(); };
  hooks.policy_levels = legacy_policy_levels;
  // The heartbeat carries the capabilities that get_platform_capabilities shows, in the
  // same order (device_posture from the device record's posture status).
  hooks.capabilities = [] {
    rdl::Capabilities out;
    std::uint8_t kind = 0;
    for (const auto& c : commands::platform_capabilities())
      out.emplace_back(static_cast<rdl::SensorStatus>(c.status), static_cast<rdl::SensorKind>(kind++));
    return out;
  };
  hooks.consent = []() -> std::optional<bool> {
    auto c = session::process().consent();
    if (!c) return std::nullopt;
    return *c == "true";
  };
  s.delivery = std::make_shared<rdl::DeliveryService>(std::move(hooks));

  // The hook bridge with the session's device; the OTLP receiver serves the bridge's other
  // half. Both look the tools' accounts up in the account scan that get_accounts answers.
  ObserverPorts observers = observer_ports();
  s.bridge = hook_bridge::make_bridge_service(s.session, std::move(observers.hook_handler), nullptr);
  s.bridge = otlp::with_receiver(s.bridge, std::move(observers.otlp_accounts));
  // Token usage from the AI tools' transcripts, under the keys of the accounts the tools
  // are signed in with (the ones device sync reports).
  s.usage = transcripts::make_usage_service([](const std::filesystem::path& profile, std::string_view salt) {
    transcripts::Accounts out;
    for (auto& a : cli_scan::discover_ai_accounts(profile, salt))
      out.push_back({std::move(a.tool), std::move(a.account_key), std::move(a.email)});
    return out;
  });
  // The settings: pending writes and their push, lock enforcement and the first start.
  s.settings = settings_wiring::with_settings(s.settings);
  // Device sync: the sync thread of the enrolled workers.
  s.settings = device_sync::with_device_sync(s.settings, [] { return snapshot_wiring::gatherers(); });
  // The application context of this build, over the embedded front end.
  s.context = ui_context::make_context_service();
  // The elevated helper mode.
  s.integration = integration_wiring::with_elevated_mode(s.integration);
  // The clean-up mode, the native-messaging host and its registration, the shim manager.
  s.integration = integration_wiring::with_local_integration(s.integration);
  // The windows, menus and tray actions; the updater's two threads and the tray's update row.
  s.ui = shell_wiring::make_ui(std::move(parts));
  s.ui = update_wiring::with_updater(s.ui);
  return s;
}

lib::RunOptions run_options(int argc, char** argv) {
  return run_options(argc, argv, std::make_shared<shell_wiring::Parts>());
}

lib::RunOptions run_options(int argc, char** argv, std::shared_ptr<shell_wiring::Parts> parts) {
  lib::RunOptions o;
  o.argv.assign(argv, argv + argc);
  // A start of the agent, before anything of its is made: at the first start, which of the
  // folders it may make are missing (the uninstall removes only those).
  if (cli_modes::mode_of(o.argv) == cli_modes::Mode::None && !native_messaging::is_host_launch(o.argv))
    autostart::note_missing_folders_at_first_start();
  o.services = default_services(parts);
  o.state_dir = app_identity::local_state_dir();
  // The commands of the web front end, and the catalogue's rules for file identities.
  platform::windows::file_info::install_catalogue(commands::catalogue_rules());
  // Enrollment carries the device record's hardware identity.
  auto make_handler = commands::make_command_handler([parts](lib::App& app) {
    commands::Ports ports = commands::default_ports(
        app, commands::enrollment_sign_in(snapshot_wiring::hardware_identity()), commands::enrollment_opener());
    // The window half of the windows port: the settings window, menus and theme; the
    // update half: the updater.
    ports.windows = shell_wiring::with_windows(ports.windows, app, parts);
    ports.windows = update_wiring::with_updater(ports.windows, app);
    return ports;
  });
  o.make_command_handler = [make_handler](lib::App& app) {
    platform::shell::CommandHandler handler = make_handler(app);
    // A windowed shell names the calling window: set_window_theme themes that window (the
    // shell's label replaces whatever the page sent).
    app.shell().set_window_command_handler(
        [handler](std::string_view name, const base::Json& args, std::string_view window) {
          if (name != "set_window_theme" || window.empty() || !args.is_object()) return handler(name, args);
          base::Json with_window = args;
          with_window["window"] = std::string(window);
          return handler(name, with_window);
        });
    return handler;
  };
  install_pipeline();
  // The program's file as it was at the start: an installed update exchanges the install
  // folder, after which the running image's name is the old folder's.
  const auto start_exe = platform::process::process_image_path(platform::process::current_process_id());
  o.end_process = [args = o.argv, start_exe](const lib::RunResult& r) {
    if (r.restart) {
      // The new process takes the instance lock while this one ends.
      instance_lock::release();
      if (const auto& exe = start_exe) {
        if (auto st = platform::shell::relaunch(exe->string(), args); !st) {
          logging::warn(lib::kLogTarget, "restart: " + st.error().message);
        }
      }
    }
    logging::flush();
    std::fflush(nullptr);
    std::_Exit(r.exit_code);
  };
  return o;
}

int main_entry(int argc, char** argv, const WindowedShellFactory& make_windowed_shell) {
  // Orphans that the helper programs leave outside their process group are reaped here.
  proc::become_child_subreaper();
  // A start of the agent (no special mode, no browser's host launch) warms the process
  // sweep while the rest of start-up runs.
  std::optional<std::jthread> warm;
  {
    const std::vector<std::string> args(argv, argv + argc);
    if (cli_modes::mode_of(args) == cli_modes::Mode::None && !native_messaging::is_host_launch(args))
      warm = warm_process_sweep();
  }
  // The redaction rules are compiled before anything can log or emit: a broken one ends
  // the start, never a worker hours later.
  if (auto st = rdl::redact::prepare(); !st) {
    std::fprintf(stderr, "Morvenet cannot load its redaction rules (%s); exiting.\n", st.error().message.c_str());
    return lib::kCannotStart;
  }
  auto parts = std::make_shared<shell_wiring::Parts>();
  lib::RunOptions o = run_options(argc, argv, parts);

  // Links of this start go to a running agent when one listens; else this start handles
  // them once its setup has run.
  std::vector<std::string> links =
      deep_link::urls_from_args(std::vector<std::string>(o.argv.begin() + (o.argv.empty() ? 0 : 1), o.argv.end()));
  const auto socket = shell_wiring::instance_socket();
  if (!links.empty() && socket && shell_wiring::forward_links(*socket, links)) return 0;
  // When the agent runs after all (its socket was busy, or it was just starting), the
  // links go to it once more; a start whose links went nowhere ends with an error.
  if (!links.empty()) {
    o.hand_over = [socket, links]() -> base::Status {
      if (!socket) return base::fail("the runtime folder for the instance socket is unusable");
      return shell_wiring::forward_links(*socket, links);
    };
  }

  // The special modes and the native-messaging host never open windows.
  const std::span<const std::string> args(o.argv);
  const bool agent_start =
      cli_modes::mode_of(args) == cli_modes::Mode::None && !o.services.integration->is_host_launch(args);
  std::unique_ptr<platform::shell::Shell> windowed_shell;
  std::optional<std::string> no_windows;  // why a desktop session runs headless
  if (make_windowed_shell && agent_start) {
    if (auto made = make_windowed_shell()) {
      windowed_shell = std::move(*made);
    } else {
      no_windows = made.error().message;
      std::fprintf(stderr, "Morvenet runs without windows (%s).\n", no_windows->c_str());
    }
  }
  const bool windowed = windowed_shell != nullptr;
  std::optional<platform::shell::HeadlessShell> headless;
  if (windowed) {
    o.shell = windowed_shell.get();
  } else {
    o.shell = &headless.emplace(platform::shell::HeadlessOptions{.quit_on_signals = true});
  }
  // A plain second start in a desktop session brings the running agent's main window back.
  o.take_lock = [windowed, socket](const std::optional<std::filesystem::path>& dir) {
    const auto r = instance_lock::acquire(dir);
    if (r == platform::instance_lock::InstanceLockResult::AlreadyRunning && windowed && socket)
      (void)shell_wiring::ask_show_main(*socket);
    return r;
  };
  const auto program = platform::process::process_image_path(platform::process::current_process_id());
  parts->hold_until_open(links);
  // Once the setup step has run (logging is attached): why a desktop session has no
  // windows, the scheme's registration and the instance socket.
  parts->set_after_setup([program, socket, no_windows](lib::App& app, shell_wiring::Parts& p) {
    if (no_windows) logging::warn(lib::kLogTarget, "windows: the agent runs headless: " + *no_windows);
    if (program) {
      if (auto st = shell_wiring::register_scheme_for_user(*program); !st)
        logging::warn(lib::kLogTarget, "deep links: " + st.error().message);
    }
    // A start that cannot listen for later starts says so where the user sees it: their
    // links would go nowhere.
    const base::Status served =
        socket ? shell_wiring::serve_instance(app, p, *socket)
               : base::Status(base::fail("the runtime folder for the instance socket is unusable"));
    if (!served) {
      logging::warn(lib::kLogTarget, "deep links: " + served.error().message);
      std::fprintf(stderr, "Morvenet cannot receive the links of later starts (%s).\n", served.error().message.c_str());
      std::fflush(stderr);
    }
  });
  auto on_app = o.on_app;
  o.on_app = [parts, windowed, on_app](lib::App& app) {
    parts->bind(app);
    // The agent runs from here on: the quit signals end it through its exit steps.
    if (!windowed) shell_wiring::relay_quit_signals(app.shell());
    // The window `main` of the configuration, before the setup step gives it its look.
    if (windowed) {
      if (auto st = shell_wiring::open_main_window(app, *parts); !st)
        std::fprintf(stderr, "Morvenet cannot open its main window (%s).\n", st.error().message.c_str());
    }
    if (on_app) on_app(app);
  };
  // The windows' size and position for the next start, before the process ends.
  o.end_process = [parts, end = o.end_process](const lib::RunResult& r) {
    parts->save_windows();
    if (end) end(r);
  };
  return lib::run(std::move(o)).exit_code;
}

}  // namespace desktop
