#include "platform/gtk/shell_gtk.h"
#include "platform/gtk/shell_gtk_impl.h"
#include "platform/gtk/tray_sni.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <iterator>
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
  // Waits (generously, unless told) until `line` was reported.
  bool wait_for(const std::string& line, std::chrono::seconds limit = std::chrono::seconds(90)) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, limit,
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
// The luminance (0 black … 1 white) of the text colour of the first menu bar among the
// toplevels, read on the loop's thread; -1 without one.
double menu_bar_text_luminance(GtkShell& shell) {
  std::promise<double> result;
  shell.post([&] {
    double luma = -1;
    GList* tops = gtk_window_list_toplevels();
    for (GList* t = tops; t && luma < 0; t = t->next) {
      GtkWidget* child = gtk_bin_get_child(GTK_BIN(t->data));
      if (!child || !GTK_IS_CONTAINER(child)) continue;
      GList* kids = gtk_container_get_children(GTK_CONTAINER(child));
      for (GList* k = kids; k && luma < 0; k = k->next) {
        if (!GTK_IS_MENU_BAR(k->data)) continue;
        GdkRGBA c{};
        GtkStyleContext* style = gtk_widget_get_style_context(GTK_WIDGET(k->data));
        gtk_style_context_get_color(style, gtk_style_context_get_state(style), &c);
        luma = 0.2126 * c.red + 0.7152 * c.green + 0.0722 * c.blue;
      }
      g_list_free(kids);
    }
    g_list_free(tops);
    result.set_value(luma);
  });
  return result.get_future().get();
}

constexpr const char* kBridgePage = R"(<!doctype html><title>b</title><script>
window.addEventListener("load", async () => {
  const t = window.__TARVIK_BRIDGE__;
  t.invoke("never", {}).then(() => t.invoke("report", { never: "answered" }), () => t.invoke("report", { never: "refused" }));
  const echo = await t.invoke("echo", { x: 1 });
  let err = null;
  try { await t.invoke("fail", {}); } catch (e) { err = e; }
  await t.listen("tarvik://settings-section", (section) => t.invoke("report", { section }));
  await t.listen("go", (address) => { location.href = address; });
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
      // The menu bar follows: light text on the dark variant, dark text again after.
      const double dark_text = menu_bar_text_luminance(*shell);
      check(dark_text > 0.5, "the menu bar's text is light in the dark theme: " + std::to_string(dark_text));
      check(shell->set_window_theme("main", WindowTheme::light).has_value(), "theme light");
      const double light_text = menu_bar_text_luminance(*shell);
      check(light_text >= 0 && light_text < 0.5, "the menu bar's text is dark in the light theme: " +
                                                    std::to_string(light_text));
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

// A 16 x 16 PNG of one colour.
std::string small_png() {
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 16, 16);
  gdk_pixbuf_fill(pixbuf, 0x3366ccff);
  gchar* data = nullptr;
  gsize size = 0;
  const bool saved = gdk_pixbuf_save_to_buffer(pixbuf, &data, &size, "png", nullptr, nullptr);
  g_object_unref(pixbuf);
  std::string png = saved ? std::string(data, size) : std::string();
  g_free(data);
  return png;
}

TEST_F(ShellGtk, WindowsCarryTheApplicationIcon) {
  GtkShellOptions options;
  options.window_icon_png = small_png();
  ASSERT_FALSE(options.window_icon_png.empty());
  options.serve = [](std::string_view) -> std::optional<SchemeResponse> {
    SchemeResponse r;
    r.content_type = "text/html";
    r.body = "<!doctype html><title>i</title>";
    return r;
  };
  auto shell = GtkShell::create(std::move(options));
  ASSERT_TRUE(shell);
  std::string prop;
  std::thread steps;
  (*shell)->run([&](const RunEvent& e) {
    if (e.kind != RunEventKind::ready) return;
    steps = std::thread([&] {
      WindowSpec main;
      main.label = "main";
      main.url = "index.html";
      main.title = "Morvenet";
      if ((*shell)->create_window(main).has_value())
        prop = run_text("xprop -id " + std::to_string((*shell)->x11_window("main")) + " _NET_WM_ICON");
      (*shell)->request_exit(0);
    });
  });
  steps.join();
  // xprop draws the icon it reads after its size.
  EXPECT_NE(prop.find("Icon (16 x 16):"), std::string::npos) << prop.substr(0, 80);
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
        if (name == "never") return base::fail(std::string(kNoAnswer));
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
      // Where a file dropped on the window would take it: refused, and not handed on.
      shell->emit("go", base::Json("file:///etc/hostname"));
      shell->emit("go", base::Json("https://example.invalid/after"));
      check(journal.wait_for("external https://example.invalid/after"), "the navigation after the file's");
      check(journal.count("external file:///etc/hostname") == 0, "a file is never opened elsewhere");
      check(shell->window_uri("bridge") == "tarvik://localhost/bridge.html", "the page stays after a file");
      check(journal.count(R"(report {"never":"answered"})") + journal.count(R"(report {"never":"refused"})") == 0,
            "a command without an answer leaves the page's call open");
      shell->request_exit(0);
    });
  });
  steps.join();
  EXPECT_EQ(failures, std::vector<std::string>{});
}

