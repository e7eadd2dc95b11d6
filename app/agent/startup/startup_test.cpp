#include <fstream>
#include <regex>

#include "app/agent/startup/harness_test.h"
#include "app/agent/startup/tray_menu.h"
#include "app/agent/startup/workers.h"

namespace startup_test {
namespace {

using platform::shell::MenuEntry;
using Kind = platform::shell::MenuEntry::Kind;

TEST(Run, SpecialModesEndWithTheirCodeWithoutLockOrWindow) {
  struct Case {
    std::vector<std::string> argv;
    int code;
  };
  const Case cases[] = {
      {{"tarvik_desktop", "--morvenet-elevated"}, 64},
      {{"tarvik_desktop", "--morvenet-elevated", "apply", "--port", "0800", "--runtime", "cursor"}, 64},
      {{"tarvik_desktop", "--morvenet-elevated", "remove", "--runtime", "cursor", "cursor"}, 64},
      {{"tarvik_desktop", "--morvenet-elevated", "remove", "--runtime", "cursor"}, 77},
      {{"tarvik_desktop", "--morvenet-uninstall-cleanup"}, 64},
      {{"tarvik_desktop", "--morvenet-uninstall-cleanup", "C:\\Apps\\Tarvik\\/"}, 1},
      {{"tarvik_desktop", "--morvenet-machine-register", "extra"}, 64},
      {{"tarvik_desktop", "--morvenet-machine-unregister"}, 77},
  };
  for (const Case& c : cases) {
    Harness h;
    h.argv = c.argv;
    const lib::RunResult r = h.run_to_end();
    EXPECT_EQ(r.exit_code, c.code) << c.argv[1];
    EXPECT_FALSE(r.agent_ran);
    EXPECT_EQ(h.lock_calls, 0);
    EXPECT_FALSE(std::filesystem::exists(h.state_dir()));
    EXPECT_EQ(h.si.journal->count("lib::generated_context"), 0u);
  }
}

TEST(Run, ElevatedJobRunsWhenElevated) {
  Harness h;
  h.si.knobs->elevated = true;
  h.argv = {"tarvik_desktop", "--morvenet-elevated", "apply", "--port", "4318", "--runtime", "claude-code"};
  EXPECT_EQ(h.run_to_end().exit_code, 1);  // parsed and elevated; the job itself is a stand-in
}

TEST(Run, NativeMessagingHostNeverStartsTheAgent) {
  Harness h;
  h.si.knobs->host_launch = true;
  const lib::RunResult r = h.run_to_end();
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_FALSE(r.agent_ran);
  EXPECT_EQ(h.si.journal->count("native_messaging::host_loop"), 1u);
  EXPECT_EQ(h.lock_calls, 0);
  EXPECT_FALSE(std::filesystem::exists(h.state_dir()));
}

TEST(Run, OtherFirstArgumentsStartTheAgent) {
  Harness h;
  h.argv = {"tarvik_desktop", "--MORVENET-ELEVATED"};
  h.start();
  EXPECT_TRUE(h.shell.tray("main").has_value());
  EXPECT_TRUE(h.quit().agent_ran);
}

TEST(Run, StateFolderThatCannotBeProtectedEndsBeforeTheLock) {
  Harness h;
  std::filesystem::create_directory(h.dir.path() / "real");
  std::filesystem::create_directory_symlink(h.dir.path() / "real", h.state_dir());
  const lib::RunResult r = h.run_to_end();
  EXPECT_EQ(r.exit_code, lib::kCannotStart);
  EXPECT_FALSE(r.agent_ran);
  EXPECT_EQ(h.lock_calls, 0);
  ASSERT_EQ(h.printed.size(), 1u);
  EXPECT_EQ(h.printed[0], lib::cannot_protect_line(h.state_dir().string() +
                                                   " is a reparse point (a junction or a symbolic link); an "
                                                   "owner-only path never goes through one"));
  EXPECT_TRUE(h.printed[0].ends_with("; exiting."));
}

// A second start ends with 0; a start that cannot take the lock fails, and says so in the
// log file too.
TEST(Run, LockOutcomesPrintTheirLine) {
  struct Case {
    platform::instance_lock::InstanceLockResult lock;
    std::string line;
    int exit_code;
  };
  for (const auto& [lock, line, exit_code] :
       {Case{platform::instance_lock::InstanceLockResult::AlreadyRunning,
             "Morvenet is already running for this state folder; exiting.", 0},
        Case{platform::instance_lock::InstanceLockResult::Failed, "Morvenet cannot take its instance lock; exiting.",
             lib::kCannotStart}}) {
    Harness h;
    h.lock_result = lock;
    const lib::RunResult r = h.run_to_end();
    EXPECT_EQ(r.exit_code, exit_code);
    std::ifstream log(h.state_dir() / "logs" / "tarvik_desktop.log");
    const std::string logged{std::istreambuf_iterator<char>(log), {}};
    if (exit_code != 0) EXPECT_TRUE(logged.ends_with("[ERROR] " + line + "\n")) << logged;
    else EXPECT_EQ(logged, "");
    EXPECT_FALSE(r.agent_ran);
    EXPECT_EQ(h.printed, std::vector<std::string>{line});
    EXPECT_TRUE(std::filesystem::is_directory(h.state_dir()));  // made owner-only first
    EXPECT_EQ(std::filesystem::status(h.state_dir()).permissions(), std::filesystem::perms::owner_all);
  }
}

// A second start with links hands them to the agent that holds the lock: it ends with 0
// when they were taken, and with an error that says why when they were not.
TEST(Run, ASecondStartFailsWhenItsLinksWentNowhere) {
  struct Case {
    std::optional<base::Status> hand_over;  // none: nothing to hand over
    int exit_code;
    std::string line;
  };
  for (const auto& [hand_over, exit_code, line] :
       {Case{std::nullopt, 0, std::string(lib::kAlreadyRunning)},
        Case{base::Status{}, 0, std::string(lib::kAlreadyRunning)},
        Case{base::Status(base::fail("the running agent did not answer in time")), lib::kLinksNotDelivered,
             "Morvenet is already running for this state folder, but its links did not reach it (the running agent "
             "did not answer in time); exiting."}}) {
    Harness h;
    h.lock_result = platform::instance_lock::InstanceLockResult::AlreadyRunning;
    lib::RunOptions o = h.options();
    int calls = 0;
    if (hand_over) o.hand_over = [&calls, st = *hand_over] { ++calls; return st; };
    const lib::RunResult r = lib::run(std::move(o));
    EXPECT_EQ(r.exit_code, exit_code) << line;
    EXPECT_NE(r.exit_code == 0, hand_over && !*hand_over) << line;
    EXPECT_EQ(calls, hand_over ? 1 : 0);
    EXPECT_FALSE(r.agent_ran);
    EXPECT_EQ(h.printed, std::vector<std::string>{line});
  }
}

TEST(Run, FailedContextEndsWith101) {
  Harness h;
  h.si.knobs->context_error = "no configuration";
  const lib::RunResult r = h.run_to_end();
  EXPECT_EQ(r.exit_code, 101);
  EXPECT_FALSE(r.agent_ran);
  ASSERT_EQ(h.printed.size(), 1u);
  EXPECT_NE(h.printed[0].find("context"), std::string::npos);
}

TEST(Setup, UnenrolledStartInOrder) {
  Harness h;
  h.start();
  const auto started = h.app->threads().started();
  const lib::RunResult r = h.quit();
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_TRUE(in_order(h.si.journal->entries(),
                       {"native_messaging::is_host_launch", "lib::generated_context", "session::ensure_cache",
                        "session::is_enrolled", "hooks_ffi::set_block_dialog_app",
                        "native_messaging::ensure_registered", "legacy_app::remove", "catalog::load_embedded_index",
                        "hooks_ffi::init_sensors " + std::to_string(0x0300'0001),
                        "detection::initial_sweep first_sweep=1", "os_activity::spawn_watcher_once",
                        "power::start_observer", "cli_scan::spawn_scan_thread_once", "session::read_state",
                        "hooks_ffi::policy_levels", "tray::update_row_text", "settings_native::apply_at_first_start",
                        "app_menu::refresh_tray_menu"}))
      << ::testing::PrintToString(h.si.journal->entries());
  EXPECT_FALSE(lib::first_sweep_flag().load());
  EXPECT_EQ(started, (std::vector<std::string>{"heartbeat", "app-discovery", "shims", "update-check",
                                               "idle-relaunch", "settings-push", "locked-settings"}));
  EXPECT_EQ(h.si.journal->count_prefix("token::run_lifecycle"), 0u);
  EXPECT_EQ(h.si.journal->count("session::load_at_start"), 0u);
  EXPECT_EQ(h.si.journal->count("session::restore_stored_policy"), 0u);
  const auto lines = h.sink->lines();
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[0], "[2025-01-02T03:04:05Z][tarvik_desktop_lib][INFO] tarvik-core 0.1.129");
  EXPECT_EQ(lines[1], "[2025-01-02T03:04:05Z][tarvik_desktop_lib::hooks_ffi][INFO] hooks ABI v1 OK");
  EXPECT_EQ(lines[2], "[2025-01-02T03:04:05Z][tarvik_desktop_lib][INFO] device enrolled: false");
}

TEST(Setup, EnrolledStartStartsTheWorkersOnce) {
  Harness h;
  h.si.knobs->enrolled = true;
  h.si.knobs->functions_url = "https://fn.example";
  h.si.knobs->policy_word = 0x0400'0001;
  h.start();
  EXPECT_EQ(h.shell.tray("main")->menu[0].text, lib::tray_menu::kLimited);
  // Enrolling again in the same process: all workers but device sync and usage again.
  lib::start_enrolled_workers(*h.app, "https://fn.example");
  h.quit();
  const auto& j = *h.si.journal;
  EXPECT_EQ(j.count("hooks_ffi::init_sensors " + std::to_string(0x0400'0001)), 1u);
  EXPECT_EQ(j.count("token::run_lifecycle https://fn.example"), 2u);
  EXPECT_EQ(j.count("ingest::run_sender https://fn.example"), 2u);
  EXPECT_EQ(j.count("rdl::run_sender https://fn.example"), 2u);
  EXPECT_EQ(j.count("otlp::run_receiver"), 2u);
  EXPECT_EQ(j.count("hook_bridge::run"), 2u);
  EXPECT_EQ(j.count("transcripts::usage_thread_main"), 1u);
  EXPECT_EQ(j.count("device_sync::run_thread https://fn.example"), 1u);
  EXPECT_TRUE(h.sink->contains("][INFO] device enrolled: true"));
  // The kept policy is back in force before the first worker starts, once per start.
  EXPECT_TRUE(in_order(j.entries(), {"hooks_ffi::init_sensors " + std::to_string(0x0400'0001),
                                     "session::restore_stored_policy", "token::run_lifecycle https://fn.example"}))
      << ::testing::PrintToString(j.entries());
  EXPECT_EQ(j.count("session::restore_stored_policy"), 1u);
}

TEST(Setup, EnrolledWithoutFunctionsUrlStartsNoWorkers) {
  Harness h;
  h.si.knobs->enrolled = true;
  h.start();
  h.quit();
  EXPECT_EQ(h.si.journal->count_prefix("token::run_lifecycle"), 0u);
  EXPECT_EQ(h.si.journal->count("session::read_state"), 0u);
  EXPECT_EQ(h.si.journal->count("session::restore_stored_policy"), 0u);
}

TEST(Setup, UnreadableSessionIsReadAgainAfterStart) {
  Harness h;
  h.si.knobs->read_state = static_cast<int>(services::SessionReadState::unreadable);
  h.si.knobs->enrolled_after_load = true;
  h.si.knobs->functions_url = "https://fn.example";
  h.start();
  h.quit();
  const auto& j = *h.si.journal;
  EXPECT_TRUE(in_order(j.entries(), {"session::load_at_start", "session::is_enrolled",
                                     "session::queue_app_discovery_at_start", "session::functions_url",
                                     "session::restore_stored_policy", "token::run_lifecycle https://fn.example"}))
      << ::testing::PrintToString(j.entries());
  EXPECT_EQ(j.count("device_sync::run_thread https://fn.example"), 1u);
  EXPECT_TRUE(h.sink->contains("[tarvik_desktop_lib][INFO] device enrolled: false"));
  EXPECT_TRUE(h.sink->contains("[tarvik_desktop_lib][INFO] device enrolled: true (session read after start)"));
}

TEST(Setup, FailureEndsStartUpWithoutExitSteps) {
  Harness h;
  h.si.knobs->refresh_tray_menu_error = "the tray menu could not be built";
  const lib::RunResult r = h.run_to_end();
  EXPECT_EQ(r.exit_code, 101);
  EXPECT_EQ(h.panics, std::vector<std::string>{"Failed to setup app: the tray menu could not be built"});
  EXPECT_EQ(h.si.journal->count("power::set_phase 3"), 0u);
}

TEST(Exit, StepsInOrderAndNoWarningWithoutRefresh) {
  Harness h;
  h.start();
  EXPECT_EQ(h.quit().exit_code, 0);
  const auto entries = h.si.journal->entries();
  const std::vector<std::string> steps{"tray::on_menu_event quit", "power::set_phase 3", "power::wait_refresh_idle 30",
                                       "token::persist_pending_pair_at_exit", "os_activity::flush_session_activity 1",
                                       "rdl::write_snapshot_now"};
  EXPECT_TRUE(in_order(entries, steps)) << ::testing::PrintToString(entries);
  EXPECT_FALSE(h.sink->contains("][WARN]"));
}

TEST(Exit, RefreshStillInFlightIsLogged) {
  Harness h;
  h.si.knobs->refresh_idle = false;
  h.start();
  h.quit();
  EXPECT_TRUE(h.sink->contains("[tarvik_desktop_lib][WARN] exit: a token refresh was still in flight at exit"));
  EXPECT_EQ(h.si.journal->count("rdl::write_snapshot_now"), 1u);
}

TEST(Exit, AppMenuQuitAndRestart) {
  Harness h;
  h.start();
  h.shell.choose_app_menu_item("app_quit");
  EXPECT_EQ(h.quit().exit_code, 0);
  EXPECT_EQ(h.si.journal->count("app_menu::on_menu_event app_quit"), 1u);

  Harness r;
  r.start();
  r.shell.request_restart();
  const lib::RunResult out = r.quit();
  EXPECT_TRUE(out.restart);
  EXPECT_EQ(r.si.journal->count("rdl::write_snapshot_now"), 1u);
}

TEST(Tray, InitialMenuRowsTextsAndFlags) {
  Harness h;
  h.start();
  const auto tray = h.shell.tray("main");
  lib::AppMenuState& ms = h.app->menu_state();
  std::optional<platform::shell::MenuItemRef> status, update;
  {
    std::lock_guard lock(ms.mu);
    status = ms.status_item;
    update = ms.update_item;
  }
  h.quit();
  ASSERT_TRUE(tray);
  EXPECT_EQ(tray->tooltip, "Morvenet — Tarvik Desktop");
  EXPECT_EQ(tray->width, 32);
  EXPECT_EQ(tray->height, 32);
  EXPECT_EQ(tray->image_bytes, 4096u);
  struct Row {
    Kind kind;
    const char* id;
    const char* text;
    bool enabled;
  };
  const Row rows[] = {
      {Kind::item, "status", "○  Not enrolled · Nicht registriert", false},
      {Kind::separator, "", "", true},
      {Kind::item, "open_tarvik", "Open Tarvik · Tarvik öffnen", true},
      {Kind::item, "open_console", "Open Console · Console öffnen", true},
      {Kind::separator, "", "", true},
      {Kind::item, "update", "Morvenet 0.1.129 · up to date · aktuell", false},
      {Kind::about, "", "About Morvenet · Über Morvenet", true},
      {Kind::item, "settings", "Settings… · Einstellungen…", true},
      {Kind::item, "check_updates", "Check for Updates… · Nach Updates suchen…", true},
      {Kind::item, "quit", "Quit · Beenden", true},
  };
  ASSERT_EQ(tray->menu.size(), std::size(rows));
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    const MenuEntry& e = tray->menu[i];
    EXPECT_EQ(e.kind, rows[i].kind) << i;
    EXPECT_EQ(e.id, rows[i].id) << i;
    EXPECT_EQ(e.text, rows[i].text) << i;
    EXPECT_EQ(e.enabled, rows[i].enabled) << i;
  }
  const auto& about = tray->menu[6].about;
  EXPECT_EQ(about.name, "Morvenet");
  EXPECT_EQ(about.version, "0.1.129");
  // The system named is the one the program runs on.
  EXPECT_EQ(about.comments, "AI-usage visibility & light enforcement for Linux.\nSupport: https://morvenet.welvi.ai");
  EXPECT_EQ(about.website,
            "https://morvenet.welvi.ai/"
            "?utm_source=morvenet-desktop&utm_medium=app&utm_campaign=desktop-app&utm_content=about-support");
  EXPECT_EQ(about.website_label, "Support · morvenet.welvi.ai");
  EXPECT_EQ(status, (platform::shell::MenuItemRef{"main", "status"}));
  EXPECT_EQ(update, (platform::shell::MenuItemRef{"main", "update"}));
}

TEST(Tray, DisabledRowsCannotBeChosen) {
  Harness h;
  h.start();
  EXPECT_FALSE(h.shell.choose_tray_item("main", "status"));
  EXPECT_FALSE(h.shell.choose_tray_item("main", "update"));
  for (const char* id : {"open_tarvik", "open_console", "settings", "check_updates"}) {
    EXPECT_TRUE(h.shell.choose_tray_item("main", id)) << id;
  }
  EXPECT_TRUE(h.shell.click_tray("main"));
  h.quit();
  EXPECT_EQ(h.si.journal->count("tray::on_menu_event settings"), 1u);
  EXPECT_EQ(h.si.journal->count("tray::on_icon_event"), 1u);
}

TEST(Tray, StatusRule) {
  using lib::tray_menu::status_row_text;
  EXPECT_EQ(status_row_text(0x0300'0001, true), lib::tray_menu::kNotEnrolled);
  EXPECT_EQ(status_row_text(0x0400'0001, true), lib::tray_menu::kLimited);
  for (std::uint32_t mode : {0u, 1u, 2u}) {
    EXPECT_EQ(status_row_text(mode << 24, true), lib::tray_menu::kProtected);
    EXPECT_EQ(status_row_text(mode << 24, false), lib::tray_menu::kLimited);
  }
  const std::int64_t now = lib::hour_index(kNowMs / 1000);
  EXPECT_TRUE(lib::heartbeat_fresh(now - 2, now));
  EXPECT_FALSE(lib::heartbeat_fresh(now - 3, now));
  EXPECT_FALSE(lib::heartbeat_fresh(std::nullopt, now));
  EXPECT_FALSE(lib::heartbeat_fresh(std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max()));
  EXPECT_TRUE(lib::heartbeat_fresh(std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::min()));
}

TEST(Tray, ProtectedWithAPolicyAndAFreshHeartbeat) {
  Harness h;
  h.si.knobs->enrolled = true;
  h.si.knobs->policy_word = 0x0100'0000;  // warn mode, active
  h.start();
  const auto text = h.shell.tray("main")->menu[0].text;
  h.quit();
  EXPECT_EQ(text, lib::tray_menu::kProtected);
}

TEST(Logging, HeadlessStartWritesTheLogFile) {
  Harness h;
  h.file_logging = true;
  h.start();
  logging::info(lib::kLogTarget, "sign-in: ann.example@example.com is signed in");
  logging::debug(lib::kLogTarget, "a debug record");
  h.quit();
  const auto dir = h.state_dir() / "logs";
  EXPECT_EQ(std::filesystem::status(dir).permissions(), std::filesystem::perms::owner_all);
  std::ifstream in(dir / "tarvik_desktop.log");
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  ASSERT_GE(lines.size(), 4u);
  const std::regex form(R"(\[\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ\]\[[a-z_:]+\]\[(ERROR|WARN|INFO)\] [a-z].*)");
  for (const auto& l : lines) EXPECT_TRUE(std::regex_match(l, form)) << l;
  EXPECT_EQ(lines[0], "[2025-01-02T03:04:05Z][tarvik_desktop_lib][INFO] tarvik-core 0.1.129");
  bool email = false;
  for (const auto& l : lines) {
    EXPECT_EQ(l.find("@example.com"), std::string::npos) << l;
    EXPECT_EQ(l.find("DEBUG"), std::string::npos) << l;
    if (l == "[2025-01-02T03:04:05Z][tarvik_desktop_lib][INFO] sign-in: [EMAIL] is signed in") email = true;
  }
  EXPECT_TRUE(email);
}

TEST(State, HeartbeatIsFreshFromTheStartAndZeroBefore1970) {
  platform::shell::HeadlessShell shell;
  auto si = services::make_stand_ins();
  base::FakeClock clock(kNowMs);
  lib::AppEnv env;
  env.clock = &clock;
  lib::App app(shell, si.services, env);
  EXPECT_EQ(app.tarvik_state().heartbeat_hour(), lib::hour_index(kNowMs / 1000));
  EXPECT_TRUE(app.tarvik_state().heartbeat_is_fresh(clock));
  base::FakeClock old(-3'600'000 * 5);
  env.clock = &old;
  lib::App early(shell, si.services, env);
  EXPECT_EQ(early.tarvik_state().heartbeat_hour(), 0);
  EXPECT_EQ(lib::hour_index(-1), -1);
  EXPECT_EQ(lib::hour_index(3599), 0);
  EXPECT_EQ(lib::hour_index(-3600), -1);
  EXPECT_EQ(lib::hour_index(-3601), -2);
}

}  // namespace
}  // namespace startup_test
