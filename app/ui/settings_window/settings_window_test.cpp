#include "app/ui/settings_window/settings_window.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "core/logging/logging.h"

namespace settings_window {
namespace {

using platform::shell::HeadlessShell;
using platform::shell::PhysicalSize;
using S = SettingsSection;

TEST(SettingsWindowSections, NamesAreExact) {
  const char* names[] = {"general", "status", "account", "privacy", "notifications", "updates", "advanced"};
  for (std::size_t i = 0; i < std::size(names); ++i) {
    ASSERT_EQ(section_from_name(names[i]), static_cast<S>(i));
    EXPECT_EQ(section_name(static_cast<S>(i)), names[i]);
  }
  for (const char* bad : {"Updates", "updates ", "", "update", "GENERAL"}) EXPECT_FALSE(section_from_name(bad)) << bad;
  EXPECT_EQ(page_address(std::nullopt), "index.html?window=settings&os=windows");
  EXPECT_EQ(page_address(S::updates), "index.html?window=settings&section=updates&os=windows");
}

TEST(SettingsWindowDeepLink, Matrix) {
  using Target = std::optional<std::optional<S>>;
  const Target none_section = std::optional<S>{};
  const std::pair<const char*, Target> cases[] = {
      {"morvenet://settings", none_section},
      {"morvenet://settings/", none_section},
      {"morvenet://settings/updates", S::updates},
      {"morvenet://settings/updates//", S::updates},
      {"MORVENET://settings/updates", S::updates},
      {"MorveNet://settings", none_section},
      {"morvenet://settings/Updates", std::nullopt},
      {"morvenet://settings//", std::nullopt},
      {"morvenet://settings/updates?x=1", std::nullopt},
      {"morvenet://settingsx", std::nullopt},
      {"morvenet://settings?section=updates", std::nullopt},
      {"morvenet://settings#updates", std::nullopt},
      {"morvenet://SETTINGS/updates", std::nullopt},
      {"https://settings/updates", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [url, want] : cases) EXPECT_EQ(deep_link_target(url), want) << url;
}

TEST(SettingsWindowTitle, TrimLengthAndControls) {
  const std::string forty(40, 'x');
  std::string forty_umlauts;
  for (int i = 0; i < 40; ++i) forty_umlauts += "\u00e4";  // 80 bytes, 40 scalars
  std::string forty_one_cjk;
  for (int i = 0; i < 41; ++i) forty_one_cjk += "\u8a2d";
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"  Settings \u2014 Status\u00a0", "Settings \u2014 Status"},
      {forty, forty},
      {forty + "x", std::nullopt},
      {forty_umlauts, forty_umlauts},
      {forty_umlauts + "\u00e4", std::nullopt},
      {forty_one_cjk, std::nullopt},
      {" " + forty + " ", forty},  // trimmed before counting
      {"a\tb", std::nullopt},
      {"a\u0085b", std::nullopt},  // C1 control (also White_Space, inside)
      {"a\x7f", std::nullopt},
      {"   ", std::nullopt},
      {"", std::nullopt},
      {"\u3000", std::nullopt},
  };
  for (const auto& [title, want] : cases) {
    auto got = checked_title(title);
    if (want) {
      ASSERT_TRUE(got) << title;
      EXPECT_EQ(*got, *want);
    } else {
      ASSERT_FALSE(got) << title;
      EXPECT_EQ(got.error().message, "invalid title");
    }
  }
}

TEST(SettingsWindowMinSize, Targets) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    PhysicalSize size;
    double scale;
    std::optional<LogicalSize> want;
  };
  const Case cases[] = {
      {{980, 700}, 1.0, std::nullopt},
      {{8996, 7000}, 10.0, std::nullopt},  // 899.6 x 700: within 0.5 of the minimum
      {{899, 700}, 1.0, LogicalSize{900, 700}},
      {{1000, 600}, 1.0, LogicalSize{1000, 620}},
      {{1600, 1000}, 2.0, LogicalSize{900, 620}},  // 800 x 500 logical
      {{1960, 1400}, 2.0, std::nullopt},
      {{980, 700}, 0.0, LogicalSize{900, 620}},  // no usable scale
      {{980, 700}, nan, LogicalSize{900, 620}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.size.width) + "x" + std::to_string(c.size.height) + "@" + std::to_string(c.scale));
    EXPECT_EQ(min_size_target(c.size, c.scale), c.want);
  }
}

