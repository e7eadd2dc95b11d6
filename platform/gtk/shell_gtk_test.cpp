#include "platform/gtk/shell_gtk.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace platform::shell {
namespace {

// What the shell reported, for the steps to wait on.
struct Journal {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> lines;
  void add(std::string line) {
    std::lock_guard lock(mu);
    lines.push_back(std::move(line));
    cv.notify_all();
  }
  // Waits (generously) until `line` was reported.
  bool wait_for(const std::string& line) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, std::chrono::seconds(90),
                       [&] { return std::find(lines.begin(), lines.end(), line) != lines.end(); });
  }
  std::size_t count(const std::string& line) {
    std::lock_guard lock(mu);
    return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
  }
};

std::string run_text(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[512];
  while (std::fgets(buf, sizeof buf, p)) out += buf;
  pclose(p);
  return out;
}

// A page that uses the bridge and reports what it saw through the command "report".
constexpr const char* kBridgePage = R"(<!doctype html><title>b</title><script>
window.addEventListener("load", async () => {
  const t = window.__TARVIK__;
  const echo = await t.invoke("echo", { x: 1 });
  let err = null;
  try { await t.invoke("fail", {}); } catch (e) { err = e; }
  await t.listen("tarvik://settings-section", (e) => t.invoke("report", { section: e.payload }));
  await t.listen("go", (e) => { location.href = e.payload; });
  await t.invoke("report", { echo, err, version: await t.version() });
});
</script>)";

std::unique_ptr<GtkShell> make_shell(Journal& journal) {
  GtkShellOptions options;
  options.version = "0.1.129";
  options.open_external = [&journal](std::string_view url) { journal.add("external " + std::string(url)); };
  options.serve = [&journal](std::string_view path) -> std::optional<SchemeResponse> {
    journal.add("serve " + std::string(path));
    SchemeResponse r;
    r.content_type = "text/html";
    r.headers = {{"Content-Security-Policy", "default-src 'self' tarvik:; script-src 'self' 'unsafe-inline'"}};
    if (path == "index.html") {
      r.body = "<!doctype html><title>t</title><p>hello</p>";
    } else if (path == "bridge.html") {
      r.body = kBridgePage;
    } else {
      return std::nullopt;
    }
    return r;
  };
  auto shell = GtkShell::create(std::move(options));
  if (!shell) return nullptr;
  return std::move(*shell);
}

class ShellGtk : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display (the gui test runs this under xvfb-run)";
  }
};

