#include "app/ui/webview_diag/webview_diag.h"

#include <gtest/gtest.h>

#include "core/logging/logging.h"

namespace webview_diag {
namespace {

class WebviewDiag : public ::testing::Test {
 protected:
  void SetUp() override { logging::install(log); }
  void TearDown() override { logging::uninstall(); }
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    for (const auto& e : log->entries()) {
      EXPECT_EQ(e.target, "webview");
      out.push_back(e.line.substr(e.line.find("][webview][") + 10));
    }
    return out;
  }
  std::shared_ptr<logging::CapturingSink> log = std::make_shared<logging::CapturingSink>();
};

TEST_F(WebviewDiag, KindNames) {
  const std::pair<int, const char*> cases[] = {
      {0, "browser process exited"},       {1, "render process exited"},
      {2, "render process unresponsive"},  {3, "frame render process exited"},
      {4, "utility process exited"},       {5, "sandbox helper process exited"},
      {6, "GPU process exited"},           {7, "plugin process exited"},
      {8, "plugin broker process exited"}, {9, "unknown process exited"},
      {-1, "unknown process exited"},      {-2147483647 - 1, "unknown process exited"},
  };
  for (const auto& [kind, name] : cases) EXPECT_EQ(failure_name(kind), name) << kind;
}

TEST_F(WebviewDiag, LinesThroughTheShell) {
  platform::shell::HeadlessShell shell;
  Diagnostics diag(shell);
  for (const char* label : {"main", "settings"}) {
    platform::shell::WindowSpec spec;
    spec.label = label;
    ASSERT_TRUE(shell.create_window(spec));
  }
  diag.install_failure_handler("main");
  ASSERT_TRUE(shell.load_page("settings"));
  ASSERT_TRUE(shell.fail_process("main", 1));
  ASSERT_TRUE(shell.fail_process("settings", 1));  // no handler on this window
  ASSERT_TRUE(shell.fail_process("main", 9));
  on_process_failed("main", std::nullopt);
  EXPECT_EQ(lines(), (std::vector<std::string>{
                         "[INFO] window 'settings': page load started",
                         "[INFO] window 'settings': page load finished",
                         "[ERROR] window 'main': WebKitGTK failure: render process exited (kind 1)",
                         "[ERROR] window 'main': WebKitGTK failure: unknown process exited (kind 9)",
                         "[ERROR] window 'main': WebKitGTK failure: unknown process exited (kind -1)",
                     }));
  EXPECT_TRUE(shell.has_window("main"));  // observed only
}

}  // namespace
}  // namespace webview_diag