class SettingsWindowOpen : public ::testing::Test {
 protected:
  void SetUp() override { logging::install(log); }
  void TearDown() override { logging::uninstall(); }
  std::vector<std::string> events() const {
    std::vector<std::string> out;
    if (auto w = shell.window("settings"))
      for (const auto& [name, payload] : w->emitted) out.push_back(name + " " + payload.dump());
    return out;
  }
  HeadlessShell shell;
  std::shared_ptr<logging::CapturingSink> log = std::make_shared<logging::CapturingSink>();
};

TEST_F(SettingsWindowOpen, CreatesOneWindowThenFocusesIt) {
  int created_hooks = 0;
  SettingsWindows w(shell, {nullptr, [&](platform::shell::Shell&, std::string_view label) {
                              EXPECT_EQ(label, "settings");
                              // Placed before it shows: nobody sees it jump.
                              const auto hidden = shell.window(label);
                              ASSERT_TRUE(hidden);
                              EXPECT_FALSE(hidden->visible);
                              EXPECT_FALSE(hidden->focused);
                              ++created_hooks;
                            }});
  ASSERT_TRUE(w.open_window(S::updates));
  auto m = shell.window("settings");
  ASSERT_TRUE(m);
  EXPECT_TRUE(m->visible);
  EXPECT_TRUE(m->focused);
  EXPECT_EQ(m->spec.url, "index.html?window=settings&section=updates&os=windows");
  EXPECT_EQ(m->title, "Settings");
  EXPECT_EQ(m->width, 980);
  EXPECT_EQ(m->height, 700);
  EXPECT_TRUE(m->spec.centered);
  EXPECT_FALSE(m->spec.hide_on_close);
  EXPECT_TRUE(events().empty());  // a new window learns its section from its address
  EXPECT_EQ(created_hooks, 1);

  // Minimised, then opened at privacy: restored, shown, focused and told the section.
  shell.minimize_by_user("settings");
  ASSERT_TRUE(w.open_window(S::privacy));
  m = shell.window("settings");
  EXPECT_FALSE(m->minimized);
  EXPECT_TRUE(m->focused);
  EXPECT_EQ(events(), std::vector<std::string>{"tarvik://settings-section \"privacy\""});
  const std::vector<std::string> tail(m->calls.end() - 3, m->calls.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"unminimize", "show", "focus"}));
  // Without a section it only comes forward.
  ASSERT_TRUE(w.open_window(std::nullopt));
  EXPECT_EQ(events().size(), 1u);
  EXPECT_EQ(shell.windows_created(), 1u);
  EXPECT_TRUE(shell.emitted().empty());  // never sent to every window

  // Closed: destroyed, and the next request builds a new one.
  w.close();
  EXPECT_FALSE(shell.has_window("settings"));
  w.close();  // nothing to close
  w.show(S::general);
  EXPECT_EQ(shell.windows_created(), 2u);
  EXPECT_EQ(created_hooks, 2);
}

TEST_F(SettingsWindowOpen, ConcurrentOpensMakeOneWindow) {
  SettingsWindows w(shell, {});
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int i = 0; i < 64; ++i)
    threads.emplace_back([&] {
      if (!w.open_window(std::nullopt)) ++failures;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(shell.windows_created(), 1u);
  EXPECT_EQ(failures.load(), 0);
}

TEST_F(SettingsWindowOpen, CreationFailureIsLoggedAndRetried) {
  SettingsWindows w(shell, {});
  shell.fail_next_window_creation("the display is gone");
  auto st = w.open_window(std::nullopt);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message, "the display is gone");
  shell.fail_next_window_creation("the display is gone");
  w.show(std::nullopt);
  EXPECT_TRUE(log->contains("[tarvik_desktop_lib::settings_window][WARN] settings window: the display is gone"));
  ASSERT_TRUE(w.open_window(std::nullopt));  // the flag was cleared
  EXPECT_TRUE(shell.has_window("settings"));
}

TEST_F(SettingsWindowOpen, ResizeBelowMinimumIsUndone) {
  SettingsWindows w(shell, {});
  ASSERT_TRUE(w.open_window(std::nullopt));
  shell.set_scale_factor("settings", 2.0);
  shell.resize_by_user("settings", 1000, 1000);  // 500 x 500 logical
  auto m = shell.window("settings");
  EXPECT_EQ(m->width, 900);
  EXPECT_EQ(m->height, 620);
  shell.set_scale_factor("settings", 1.0);
  const auto sizes = std::count(m->calls.begin(), m->calls.end(), "size");
  shell.resize_by_user("settings", 899.6, 700);
  m = shell.window("settings");
  EXPECT_EQ(std::count(m->calls.begin(), m->calls.end(), "size"), sizes);  // left alone
}