TEST_F(ShellGtk, WindowsPagesHooksThemeAndClose) {
  Journal journal;
  auto shell = make_shell(journal);
  ASSERT_TRUE(shell);
  shell->set_page_load_handler([&](std::string_view label, PageLoadKind kind) {
    journal.add(std::string(label) + (kind == PageLoadKind::started ? " started" : " finished"));
  });
  shell->set_process_failure_handler(
      [&](const ProcessFailure& f) { journal.add(f.label + " failed " + std::to_string(f.kind)); });

  std::vector<std::string> failures;
  std::thread steps;
  const RunOutcome out = shell->run([&](const RunEvent& e) {
    if (e.kind != RunEventKind::ready) return;
    steps = std::thread([&] {
      auto check = [&](bool ok, const std::string& what) {
        if (!ok) failures.push_back(what);
      };
      WindowSpec main;
      main.label = "main";
      main.url = "index.html?os=windows";
      main.title = "Morvenet";
      main.hide_on_close = true;
      check(shell->create_window(main).has_value(), "create main");
      check(!shell->create_window(main).has_value(), "a second main is refused");
      check(journal.wait_for("main started"), "main started");
      check(journal.wait_for("main finished"), "main finished");
      check(journal.count("serve index.html") >= 1, "served by the scheme");
      check(shell->window_uri("main") == "tarvik://localhost/index.html?os=windows", "main's address");

      check(shell->set_window_theme("main", WindowTheme::dark).has_value(), "theme dark");
      check(shell->theme_variant("main") == "dark", "variant recorded");
      const unsigned long xid = shell->x11_window("main");
      check(xid != 0, "an X11 window");
      const std::string prop = run_text("xprop -id " + std::to_string(xid) + " _GTK_THEME_VARIANT");
      check(prop.find("\"dark\"") != std::string::npos, "xprop reads dark: " + prop);
      check(shell->set_window_theme("main", WindowTheme::system).has_value(), "theme system");
      check(!shell->theme_variant("main"), "no variant for the system's");

      check(shell->set_window_title("main", "Status").has_value(), "title");
      check(shell->window_title("main") == "Status", "title read back");
      auto size = shell->window_inner_size("main");
      check(size && size->width > 0, "inner size");
      check(shell->window_scale_factor("main").value_or(0) >= 1, "scale");

      check(shell->terminate_web_process("main").has_value(), "terminate");
      check(journal.wait_for("main failed 1"), "render process exited as kind 1");

      WindowSpec settings;
      settings.label = "settings";
      settings.url = "index.html?window=settings&os=windows";
      settings.min_width = 900;
      settings.min_height = 620;
      settings.width = 980;
      settings.height = 700;
      check(shell->create_window(settings).has_value(), "create settings");
      check(journal.wait_for("settings finished"), "settings finished");
      std::atomic<int> destroyed{0};
      (void)shell->on_window_event("settings", [&](const WindowEvent& ev) {
        if (ev.kind == WindowEventKind::destroyed) ++destroyed;
      });

      // Main hides on a close request; settings goes away.
      check(shell->close_window("main").has_value(), "close main");
      check(shell->has_window("main") && !shell->window_visible("main"), "main hidden, not destroyed");
      check(shell->close_window("settings").has_value(), "close settings");
      check(!shell->has_window("settings"), "settings destroyed");
      check(destroyed.load() == 1, "destroyed event");
      check(!shell->show_window("settings").has_value(), "no window: an error");
      check(shell->show_window("main").has_value() && shell->window_visible("main"), "main shown again");
      shell->request_exit(3);
    });
  });
  steps.join();
  EXPECT_EQ(out.exit_code, 3);
  EXPECT_FALSE(out.restart);
  EXPECT_EQ(failures, std::vector<std::string>{});
}

TEST_F(ShellGtk, PostsRunOnTheLoopAndCallsFromOtherThreadsAreCarriedOver) {
  Journal journal;
  auto shell = make_shell(journal);
  ASSERT_TRUE(shell);
  const auto loop_thread = std::this_thread::get_id();
  bool posted_on_loop = false;
  std::thread other;
  const RunOutcome out = shell->run([&](const RunEvent& e) {
    if (e.kind != RunEventKind::ready) return;
    other = std::thread([&] {
      shell->post([&] {
        posted_on_loop = std::this_thread::get_id() == loop_thread;
        shell->request_restart();
      });
    });
  });
  other.join();
  EXPECT_TRUE(posted_on_loop);
  EXPECT_TRUE(out.restart);
  EXPECT_EQ(out.exit_code, 0);
  // After the loop: calls fail instead of waiting.
  WindowSpec late;
  late.label = "late";
  std::thread after([&] { EXPECT_FALSE(shell->create_window(late).has_value()); });
  after.join();
}

