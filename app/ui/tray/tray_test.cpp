#include "app/ui/tray/tray.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>

namespace {

using platform::shell::HeadlessShell;
using platform::shell::MenuEntry;
using tray::Coverage;
using update::InstallScope;

std::optional<std::string> v(const char* s) { return s ? std::optional<std::string>(s) : std::nullopt; }

TEST(TrayUpdateRow, TruthTable) {
  const std::string up_to_date = "Morvenet 0.1.129 \u00b7 up to date \u00b7 aktuell";
  const std::string available =
      "Update available \u2013 restart now \u00b7 Update verf\u00fcgbar \u2013 jetzt neu starten (0.1.130)";
  const std::string installed =
      "Update installed \u2013 relaunch now \u00b7 Update installiert \u2013 jetzt neu starten (0.1.131)";
  const std::string it_text =
      "Update to 0.1.130 available. Your IT team deploys it. \u00b7 Update auf 0.1.130 verf\u00fcgbar. Ihre IT "
      "verteilt es.";
  struct Case {
    const char* pending;
    const char* installed;
    InstallScope scope;
    std::string text;
    bool enabled;
  };
  const Case cases[] = {
      {nullptr, nullptr, InstallScope::PerUser, up_to_date, false},
      {"0.1.130", nullptr, InstallScope::PerUser, available, true},
      {"0.1.130", "0.1.131", InstallScope::PerUser, installed, true},
      {nullptr, "0.1.131", InstallScope::PerUser, installed, true},
      {"0.1.130", nullptr, InstallScope::PerMachine, it_text, false},
      {"0.1.130", "0.1.131", InstallScope::PerMachine, it_text, false},
      {nullptr, nullptr, InstallScope::PerMachine, up_to_date, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.pending ? c.pending : "-") + " " + (c.installed ? c.installed : "-"));
    const auto row = tray::update_row(v(c.pending), v(c.installed), c.scope, "Morvenet", "0.1.129");
    EXPECT_EQ(row.text, c.text);
    EXPECT_EQ(row.enabled, c.enabled);
  }
  EXPECT_EQ(up_to_date.size(), 41u);
}

TEST(TrayStatusRow, CoverageAndSyncError) {
  struct Case {
    Coverage coverage;
    bool sync_error;
    std::string_view text;
  };
  const Case cases[] = {
      {Coverage::active, false, "\u2713  Protected \u00b7 Gesch\u00fctzt"},
      {Coverage::degraded, false, "!  Limited \u00b7 Eingeschr\u00e4nkt"},
      {Coverage::inactive, false, "\u25cb  Not enrolled \u00b7 Nicht registriert"},
      {Coverage::active, true, "!  Limited \u00b7 Eingeschr\u00e4nkt"},
      {Coverage::degraded, true, "!  Limited \u00b7 Eingeschr\u00e4nkt"},
      {Coverage::inactive, true, "\u25cb  Not enrolled \u00b7 Nicht registriert"},
  };
  for (const Case& c : cases) EXPECT_EQ(tray::status_row_text(c.coverage, c.sync_error), c.text);
}

TEST(TrayStatusRow, StartupCoverage) {
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  struct Case {
    std::uint8_t mode;
    std::optional<std::int64_t> heartbeat;
    std::int64_t now;
    bool sensors;
    Coverage want;
  };
  const Case cases[] = {
      {3, 100, 100, true, Coverage::inactive},
      {4, 100, 100, true, Coverage::degraded},  // enrolled, before the first policy answer
      {0, 100, 100, true, Coverage::active},
      {1, 98, 100, true, Coverage::active},
      {2, 97, 100, true, Coverage::degraded},  // 3 hours behind
      {0, 101, 100, true, Coverage::active},
      {0, std::nullopt, 100, true, Coverage::degraded},
      {0, 100, 100, false, Coverage::degraded},
      {0, kMin, kMax, true, Coverage::degraded},  // no overflow
      {0, kMax, kMin, true, Coverage::active},
  };
  for (const Case& c : cases) EXPECT_EQ(tray::startup_coverage(c.mode, c.heartbeat, c.now, c.sensors), c.want);
}

TEST(TrayEvents, MenuActionsAndIconEvents) {
  using tray::MenuAction;
  const std::pair<const char*, MenuAction> cases[] = {
      {"open_tarvik", MenuAction::show_main},      {"open_console", MenuAction::open_console},
      {"update", MenuAction::install_update},      {"settings", MenuAction::open_settings},
      {"check_updates", MenuAction::check_updates}, {"quit", MenuAction::quit},
      {"status", MenuAction::none},                {"app_settings", MenuAction::none},
      {"", MenuAction::none},
  };
  for (const auto& [id, want] : cases) EXPECT_EQ(tray::menu_action(id), want) << id;
  using tray::IconEvent;
  for (IconEvent e : {IconEvent::left_press, IconEvent::right_press, IconEvent::right_release,
                      IconEvent::middle_release, IconEvent::double_click, IconEvent::enter, IconEvent::move,
                      IconEvent::leave})
    EXPECT_FALSE(tray::icon_event_shows_main(e));
  EXPECT_TRUE(tray::icon_event_shows_main(IconEvent::left_release));
}

