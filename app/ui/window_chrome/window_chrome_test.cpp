#include "app/ui/window_chrome/window_chrome.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "core/logging/logging.h"

namespace window_chrome {
namespace {

using platform::shell::WindowTheme;

class FixedBuild final : public OsVersionProbe {
 public:
  explicit FixedBuild(std::optional<std::uint32_t> b) : build_(b) {}
  std::optional<std::uint32_t> windows_build() const override { return build_; }

 private:
  std::optional<std::uint32_t> build_;
};

class RecordingSetter final : public BackdropSetter {
 public:
  base::Result<std::uintptr_t> native_handle(std::string_view label) override {
    if (!handle_error.empty()) return base::fail(handle_error);
    return label == "main" ? 0x10 : 0x20;
  }
  std::int32_t set_attribute(std::uintptr_t handle, std::uint32_t attribute, std::uint32_t value,
                             std::uint32_t size) override {
    std::lock_guard lock(mu);
    calls.push_back({handle, attribute, value, size});
    return result;
  }
  struct Call {
    std::uintptr_t handle;
    std::uint32_t attribute, value, size;
  };
  std::mutex mu;
  std::vector<Call> calls;
  std::int32_t result = 0;
  std::string handle_error;
};

class WindowChromeLook : public ::testing::Test {
 protected:
  void SetUp() override { logging::install(log); }
  void TearDown() override { logging::uninstall(); }
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    for (const auto& e : log->entries())
      if (e.target == kLogTarget) out.push_back(e.line.substr(e.line.find("] ") + 2));
    return out;
  }
  std::shared_ptr<logging::CapturingSink> log = std::make_shared<logging::CapturingSink>();
};

TEST_F(WindowChromeLook, BuildRules) {
  struct Case {
    std::optional<std::uint32_t> build;
    std::size_t calls;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {22621, 3, {}},
      {26100, 3, {}},
      {22620, 0, {"window look: Windows build 22620 is below 22621; the title bar stays without Mica"}},
      {22000, 0, {"window look: Windows build 22000 is below 22621; the title bar stays without Mica"}},
      {0, 0, {"window look: this platform has no Mica backdrop; the title bar follows the theme"}},
      {std::nullopt, 0, {"window look: this platform has no Mica backdrop; the title bar follows the theme"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.build ? std::to_string(*c.build) : "none");
    log->clear();
    FixedBuild probe(c.build);
    RecordingSetter setter;
    WindowLook look(probe, &setter);
    for (const char* label : {"main", "settings", "settings"}) look.apply_window_look(label);
    EXPECT_EQ(setter.calls.size(), c.calls);
    for (const auto& call : setter.calls) {
      EXPECT_EQ(call.attribute, 38u);
      EXPECT_EQ(call.value, 2u);
      EXPECT_EQ(call.size, 4u);
    }
    if (!setter.calls.empty()) {
      EXPECT_EQ(setter.calls[0].handle, 0x10u);
    }
    EXPECT_EQ(lines(), c.lines);
  }
}

TEST_F(WindowChromeLook, FailedRequestLogsOnceUnderEightThreads) {
  FixedBuild probe(22631);
  RecordingSetter setter;
  setter.result = static_cast<std::int32_t>(0x80070057u);
  WindowLook look(probe, &setter);
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) threads.emplace_back([&] { look.apply_window_look("settings"); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(setter.calls.size(), 8u);
  EXPECT_EQ(lines(), std::vector<std::string>{
                         "window look: Mica could not be set (DWM answered 0x80070057); the title bar stays without it"});

  log->clear();
  RecordingSetter no_handle;
  no_handle.handle_error = "no native window";
  WindowLook other(probe, &no_handle);
  other.apply_window_look("main");
  other.apply_window_look("main");
  EXPECT_EQ(lines(), std::vector<std::string>{
                         "window look: Mica could not be set (no native window); the title bar stays without it"});
}

TEST_F(WindowChromeLook, BuildLineOnceUnderEightThreadsOnThisPlatform) {
  NoWindowsBuild probe;
  WindowLook look(probe, nullptr);
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) threads.emplace_back([&] { look.apply_window_look("main"); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(lines().size(), 1u);
}

TEST(WindowChromeReason, Hex) {
  EXPECT_EQ(dwm_reason(static_cast<std::int32_t>(0x8007000eu)), "DWM answered 0x8007000e");
  EXPECT_EQ(dwm_reason(-1), "DWM answered 0xffffffff");
  EXPECT_EQ(dwm_reason(5), "DWM answered 0x00000005");
}

TEST(WindowChromeTheme, PerWindowTheme) {
  const std::pair<const char*, WindowTheme> cases[] = {
      {"light", WindowTheme::light}, {"dark", WindowTheme::dark},     {"Dark", WindowTheme::system},
      {"system", WindowTheme::system}, {"", WindowTheme::system},     {" dark", WindowTheme::system},
  };
  platform::shell::HeadlessShell shell;
  platform::shell::WindowSpec main;
  main.label = "main";
  ASSERT_TRUE(shell.create_window(main));
  platform::shell::WindowSpec settings;
  settings.label = "settings";
  ASSERT_TRUE(shell.create_window(settings));
  for (const auto& [pref, want] : cases) {
    EXPECT_EQ(theme_for_pref(pref), want) << pref;
    ASSERT_TRUE(parse_theme_pref(shell, "settings", "dark"));
    ASSERT_TRUE(parse_theme_pref(shell, "main", pref));
    EXPECT_EQ(shell.window("main")->theme, want) << pref;
    EXPECT_EQ(shell.window("settings")->theme, WindowTheme::dark);  // per window
  }
  EXPECT_FALSE(parse_theme_pref(shell, "gone", "dark"));
}

}  // namespace
}  // namespace window_chrome
