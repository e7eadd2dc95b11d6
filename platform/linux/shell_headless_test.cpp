#include "platform/shell.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <thread>

namespace platform::shell {
namespace {

TrayIconSpec small_tray(std::vector<std::string>* chosen) {
  TrayIconSpec spec;
  spec.id = "main";
  spec.width = 2;
  spec.height = 2;
  spec.rgba.assign(16, 0xff);
  spec.tooltip = "tip";
  spec.menu = {MenuEntry::item("status", "s", false), MenuEntry::separator(), MenuEntry::item("quit", "Quit", true)};
  spec.on_menu = [chosen](std::string_view id) { chosen->emplace_back(id); };
  return spec;
}

TEST(HeadlessShell, EventsTasksAndExitInOrder) {
  HeadlessShell shell;
  std::vector<std::string> seen;
  std::thread::id loop_thread;
  RunOutcome out = shell.run([&](const RunEvent& e) {
    switch (e.kind) {
      case RunEventKind::ready:
        seen.push_back("ready");
        loop_thread = std::this_thread::get_id();
        shell.post([&] {
          seen.push_back("task");
          EXPECT_EQ(std::this_thread::get_id(), loop_thread);
          shell.request_exit(3);
          shell.request_exit(5);  // the first code wins
        });
        break;
      case RunEventKind::exit_requested: seen.push_back("exit_requested " + std::to_string(e.exit_code)); break;
      case RunEventKind::exit: seen.push_back("exit " + std::to_string(e.exit_code)); break;
    }
  });
  EXPECT_EQ(out.exit_code, 3);
  EXPECT_FALSE(out.restart);
  EXPECT_EQ(seen, (std::vector<std::string>{"ready", "task", "exit_requested 3", "exit 3"}));
  EXPECT_TRUE(shell.ended());
  shell.post([&] { seen.push_back("late"); });  // dropped
  EXPECT_EQ(seen.size(), 4u);
}

TEST(HeadlessShell, RestartEndsWithCodeZeroAndTheFlag) {
  HeadlessShell shell;
  RunOutcome out = shell.run([&](const RunEvent& e) {
    if (e.kind == RunEventKind::ready) shell.request_restart();
  });
  EXPECT_EQ(out.exit_code, 0);
  EXPECT_TRUE(out.restart);
}

TEST(HeadlessShell, TrayModelAndMenuChoices) {
  HeadlessShell shell;
  std::vector<std::string> chosen;
  ASSERT_TRUE(shell.create_tray(small_tray(&chosen)));
  EXPECT_FALSE(shell.create_tray(small_tray(&chosen)));  // same identifier
  TrayIconSpec bad = small_tray(&chosen);
  bad.id = "other";
  bad.rgba.resize(15);
  EXPECT_FALSE(shell.create_tray(bad));

  auto model = shell.tray("main");
  ASSERT_TRUE(model);
  EXPECT_EQ(model->tooltip, "tip");
  EXPECT_EQ(model->image_bytes, 16u);
  ASSERT_EQ(model->menu.size(), 3u);

  EXPECT_FALSE(shell.choose_tray_item("main", "status"));  // disabled
  EXPECT_FALSE(shell.choose_tray_item("main", "nope"));
  EXPECT_TRUE(shell.choose_tray_item("main", "quit"));
  ASSERT_TRUE(shell.set_item_text(MenuItemRef{"main", "status"}, "changed"));
  EXPECT_FALSE(shell.set_item_text(MenuItemRef{"main", "missing"}, "x"));
  EXPECT_EQ(shell.tray("main")->menu[0].text, "changed");

  shell.run([&](const RunEvent& e) {
    if (e.kind == RunEventKind::ready) shell.post([&] { shell.request_exit(0); });
  });
  EXPECT_EQ(chosen, std::vector<std::string>{"quit"});
}

TEST(HeadlessShell, TrayVisibilityIsKeptPerIcon) {
  HeadlessShell shell;
  std::vector<std::string> chosen;
  EXPECT_EQ(shell.tray_visible("main"), std::nullopt);
  EXPECT_FALSE(shell.set_tray_visible("main", false));  // no such icon yet
  ASSERT_TRUE(shell.create_tray(small_tray(&chosen)));
  EXPECT_EQ(shell.tray_visible("main"), true);  // a new icon is shown
  ASSERT_TRUE(shell.set_tray_visible("main", false));
  EXPECT_EQ(shell.tray_visible("main"), false);
  EXPECT_FALSE(shell.tray("main")->visible);
  ASSERT_TRUE(shell.set_tray_visible("main", true));
  EXPECT_TRUE(shell.tray("main")->visible);
}

TEST(HeadlessShell, CommandsRunOnTheCallersThread) {
  HeadlessShell shell;
  EXPECT_FALSE(shell.invoke("get_status", base::Json::object()));
  shell.set_command_handler([](std::string_view name, const base::Json& args) -> base::Result<base::Json> {
    if (name == "echo") return args;
    return base::fail("unknown command");
  });
  auto r = shell.invoke("echo", base::Json{{"a", 1}});
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)["a"], 1);
  EXPECT_FALSE(shell.invoke("other", base::Json::object()));
  shell.emit("tarvik://update-check", base::Json{{"state", "checking"}});
  ASSERT_EQ(shell.emitted().size(), 1u);
  EXPECT_EQ(shell.emitted()[0].first, "tarvik://update-check");
}

TEST(HeadlessShell, QuitSignalEndsTheLoopWithZero) {
  HeadlessShell shell(HeadlessOptions{.quit_on_signals = true});
  RunOutcome out = shell.run([&](const RunEvent& e) {
    if (e.kind == RunEventKind::ready) ::kill(::getpid(), SIGTERM);
  });
  EXPECT_EQ(out.exit_code, 0);
}

}  // namespace
}  // namespace platform::shell