TEST_F(SettingsWindowOpen, DeepLinksOpenAndFocus) {
  std::vector<std::function<void()>> spawned;
  SettingsWindows w(shell, {[&](std::function<void()> task) { spawned.push_back(std::move(task)); }, nullptr});
  for (const char* payload : {"not json", "{\"a\":1}", "[\"morvenet://settings/Updates\", 3, \"morvenet://settingsx\"]",
                              "[\"morvenet://settings/updates?x=1\"]"})
    w.on_deep_link(payload);
  EXPECT_TRUE(spawned.empty());
  w.on_deep_link(R"(["MORVENET://settings/updates"])");
  ASSERT_EQ(spawned.size(), 1u);
  spawned[0]();
  EXPECT_EQ(shell.window("settings")->spec.url, "index.html?window=settings&section=updates&os=windows");
  w.on_deep_link(R"(["morvenet://settings/advanced", "morvenet://settings"])");
  EXPECT_EQ(spawned.size(), 1u);  // the window exists: focused, no new task
  EXPECT_EQ(events(), std::vector<std::string>{"tarvik://settings-section \"advanced\""});
}

TEST_F(SettingsWindowOpen, Title) {
  SettingsWindows w(shell, {});
  EXPECT_TRUE(w.set_title("  Status  "));  // no window: nothing to do
  EXPECT_FALSE(w.set_title("a\tb"));
  ASSERT_TRUE(w.open_window(std::nullopt));
  ASSERT_TRUE(w.set_title("  Status  "));
  EXPECT_EQ(shell.window("settings")->title, "Status");
  auto bad = w.set_title(std::string(41, 'y'));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "invalid title");
  EXPECT_EQ(shell.window("settings")->title, "Status");
}

base::Json J(std::string_view text) { return *base::parse_strict(text); }

TEST(SettingsWindowLocal, WriteCheckThenSetter) {
  HeadlessShell shell;
  platform::shell::TrayIconSpec spec;
  spec.id = "main";
  spec.width = spec.height = 1;
  spec.rgba.assign(4, 0);
  ASSERT_TRUE(shell.create_tray(spec));
  settings::Store store;
  bool login_item = false;
  bool login_item_writable = true;
  settings_native::Device dev;
  dev.store = &store;
  dev.shell = &shell;
  dev.set_login_item = [&](bool on) {
    if (!login_item_writable) return false;
    login_item = on;
    return true;
  };
  dev.login_item_enabled = [&] { return login_item; };

  struct Case {
    const char* key;
    base::Json value;
    const char* error;  // nullptr: accepted
  };
  const Case before_lock[] = {
      {"launch_at_login", base::Json("yes"), "invalid_value"},
      {"no_such_key", base::Json(true), "unknown_key"},
      {"auto_update", base::Json(true), "not_writable"},  // not a device-local key
      {"launch_at_login", base::Json(true), nullptr},
      {"menu_bar_icon", base::Json(false), nullptr},
  };
  for (const Case& c : before_lock) {
    auto r = set_local_setting(store, dev, {c.key, c.value, std::nullopt});
    if (c.error) {
      ASSERT_FALSE(r) << c.key;
      EXPECT_EQ(r.error(), c.error);
    } else {
      ASSERT_TRUE(r) << c.key << ": " << r.error();
      EXPECT_EQ(r->settings.at(c.key).value, c.value) << c.key;
    }
  }
  EXPECT_TRUE(login_item);
  EXPECT_EQ(shell.tray_visible("main"), false);

  store.store_server_settings(J(R"({"version":1,"etag":"e1","locks":{"menu_bar_icon":{"value":false}}})"));
  auto locked = set_local_setting(store, dev, {"menu_bar_icon", base::Json(true), std::nullopt});
  ASSERT_FALSE(locked);
  EXPECT_EQ(locked.error(), "locked_by_org");
  EXPECT_EQ(shell.tray_visible("main"), false);  // stays as it was

  login_item_writable = false;
  auto failed = set_local_setting(store, dev, {"launch_at_login", base::Json(false), std::nullopt});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "failed");
  EXPECT_TRUE(login_item);
}

}  // namespace
}  // namespace settings_window