// The front end as the build packs it, in this host: the page finds the bridge the host
// script puts there (it asks the agent, not its preview), and events reach its listeners.
TEST_F(ShellGtk, TheBuiltFrontEndTalksThroughThisHostsBridge) {
  const std::string dist = TARVIK_TEST_BINARY_DIR "/web-dist";
  if (!std::ifstream(dist + "/index.html")) GTEST_SKIP() << "no built front end in " << dist;
  Journal journal;
  GtkShellOptions options;
  options.version = "0.1.129";
  options.serve = [&dist](std::string_view path) -> std::optional<SchemeResponse> {
    if (path.find("..") != std::string_view::npos) return std::nullopt;
    std::ifstream in(dist + "/" + std::string(path), std::ios::binary);
    if (!in) return std::nullopt;
    SchemeResponse r;
    r.body.assign(std::istreambuf_iterator<char>(in), {});
    const auto ends = [&](std::string_view e) { return path.size() >= e.size() && path.substr(path.size() - e.size()) == e; };
    r.content_type = ends(".html") ? "text/html" : ends(".js") ? "text/javascript" : ends(".css") ? "text/css"
                     : ends(".svg") ? "image/svg+xml" : ends(".woff2") ? "font/woff2" : "application/octet-stream";
    return r;
  };
  auto created = GtkShell::create(std::move(options));
  ASSERT_TRUE(created);
  auto& shell = *created;
  shell->set_window_command_handler(
      [&](std::string_view name, const base::Json&, std::string_view window) -> base::Result<base::Json> {
        journal.add(std::string(window) + " asks " + std::string(name));
        return base::fail("not in this test");
      });
  auto evaluate = [&](std::string_view label, std::string body) {
    std::mutex m;
    std::condition_variable cv;
    std::optional<std::string> out;
    shell->evaluate_in_page(label, std::move(body), [&](base::Result<std::string> r) {
      std::lock_guard l(m);
      out = r ? *r : "error " + r.error().message;
      cv.notify_all();
    });
    std::unique_lock l(m);
    cv.wait(l, [&] { return out.has_value(); });
    return *out;
  };
  std::vector<std::string> failures;
  std::thread steps;
  shell->run([&](const RunEvent& e) {
    if (e.kind != RunEventKind::ready) return;
    steps = std::thread([&] {
      auto check = [&](bool ok, const std::string& what) {
        if (!ok) failures.push_back(what);
      };
      WindowSpec main;
      main.label = "main";
      main.url = "index.html?os=windows";
      check(shell->create_window(main).has_value(), "create main");
      check(journal.wait_for("main asks get_status"), "the main page asks the agent for its status");
      WindowSpec settings;
      settings.label = "settings";
      settings.url = "index.html?window=settings&section=general&os=windows";
      check(shell->create_window(settings).has_value(), "create settings");
      check(journal.wait_for("settings asks get_settings"), "the settings page asks the agent for its settings");
      const std::string active = "return document.querySelector('[role=tab][data-state=active]')?.textContent ?? null";
      // Until the page shows it, as generously as the journal's waits.
      auto shows = [&](const std::string& tab) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(90);
        while (evaluate("settings", active) != tab && std::chrono::steady_clock::now() < end)
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return evaluate("settings", active) == tab;
      };
      check(shows("\"General\""), "the settings page shows its first section");
      shell->emit_to("settings", "tarvik://settings-section", base::Json("advanced"));
      check(shows("\"Advanced\""), "an event of the host reaches the page's listener");
      check(evaluate("main", "return 6 * 7") == "42", "a script's value");
      check(evaluate("main", "return Promise.resolve('later')") == "\"later\"", "an awaited value");
      check(evaluate("main", "throw new Error('no')").rfind("error ", 0) == 0, "a failing script");
      check(evaluate("nowhere", "return 1") == "error no window with this label", "an unknown window");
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
      // Without a window manager the focus is granted only once the window is viewable, and
      // `--sync` waits for it without end; each try is bounded and the keys go again.
      bool ran = false;
      for (int attempt = 0; attempt < 12 && !ran; ++attempt) {
        std::system(("timeout 10 xdotool windowfocus --sync " + xid + " key --clearmodifiers ctrl+comma").c_str());
        ran = journal.wait_for("menu app_settings", std::chrono::seconds(5));
      }
      check(ran, "ctrl+comma ran app_settings");
      shell->request_exit(0);
    });
  });
  steps.join();
  EXPECT_EQ(failures, std::vector<std::string>{});
}