TEST_F(ShellGtk, BridgeInvokesWithTheWindowLabelDeliversEventsAndKeepsPagesAtHome) {
  Journal journal;
  auto shell = make_shell(journal);
  ASSERT_TRUE(shell);
  shell->set_window_command_handler(
      [&](std::string_view name, const base::Json& args, std::string_view window) -> base::Result<base::Json> {
        if (name == "echo") return base::Json{{"args", args}, {"window", std::string(window)}};
        if (name == "fail") return base::fail("unknown_key");
        if (name == "report") journal.add("report " + args.dump());
        return base::Json();
      });
  std::vector<std::string> failures;
  std::thread steps;
  shell->run([&](const RunEvent& e) {
    if (e.kind != RunEventKind::ready) return;
    steps = std::thread([&] {
      auto check = [&](bool ok, const std::string& what) {
        if (!ok) failures.push_back(what);
      };
      WindowSpec spec;
      spec.label = "bridge";
      spec.url = "bridge.html";
      check(shell->create_window(spec).has_value(), "create");
      check(journal.wait_for(R"(report {"echo":{"args":{"x":1},"window":"bridge"},"err":"unknown_key",)"
                             R"("version":"0.1.129"})"),
            "invoke answers, refusals and the version");
      shell->emit_to("other", "tarvik://settings-section", base::Json("privacy"));  // not this window
      shell->emit_to("bridge", "tarvik://settings-section", base::Json("updates"));
      check(journal.wait_for(R"(report {"section":"updates"})"), "event delivered to the label");
      check(journal.count(R"(report {"section":"privacy"})") == 0, "not delivered to another label");
      shell->emit("go", base::Json("https://example.invalid/page"));
      check(journal.wait_for("external https://example.invalid/page"), "a web address goes to the browser");
      check(shell->window_uri("bridge") == "tarvik://localhost/bridge.html", "the page stays");
      shell->request_exit(0);
    });
  });
  steps.join();
  EXPECT_EQ(failures, std::vector<std::string>{});
}

TEST_F(ShellGtk, ControlCommaChoosesTheSettingsItemOfTheMenuBar) {
  Journal journal;
  auto shell = make_shell(journal);
  ASSERT_TRUE(shell);
  shell->set_menu_handler([&](std::string_view id) { journal.add("menu " + std::string(id)); });
  MenuEntry settings = MenuEntry::item("app_settings", "Settings\u2026", true);
  settings.accelerator = "CmdOrCtrl+,";
  ASSERT_TRUE(shell->set_app_menu(AppMenu{Submenu{"File", {settings, MenuEntry::separator(),
                                                          MenuEntry::close_window_entry("Close"),
                                                          MenuEntry::item("app_quit", "Quit", true)}}}));
  shell->set_page_load_handler([&](std::string_view label, PageLoadKind kind) {
    if (kind == PageLoadKind::finished) journal.add(std::string(label) + " finished");
  });
  std::vector<std::string> failures;
  std::thread steps;
  shell->run([&](const RunEvent& e) {
    if (e.kind != RunEventKind::ready) return;
    steps = std::thread([&] {
      auto check = [&](bool ok, const std::string& what) {
        if (!ok) failures.push_back(what);
      };
      WindowSpec spec;
      spec.label = "main";
      spec.url = "index.html";
      check(shell->create_window(spec).has_value(), "create");
      check(journal.wait_for("main finished"), "loaded");
      check(shell->set_app_menu_text(AppMenuRef{0, 0}, "Einstellungen\u2026").has_value(), "relabel");
      check(!shell->set_app_menu_text(AppMenuRef{0, 1}, "x").has_value(), "a separator has no text");
      const std::string xid = std::to_string(shell->x11_window("main"));
      std::system(("xdotool windowfocus --sync " + xid + " key --clearmodifiers ctrl+comma").c_str());
      check(journal.wait_for("menu app_settings"), "ctrl+comma ran app_settings");
      shell->request_exit(0);
    });
  });
  steps.join();
  EXPECT_EQ(failures, std::vector<std::string>{});
}

TEST(ShellGtkSession, WindowedOnlyWithADisplayAndWithoutTheHeadlessSwitch) {
  using Env = std::map<std::string, std::string>;
  const std::pair<Env, bool> cases[] = {
      {{{"DISPLAY", ":1"}}, true},
      {{{"WAYLAND_DISPLAY", "wayland-0"}}, true},
      {{{"DISPLAY", ":1"}, {"TARVIK_HEADLESS", "1"}}, false},
      {{{"DISPLAY", ":1"}, {"TARVIK_HEADLESS", "0"}}, true},
      {{{"DISPLAY", ""}}, false},
      {{}, false},
  };
  for (const auto& [env, want] : cases) {
    auto get = [&env](const char* name) -> std::optional<std::string> {
      auto it = env.find(name);
      if (it == env.end()) return std::nullopt;
      return it->second;
    };
    EXPECT_EQ(windowed_session(get), want);
  }
}

}  // namespace
}  // namespace platform::shell