TEST(TrayStatusRow, OneRefreshPendingAtATime) {
  tray::StatusRefreshGate gate;
  EXPECT_TRUE(gate.try_begin());
  EXPECT_FALSE(gate.try_begin());
  gate.end();
  EXPECT_TRUE(gate.try_begin());
}

tray::TrayInputs inputs(Coverage coverage) {
  tray::TrayInputs in;
  in.coverage = coverage;
  in.about.name = "Morvenet";
  in.version = "0.1.129";
  in.icon_rgba.assign(tray::kIconSize * tray::kIconSize * 4, 0x80);
  in.on_menu = [](std::string_view) {};
  in.on_left_click = [] {};
  return in;
}

TEST(TrayInstall, TenRowsLiveRowsAndRefreshes) {
  HeadlessShell shell;
  tray::TrayRows rows;
  update::UpdateState state;
  // Before the tray exists a refresh changes nothing and fails nothing.
  tray::refresh_status_row(shell, rows, Coverage::active, false);
  tray::refresh_update_row(shell, rows, state, InstallScope::PerUser, "Morvenet", "0.1.129");

  ASSERT_TRUE(tray::install_tray(shell, rows, inputs(Coverage::degraded)).has_value());
  auto model = shell.tray("main");
  ASSERT_TRUE(model);
  EXPECT_EQ(model->tooltip, "Morvenet \u2014 Tarvik Desktop");
  EXPECT_EQ(model->image_bytes, 4096u);
  struct Row {
    MenuEntry::Kind kind;
    const char* id;
    std::string_view text;
    bool enabled;
  };
  const Row want[] = {
      {MenuEntry::Kind::item, "status", tray::kLimited, false},
      {MenuEntry::Kind::separator, "", "", true},
      {MenuEntry::Kind::item, "open_tarvik", "Open Tarvik \u00b7 Tarvik \u00f6ffnen", true},
      {MenuEntry::Kind::item, "open_console", "Open Console \u00b7 Console \u00f6ffnen", true},
      {MenuEntry::Kind::separator, "", "", true},
      {MenuEntry::Kind::item, "update", "Morvenet 0.1.129 \u00b7 up to date \u00b7 aktuell", false},
      {MenuEntry::Kind::about, "", "About Morvenet \u00b7 \u00dcber Morvenet", true},
      {MenuEntry::Kind::item, "settings", "Settings\u2026 \u00b7 Einstellungen\u2026", true},
      {MenuEntry::Kind::item, "check_updates", "Check for Updates\u2026 \u00b7 Nach Updates suchen\u2026", true},
      {MenuEntry::Kind::item, "quit", "Quit \u00b7 Beenden", true},
  };
  ASSERT_EQ(model->menu.size(), std::size(want));
  for (std::size_t i = 0; i < std::size(want); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(model->menu[i].kind, want[i].kind);
    EXPECT_EQ(model->menu[i].id, want[i].id);
    EXPECT_EQ(model->menu[i].text, want[i].text);
    EXPECT_EQ(model->menu[i].enabled, want[i].enabled);
    EXPECT_EQ(model->menu[i].accelerator, "");
  }
  EXPECT_EQ(model->menu[6].about.name, "Morvenet");

  tray::refresh_status_row(shell, rows, Coverage::active, true);
  EXPECT_EQ(shell.tray("main")->menu[0].text, tray::kLimited);
  tray::refresh_status_row(shell, rows, Coverage::active, false);
  EXPECT_EQ(shell.tray("main")->menu[0].text, tray::kProtected);

  update::UpdateRecord record;
  record.version = "0.1.130";
  state.set_pending_update(record);
  tray::refresh_update_row(shell, rows, state, InstallScope::PerUser, "Morvenet", "0.1.129");
  EXPECT_TRUE(shell.tray("main")->menu[5].enabled);
  EXPECT_NE(shell.tray("main")->menu[5].text.find("(0.1.130)"), std::string::npos);
  tray::refresh_update_row(shell, rows, state, InstallScope::PerMachine, "Morvenet", "0.1.129");
  EXPECT_FALSE(shell.tray("main")->menu[5].enabled);

  // A second install fails with the shell's error and the rows stay as they were.
  EXPECT_FALSE(tray::install_tray(shell, rows, inputs(Coverage::active)).has_value());
}

TEST(TrayShowMain, BringsBackAMinimisedWindowAndIgnoresAMissingOne) {
  HeadlessShell shell;
  lib::show_main_window(shell);  // no window: nothing happens
  EXPECT_FALSE(shell.has_window("main"));

  platform::shell::WindowSpec spec;
  spec.label = "main";
  spec.hide_on_close = true;
  ASSERT_TRUE(shell.create_window(spec).has_value());
  ASSERT_TRUE(shell.minimize_by_user("main"));
  lib::show_main_window(shell);
  auto w = shell.window("main");
  ASSERT_TRUE(w);
  EXPECT_FALSE(w->minimized);
  EXPECT_TRUE(w->visible);
  EXPECT_TRUE(w->focused);
  EXPECT_EQ(w->calls, (std::vector<std::string>{"create", "unminimize", "show", "focus"}));

  // Closed (hidden) main comes back too.
  ASSERT_TRUE(shell.request_close_by_user("main"));
  EXPECT_FALSE(shell.window("main")->visible);
  lib::show_main_window(shell);
  EXPECT_TRUE(shell.window("main")->visible);
  EXPECT_TRUE(shell.window("main")->focused);
}

}  // namespace