// Plays the tray host: owns the watcher's name on a connection of its own and records the
// items that register.
struct Watcher {
  GDBusConnection* bus = nullptr;
  guint own = 0;
  guint object = 0;
  GDBusNodeInfo* node = nullptr;
  Journal* journal = nullptr;
  std::mutex mu;
  std::string item;

  explicit Watcher(Journal& j) : journal(&j) {
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    bus = g_dbus_connection_new_for_address_sync(
        address, static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                   G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    g_free(address);
    node = g_dbus_node_info_new_for_xml(R"(<node><interface name="org.kde.StatusNotifierWatcher">
      <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
      </interface></node>)",
                                        nullptr);
    static const GDBusInterfaceVTable vt = {
        +[](GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar*, GVariant* params,
            GDBusMethodInvocation* inv, gpointer data) {
          auto* w = static_cast<Watcher*>(data);
          const gchar* service = nullptr;
          g_variant_get(params, "(&s)", &service);
          {
            std::lock_guard lock(w->mu);
            w->item = service ? service : "";
          }
          w->journal->add(std::string("registered ") + (sender ? "by-sender" : ""));
          g_dbus_method_invocation_return_value(inv, nullptr);
        },
        nullptr, nullptr, {}};
    object = g_dbus_connection_register_object(bus, "/StatusNotifierWatcher", node->interfaces[0], &vt, this,
                                               nullptr, nullptr);
    own = g_bus_own_name_on_connection(bus, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE, nullptr,
                                       nullptr, nullptr, nullptr);
  }
  ~Watcher() {
    g_bus_unown_name(own);
    g_dbus_connection_unregister_object(bus, object);
    g_dbus_node_info_unref(node);
    g_object_unref(bus);
  }
  std::string name() {
    std::lock_guard lock(mu);
    return item;
  }
  GVariant* call(const char* path, const char* iface, const char* method, GVariant* args) {
    return g_dbus_connection_call_sync(bus, name().c_str(), path, iface, method, args, nullptr,
                                       G_DBUS_CALL_FLAGS_NONE, 30000, nullptr, nullptr);
  }
};

