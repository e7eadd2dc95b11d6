#include "app/agent/shell_wiring/window_state.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace shell_wiring {
namespace {

namespace fs = std::filesystem;
using platform::shell::HeadlessShell;

TEST(WindowState, ParseKeepsOnlyWholeEntriesWithinReach) {
  struct Case {
    std::string text;
    WindowStates want;
  };
  const Case cases[] = {
      {R"({"main":{"x":10,"y":-20,"width":470.5,"height":660}})", {{"main", {10, -20, 470.5, 660}}}},
      {R"({"main":{"x":10,"y":20,"width":470}})", {}},                             // a size missing
      {R"({"main":{"x":10,"y":20,"width":0,"height":660}})", {}},                  // no width
      {R"({"main":{"x":1e9,"y":20,"width":470,"height":660}})", {}},               // off any screen
      {R"({"main":{"x":"10","y":20,"width":470,"height":660}})", {}},              // a text
      {R"({"main":[1,2,3,4],"settings":{"x":0,"y":0,"width":980,"height":700}})", {{"settings", {0, 0, 980, 700}}}},
      {R"({"main":{"x":1,"y":2,"width":3,"height":4},"main":{"x":5,"y":6,"width":7,"height":8}})", {}},  // duplicate
      {"[1]", {}},
      {"not json", {}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_window_states(c.text), c.want) << c.text;
  const WindowStates two{{"main", {1, 2, 3, 4}}, {"settings", {-5, 6, 900, 620}}};
  EXPECT_EQ(parse_window_states(serialize_window_states(two)), two);
}

TEST(WindowState, GeometryOfOneRunIsTheNextRunsStart) {
  char tmpl[] = "/tmp/window-state-XXXXXX";
  const fs::path dir = mkdtemp(tmpl);
  const fs::path file = dir / std::string(kWindowStateFile);
  platform::shell::WindowSpec spec;
  spec.label = "main";
  spec.width = 470;
  spec.height = 660;
  {
    HeadlessShell shell;
    WindowStateKeeper keeper(shell, file);
    ASSERT_TRUE(shell.create_window(spec));
    keeper.track("main");
    EXPECT_EQ(shell.window("main")->calls, std::vector<std::string>{"create"});  // nothing stored yet
    ASSERT_TRUE(shell.set_scale_factor("main", 2.0));
    ASSERT_TRUE(shell.resize_by_user("main", 1000, 1400));  // physical pixels
    ASSERT_TRUE(shell.move_by_user("main", 30, 40));
    EXPECT_FALSE(fs::exists(file));  // a resize or a move alone writes nothing
    ASSERT_TRUE(shell.request_close_by_user("main"));
    ASSERT_TRUE(fs::exists(file));
  }
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(parse_window_states(text.str()), (WindowStates{{"main", {30, 40, 500, 700}}}));
  {
    HeadlessShell shell;
    WindowStateKeeper keeper(shell, file);
    ASSERT_TRUE(shell.create_window(spec));
    keeper.track("main");
    const auto w = shell.window("main");
    EXPECT_EQ(w->width, 500);
    EXPECT_EQ(w->height, 700);
    EXPECT_EQ(w->position, (platform::shell::WindowPosition{30, 40}));
    // A window without a stored entry keeps its own size.
    platform::shell::WindowSpec other = spec;
    other.label = "settings";
    ASSERT_TRUE(shell.create_window(other));
    keeper.track("settings");
    EXPECT_EQ(shell.window("settings")->calls, std::vector<std::string>{"create"});
    // The end of the program writes what changed, also of a window that was never closed.
    ASSERT_TRUE(shell.set_window_position("settings", 7, 8));
    keeper.save();
  }
  std::ifstream again(file);
  std::stringstream text2;
  text2 << again.rdbuf();
  const auto states = parse_window_states(text2.str());
  ASSERT_TRUE(states.contains("settings"));
  EXPECT_EQ(states.at("settings").x, 7);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace shell_wiring
