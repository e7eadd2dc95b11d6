#include "app/agent/shell_wiring/shell_wiring.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "app/account/device_sync/sync_state.h"
#include "app/agent/recorders/ports_testing.h"
#include "app/agent/shell_wiring/deep_link_start.h"
#include "app/agent/recorders/services_testing.h"
#include "app/agent/state/app.h"
#include "app/agent/update_wiring/update_wiring.h"
#include "app/ui/deep_link/deep_link.h"
#include "core/logging/logging.h"
#include "platform/registry.h"

namespace shell_wiring {
namespace {

namespace fs = std::filesystem;
using platform::shell::HeadlessShell;

// Waits up to 10 s for `done`.
bool eventually(const std::function<bool()>& done) {
  for (int i = 0; i < 1000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

// An application on a running headless shell with the window services of this module and
// the start-up's stand-ins for the rest; the tray "main" with its two live rows.
class Fixture {
 public:
  explicit Fixture(std::optional<fs::path> state_dir = std::nullopt) {
    sink = std::make_shared<logging::CapturingSink>();
    logging::install(sink);
    services::StandIns si = services::make_stand_ins();
    parts = std::make_shared<Parts>();
    si.services.ui = update_wiring::with_updater(make_ui(parts));
    lib::AppEnv env;
    env.state_dir = std::move(state_dir);
    app = std::make_unique<lib::App>(shell, si.services, std::move(env));
    parts->bind(*app);
    windows = with_windows(commands::make_stand_in_ports(*app).ports.windows, *app, parts);
    platform::shell::TrayIconSpec tray;
    tray.id = "main";
    tray.width = tray.height = 1;
    tray.rgba = {0, 0, 0, 255};
    tray.menu = {platform::shell::MenuEntry::item("status", "x", false),
                 platform::shell::MenuEntry::item("update", "y", true)};
    tray.on_menu = [this](std::string_view id) { app->services().ui->on_tray_menu_event(*app, id); };
    EXPECT_TRUE(shell.create_tray(std::move(tray)));
    EXPECT_TRUE(app->tray_rows().set({{"main", "status"}, {"main", "update"}}));
    loop = std::thread([this] { exit_code = shell.run({}).exit_code; });
    shell.wait_until_ready();
  }
  ~Fixture() {
    shell.request_exit(0);
    loop.join();
    windows.reset();
    app.reset();
    logging::uninstall();
  }
  // The main window, minimised, as a user may leave it.
  void make_minimised_main() {
    platform::shell::WindowSpec main;
    main.label = "main";
    main.visible = false;
    main.hide_on_close = true;
    ASSERT_TRUE(shell.create_window(main));
    ASSERT_TRUE(shell.minimize_by_user("main"));
  }
  std::optional<std::string> settings_url() {
    auto w = shell.window("settings");
    if (!w) return std::nullopt;
    return w->spec.url;
  }
  std::string status_row() { return shell.tray("main")->menu[0].text; }

  HeadlessShell shell;
  std::shared_ptr<logging::CapturingSink> sink;
  std::shared_ptr<Parts> parts;
  std::unique_ptr<lib::App> app;
  std::shared_ptr<commands::Windows> windows;
  std::thread loop;
  int exit_code = -1;
};

TEST(ShellWiringTray, MenuItemsAndClick) {
  struct Case {
    std::string item;
    bool main_shown;
    bool settings_opened;
  };
  const Case cases[] = {
      {"open_tarvik", true, false},
      {"check_updates", true, false},  // shown, then the updater's check
      {"settings", false, true},
      {"status", false, false},
      {"about", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.item);
    Fixture f;
    f.make_minimised_main();
    f.app->services().ui->on_tray_menu_event(*f.app, c.item);
    if (c.settings_opened) {
      ASSERT_TRUE(eventually([&] { return f.settings_url().has_value(); }));
      EXPECT_EQ(*f.settings_url(), "index.html?window=settings&os=windows");
    } else {
      EXPECT_FALSE(f.shell.has_window("settings"));
    }
    auto main = f.shell.window("main");
    EXPECT_EQ(main->visible, c.main_shown);
    EXPECT_EQ(main->focused, c.main_shown);
    EXPECT_EQ(main->minimized, !c.main_shown);
  }
  // A left click brings a minimised main window back.
  Fixture f;
  f.make_minimised_main();
  f.app->services().ui->on_tray_click(*f.app);
  EXPECT_TRUE(f.shell.window("main")->visible);
  EXPECT_FALSE(f.shell.window("main")->minimized);
}

TEST(ShellWiringTray, QuitEndsTheLoopWithZero) {
  for (const std::string item : {"quit", "app_quit"}) {
    Fixture f;
    if (item == "quit") f.app->services().ui->on_tray_menu_event(*f.app, item);
    else f.app->services().ui->on_menu_event(*f.app, item);
    ASSERT_TRUE(eventually([&] { return f.shell.ended(); })) << item;
    f.loop.join();
    f.loop = std::thread([] {});
    EXPECT_EQ(f.exit_code, 0) << item;
  }
}

// The tray's update item and the updater both see the choice; only one installs.
TEST(ShellWiringTray, UpdateItemInstallsOnce) {
  Fixture f;
  ASSERT_TRUE(f.shell.choose_tray_item("main", "update"));
  const std::string line = "[tarvik_desktop_lib][WARN] update install failed: no update pending";
  auto count = [&] {
    std::size_t n = 0;
    for (const auto& l : f.sink->lines()) n += l.find(line) != std::string::npos;
    return n;
  };
  ASSERT_TRUE(eventually([&] { return count() >= 1; }));
  // A second install would have been started with the first; give it room to log.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(count(), 1u);
}

TEST(ShellWiringWindows, SettingsWindowCommands) {
  Fixture f;
  EXPECT_EQ(f.windows->open_settings_window(std::string("privacy ")).error().message, "unknown settings section");
  EXPECT_FALSE(f.shell.has_window("settings"));
  ASSERT_TRUE(f.windows->open_settings_window(std::string("updates")));
  EXPECT_EQ(*f.settings_url(), "index.html?window=settings&section=updates&os=windows");
  // A second request focuses the window and tells its page the section.
  ASSERT_TRUE(f.windows->open_settings_window(std::nullopt));
  EXPECT_EQ(f.shell.windows_created(), 1u);
  EXPECT_EQ(f.windows->set_settings_title("   ").error().message, "invalid title");
  ASSERT_TRUE(f.windows->set_settings_title("  Einstellungen "));
  EXPECT_EQ(f.shell.window("settings")->title, "Einstellungen");
  ASSERT_TRUE(f.windows->set_window_theme("settings", "dark"));
  EXPECT_EQ(f.shell.window("settings")->theme, platform::shell::WindowTheme::dark);
  ASSERT_TRUE(f.windows->set_window_theme("settings", "whatever"));
  EXPECT_EQ(f.shell.window("settings")->theme, platform::shell::WindowTheme::system);
  f.windows->close_settings();
  EXPECT_FALSE(f.shell.has_window("settings"));
  // Ctrl+, of the application menu opens it again.
  f.app->services().ui->on_menu_event(*f.app, "app_settings");
  EXPECT_TRUE(eventually([&] { return f.shell.has_window("settings"); }));
}

TEST(ShellWiringWindows, AppMenuInstalledAtSetupAndRelabelled) {
  Fixture f;
  ASSERT_TRUE(f.app->services().ui->refresh_tray_menu(*f.app));
  auto menu = f.shell.app_menu();
  ASSERT_EQ(menu.size(), 2u);
  const std::string bilingual = menu[0].title;
  f.windows->set_app_menu_language("de");
  EXPECT_NE(f.shell.app_menu()[0].title, bilingual);
  f.windows->set_app_menu_language("xx");
  EXPECT_EQ(f.shell.app_menu()[0].title, bilingual);
}

TEST(ShellWiringWindows, StatusRowFollowsCoverageAndSyncError) {
  struct Case {
    std::uint8_t coverage;
    bool sync_error;
    std::string text;
  };
  const Case cases[] = {
      {0, false, "\u2713  Protected \u00b7 Gesch\u00fctzt"},
      {0, true, "!  Limited \u00b7 Eingeschr\u00e4nkt"},
      {1, false, "!  Limited \u00b7 Eingeschr\u00e4nkt"},
      {2, true, "\u25cb  Not enrolled \u00b7 Nicht registriert"},
  };
  Fixture f;
  const auto saved = device_sync::process_state().get();
  for (const auto& c : cases) {
    device_sync::process_state().with([&](device_sync::SyncState& s) {
      s.last_error = c.sync_error ? std::optional<std::string>("sync_unauthorized") : std::nullopt;
    });
    commands::AgentStatus status;
    status.coverage = c.coverage;
    f.windows->refresh_status_row(status);
    EXPECT_EQ(f.status_row(), c.text) << int(c.coverage) << c.sync_error;
  }
  device_sync::process_state().set(saved);
}

TEST(ShellWiringDeepLinks, HeldUntilSetupThenDelivered) {
  Fixture f;
  deliver_links(*f.parts, *f.app, {"morvenet://settings/account"});
  EXPECT_FALSE(f.shell.has_window("settings"));
  bool after_setup = false;
  f.parts->set_after_setup([&](lib::App&, Parts&) { after_setup = true; });
  ASSERT_TRUE(f.app->services().ui->refresh_tray_menu(*f.app));
  EXPECT_TRUE(after_setup);
  ASSERT_TRUE(eventually([&] { return f.settings_url().has_value(); }));
  EXPECT_EQ(*f.settings_url(), "index.html?window=settings&section=account&os=windows");
  // Later links reach the open window as its section event.
  deliver_links(*f.parts, *f.app, {"morvenet://settings/updates"});
  ASSERT_TRUE(eventually([&] {
    const auto settings = f.shell.window("settings");
    for (const auto& [event, payload] : settings->emitted)
      if (event == "tarvik://settings-section" && payload == base::Json("updates")) return true;
    return false;
  }));
}

class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/shell-wiring-XXXXXX";
    path = mkdtemp(tmpl);
  }
  ~TempDir() { fs::remove_all(path); }
  fs::path path;
};

std::string read_text(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string run(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return "popen failed";
  char buf[512];
  while (std::fgets(buf, sizeof buf, p)) out += buf;
  pclose(p);
  return out;
}

TEST(ShellWiringDeepLinks, SchemeRegistration) {
  TempDir t;
  platform::windows::registry::set_root(t.path / "registry");
  const fs::path data = t.path / "data", config = t.path / "config";
  const fs::path program = "/opt/Morvenet dir/tarvik_desktop";
  ASSERT_TRUE(register_scheme(program, data, config));
  const fs::path entry = data / "applications" / std::string(deep_link::kDesktopFile);
  EXPECT_EQ(read_text(entry), deep_link::desktop_entry(program.string()));
  EXPECT_NE(read_text(config / "mimeapps.list").find("x-scheme-handler/morvenet=ai.welvi.tarvik-desktop.desktop;"),
            std::string::npos);
  auto command = platform::windows::registry::get_string_value(platform::windows::registry::Hive::current_user,
                                                                kSchemeCommandKey);
  ASSERT_TRUE(command && *command);
  EXPECT_EQ(**command, "\"/opt/Morvenet dir/tarvik_desktop\" \"%1\"");
  if (std::system("command -v xdg-mime > /dev/null 2>&1") == 0) {
    const std::string env = "XDG_DATA_HOME='" + data.string() + "' XDG_CONFIG_HOME='" + config.string() +
                            "' XDG_DATA_DIRS=/nonexistent XDG_CONFIG_DIRS=/nonexistent ";
    EXPECT_EQ(run(env + "xdg-mime query default x-scheme-handler/morvenet"), std::string(deep_link::kDesktopFile) + "\n");
  }
  // Another program's default stays; the entry and the command are still ours.
  TempDir u;
  fs::create_directories(u.path / "config");
  const std::string other = "[Default Applications]\nx-scheme-handler/morvenet=other.desktop;\n";
  std::ofstream(u.path / "config" / "mimeapps.list") << other;
  ASSERT_TRUE(register_scheme(program, u.path / "data", u.path / "config"));
  EXPECT_EQ(read_text(u.path / "config" / "mimeapps.list"), other);
  EXPECT_TRUE(fs::exists(u.path / "data" / "applications" / std::string(deep_link::kDesktopFile)));
  platform::windows::registry::set_root(std::nullopt);
}

TEST(ShellWiringDeepLinks, InstanceSocketForwardsLinksAndShowRequests) {
  TempDir t;
  ::chmod(t.path.c_str(), 0700);
  const fs::path socket = t.path / "agent.instance";
  EXPECT_FALSE(forward_links(socket, {"morvenet://settings"}));  // nobody listens
  Fixture f;
  f.make_minimised_main();
  ASSERT_TRUE(f.app->services().ui->refresh_tray_menu(*f.app));
  ASSERT_TRUE(serve_instance(*f.app, *f.parts, socket));
  struct stat st {};
  ASSERT_EQ(::stat(socket.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_TRUE(forward_links(socket, {"morvenet://settings/notifications"}));
  ASSERT_TRUE(eventually([&] { return f.settings_url().has_value(); }));
  EXPECT_EQ(*f.settings_url(), "index.html?window=settings&section=notifications&os=windows");
  ASSERT_TRUE(ask_show_main(socket));
  EXPECT_TRUE(eventually([&] { return !f.shell.window("main")->minimized && f.shell.window("main")->visible; }));
}

TEST(ShellWiringWindows, MainWindowShowsOnlyOnceAtItsStoredPlace) {
  char tmpl[] = "/tmp/shell-wiring-XXXXXX";
  const fs::path dir = mkdtemp(tmpl);
  std::ofstream(dir / std::string(kWindowStateFile)) << R"({"main":{"x":200,"y":150,"width":500,"height":640}})";
  {
    Fixture f(dir);
    ASSERT_TRUE(open_main_window(*f.app, *f.parts));
    const auto main = f.shell.window("main");
    ASSERT_TRUE(main);
    // The geometry is in place before the window is first shown.
    EXPECT_EQ(main->calls, (std::vector<std::string>{"create", "size", "position", "show", "focus"}));
    EXPECT_FALSE(main->spec.visible);
    EXPECT_EQ(main->position, (platform::shell::WindowPosition{200, 150}));
    EXPECT_EQ(main->width, 500);
    EXPECT_TRUE(main->visible && main->focused);
  }
  fs::remove_all(dir);
}

TEST(ShellWiringWindows, MainWindowSpec) {
  const auto spec = main_window_spec(nullptr);
  EXPECT_EQ(spec.label, "main");
  EXPECT_EQ(spec.url, "index.html?os=windows");
  EXPECT_TRUE(spec.hide_on_close);
  EXPECT_EQ(spec.min_width, 420);
  EXPECT_EQ(spec.min_height, 600);
}

}  // namespace
}  // namespace shell_wiring