TEST_F(ShellGtk, TrayIsAStatusNotifierItemWithItsMenuOverDbusmenu) {
  Journal journal;
  auto shell = make_shell(journal);
  ASSERT_TRUE(shell);
  Watcher watcher(journal);
  std::vector<std::string> failures;
  std::thread steps;
  shell->run([&](const RunEvent& e) {
    if (e.kind != RunEventKind::ready) return;
    TrayIconSpec spec;
    spec.id = "main";
    spec.width = spec.height = 2;
    spec.rgba = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    spec.tooltip = "Morvenet \u2014 Tarvik Desktop";
    spec.menu = {MenuEntry::item("status", "\u25cb  Not enrolled", false), MenuEntry::separator(),
                 MenuEntry::item("open_tarvik", "Open Tarvik", true), MenuEntry::item("quit", "Quit", true)};
    spec.on_click = [&] { journal.add("activate"); };
    spec.on_menu = [&](std::string_view id) { journal.add("menu " + std::string(id)); };
    if (!shell->create_tray(spec)) failures.push_back("create tray");
    steps = std::thread([&] {
      auto check = [&](bool ok, const std::string& what) {
        if (!ok) failures.push_back(what);
      };
      check(journal.wait_for("registered by-sender"), "registered with the watcher");
      GVariant* tip = watcher.call("/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                                   g_variant_new("(ss)", "org.kde.StatusNotifierItem", "ToolTip"));
      check(tip != nullptr, "ToolTip read");
      if (tip) {
        GVariant* inner = nullptr;
        g_variant_get(tip, "(v)", &inner);
        const gchar* title = nullptr;
        g_variant_get_child(inner, 2, "&s", &title);
        check(title && std::string(title) == "Morvenet \u2014 Tarvik Desktop", "tooltip text");
        g_variant_unref(inner);
        g_variant_unref(tip);
      }
      GVariant* pix = watcher.call("/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                                   g_variant_new("(ss)", "org.kde.StatusNotifierItem", "IconPixmap"));
      if (pix) {
        gchar* text = g_variant_print(pix, FALSE);
        // RGBA 1 2 3 4 is ARGB 4 1 2 3 in network byte order.
        check(std::string(text).find("[byte 0x04, 0x01, 0x02, 0x03, 0x08, 0x05") != std::string::npos,
              std::string("pixmap ") + text);
        g_free(text);
        g_variant_unref(pix);
      } else {
        check(false, "IconPixmap read");
      }
      check(shell->set_item_text(MenuItemRef{"main", "status"}, "\u2713  Protected").has_value(), "relabel");
      GVariant* layout = watcher.call("/MenuBar", "com.canonical.dbusmenu", "GetLayout",
                                      g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
      check(layout != nullptr, "layout read");
      if (layout) {
        gchar* text = g_variant_print(layout, FALSE);
        const std::string t = text;
        g_free(text);
        check(t.find("'label': <'\u2713  Protected'>") != std::string::npos, "status row relabelled: " + t);
        check(t.find("'enabled': <false>") != std::string::npos, "status row disabled: " + t);
        check(t.find("'type': <'separator'>") != std::string::npos, "separator: " + t);
        check(t.find("'label': <'Open Tarvik'>") != std::string::npos, "open row: " + t);
        g_variant_unref(layout);
      }
      GVariant* act = watcher.call("/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate",
                                   g_variant_new("(ii)", 0, 0));
      if (act) g_variant_unref(act);
      check(journal.wait_for("activate"), "Activate runs the click handler");
      shell->request_exit(0);
    });
  });
  steps.join();
  EXPECT_EQ(failures, std::vector<std::string>{});
}

namespace about {
void collect_labels(GtkWidget* w, std::vector<GtkLabel*>& out) {
  if (GTK_IS_LABEL(w)) out.push_back(GTK_LABEL(w));
  if (GTK_IS_CONTAINER(w)) {
    GList* children = gtk_container_get_children(GTK_CONTAINER(w));
    for (GList* c = children; c; c = c->next) collect_labels(GTK_WIDGET(c->data), out);
    g_list_free(children);
  }
}
GtkWidget* open_about_box() {
  GList* tops = gtk_window_list_toplevels();
  GtkWidget* found = nullptr;
  for (GList* t = tops; t; t = t->next)
    if (GTK_IS_ABOUT_DIALOG(t->data) && gtk_widget_get_visible(GTK_WIDGET(t->data))) found = GTK_WIDGET(t->data);
  g_list_free(tops);
  return found;
}
}  // namespace about

// The About box of the menus: its link to an address with a query is markup GTK can read
// (the label, not GTK's placeholder), and the program's loop runs on while it is open, so
// that a quit ends the program.
TEST_F(ShellGtk, AboutBoxShowsItsLinkAndLeavesTheLoopRunning) {
  Journal journal;
  GtkShellOptions options;
  options.library_log = [&](int level, std::string_view domain, std::string_view message) {
    journal.add(std::to_string(level) + " " + std::string(domain) + " " + std::string(message));
  };
  auto created = GtkShell::create(std::move(options));
  ASSERT_TRUE(created);
  auto& shell = *created;
  AboutInfo info;
  info.name = "Morvenet";
  info.version = "0.1.129";
  info.comments = "AI-usage visibility & light enforcement for Linux.";
  info.website = "https://example.invalid/?utm_source=a&utm_medium=b&q=\"x\"";
  info.website_label = "Support \u00b7 example.invalid & co";
  std::string link_markup, shown;
  std::vector<std::string> opened;
  bool link_handled = false;
  const auto opener = [&opened](std::string_view url) { opened.emplace_back(url); };
  int boxes = 0;
  bool ran_meanwhile = false;
  const RunOutcome out = shell->run([&](const RunEvent& e) {
    if (e.kind != RunEventKind::ready) return;
    shell->post([&] {
      show_about_dialog(info, opener);
      show_about_dialog(info, opener);  // brings the same box forward
      GList* tops = gtk_window_list_toplevels();
      for (GList* t = tops; t; t = t->next) boxes += GTK_IS_ABOUT_DIALOG(t->data) ? 1 : 0;
      g_list_free(tops);
      if (GtkWidget* box = about::open_about_box()) {
        std::vector<GtkLabel*> labels;
        about::collect_labels(box, labels);
        for (GtkLabel* l : labels) {
          const std::string markup = gtk_label_get_label(l);
          if (markup.find("<a href=") == std::string::npos) continue;
          link_markup = markup;
          shown = gtk_label_get_text(l);
          // A click on the link: the program's opener gets the address, GTK starts nothing.
          gboolean handled = FALSE;
          g_signal_emit_by_name(l, "activate-link", info.website.c_str(), &handled);
          link_handled = handled != FALSE;
        }
      }
      // Still inside the box's life: the loop takes the next task and the quit.
      shell->post([&] {
        ran_meanwhile = about::open_about_box() != nullptr;
        shell->request_exit(0);
      });
    });
  });
  EXPECT_EQ(out.exit_code, 0);
  EXPECT_TRUE(ran_meanwhile);
  EXPECT_EQ(boxes, 1);
  // GTK shows the label only when it could read the markup (else its placeholder).
  EXPECT_EQ(shown, "Support \u00b7 example.invalid & co");
  EXPECT_NE(link_markup.find("https://example.invalid/?utm_source=a&amp;utm_medium=b&amp;q=&quot;x&quot;"),
            std::string::npos)
      << link_markup;
  EXPECT_TRUE(link_handled);
  EXPECT_EQ(opened, std::vector<std::string>{info.website});
  std::lock_guard lock(journal.mu);
  for (const auto& line : journal.lines) EXPECT_EQ(line.find("markup"), std::string::npos) << line;
}

TEST_F(ShellGtk, LibraryMessagesReachTheSink) {
  Journal journal;
  GtkShellOptions options;
  options.library_log = [&](int level, std::string_view domain, std::string_view message) {
    journal.add(std::to_string(level) + " " + std::string(domain) + " " + std::string(message));
  };
  auto shell = GtkShell::create(std::move(options));
  ASSERT_TRUE(shell);
  g_log_structured("Tarvik-Test", G_LOG_LEVEL_WARNING, "MESSAGE", "a %s warning", "library");
  EXPECT_EQ(journal.count("1 Tarvik-Test a library warning"), 1u);
}

TEST(ShellGtkSession, WindowsGrowWithTheTextScaleWithinTheWorkArea) {
  WindowSpec main;
  main.width = 470;
  main.height = 660;
  main.min_width = 420;
  main.min_height = 600;
  struct Case {
    const char* name;
    double scale;
    std::optional<detail::WindowSize> area;
    detail::WindowSize want;
  };
  const Case cases[] = {
      {"normal text", 1.0, detail::WindowSize{1280, 1024}, {470, 660, 420, 600}},
      {"150 % text", 1.5, detail::WindowSize{1280, 1024}, {705, 990, 630, 900}},
      {"125 % text, fractional pixels round up", 1.25, std::nullopt, {588, 825, 525, 750}},
      {"larger than the work area", 1.5, detail::WindowSize{1280, 900}, {705, 900, 630, 900}},
      {"smaller text", 0.8, std::nullopt, {376, 528, 336, 480}},
      {"no usable scale", 0.0, std::nullopt, {470, 660, 420, 600}},
      {"not a number", std::nan(""), std::nullopt, {470, 660, 420, 600}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(detail::window_size_for_text(main, c.scale, c.area), c.want);
  }
  WindowSpec unbounded = main;  // no least size stays none
  unbounded.min_width = unbounded.min_height = 0;
  EXPECT_EQ(detail::window_size_for_text(unbounded, 1.5, std::nullopt), (detail::WindowSize{705, 990, 0, 0}));
}

TEST(ShellGtkSession, PagesGetTheSessionsLanguagesAsTags) {
  struct Case {
    std::vector<const char*> names;
    std::vector<std::string> tags;
  };
  const Case cases[] = {
      {{"de_DE.UTF-8", "de_DE", "de.UTF-8", "de", "C"}, {"de-DE", "de"}},
      {{"de_AT@euro", "de_AT", "de", "en_GB", "en", "C"}, {"de-AT", "de", "en-GB", "en"}},
      {{"C.UTF-8", "C", "POSIX"}, {}},
      {{"en", "en"}, {"en"}},
      {{}, {}},
  };
  for (const Case& c : cases) {
    std::vector<const char*> names = c.names;
    names.push_back(nullptr);
    EXPECT_EQ(detail::page_languages(names.data()), c.tags) << (c.names.empty() ? "(none)" : c.names[0]);
  }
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
