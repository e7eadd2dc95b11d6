#include "app/ui/app_menu/app_menu.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using app_menu::MenuLanguage;
using platform::shell::HeadlessShell;
using platform::shell::MenuEntry;

TEST(AppMenuLanguage, Normalisation) {
  const std::pair<std::string, MenuLanguage> cases[] = {
      {"de", MenuLanguage::German},
      {" DE-AT ", MenuLanguage::German},
      {"\u3000de_CH\u00a0", MenuLanguage::German},  // ideographic and no-break spaces are White_Space
      {"en_GB", MenuLanguage::English},
      {"EN", MenuLanguage::English},
      {"en-US", MenuLanguage::English},
      {"fr", MenuLanguage::Bilingual},
      {"", MenuLanguage::Bilingual},
      {"d", MenuLanguage::Bilingual},
      {"deu", MenuLanguage::Bilingual},
      {"en.UTF-8", MenuLanguage::Bilingual},
      {"de-", MenuLanguage::German},
      {"\xc3\x84n", MenuLanguage::Bilingual},  // non-ASCII letters are not lower-cased
      {"\xff", MenuLanguage::Bilingual},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(app_menu::normalise_language(text), want) << text;
}

std::vector<std::string> labels(const app_menu::MenuSpec& spec) {
  std::vector<std::string> out;
  for (const auto& sub : spec) {
    out.push_back(sub.title);
    for (const auto& e : sub.entries) out.push_back(e.text);
  }
  return out;
}

TEST(AppMenuSpec, ThreeLabelSetsWithFixedIdsAndAccelerator) {
  using V = std::vector<std::string>;
  const std::pair<const char*, V> cases[] = {
      {"", V{"File \u00b7 Datei", "Settings\u2026 \u00b7 Einstellungen\u2026",
             "Check for Updates\u2026 \u00b7 Nach Updates suchen\u2026", "", "Close \u00b7 Schlie\u00dfen",
             "Quit \u00b7 Beenden", "Help \u00b7 Hilfe", "About Morvenet \u00b7 \u00dcber Morvenet"}},
      {"en", V{"File", "Settings\u2026", "Check for Updates\u2026", "", "Close", "Quit", "Help", "About Morvenet"}},
      {"de", V{"Datei", "Einstellungen\u2026", "Nach Updates suchen\u2026", "", "Schlie\u00dfen", "Beenden", "Hilfe",
               "\u00dcber Morvenet"}},
      {"DE", {}},  // only the exact codes choose a set
  };
  for (const auto& [lang, want] : cases) {
    const auto spec = app_menu::menu_spec(lang);
    EXPECT_EQ(labels(spec), want.empty() ? labels(app_menu::menu_spec("")) : want) << lang;
    ASSERT_EQ(spec.size(), 2u);
    EXPECT_EQ(spec[0].entries[0].id, "app_settings");
    EXPECT_EQ(spec[0].entries[0].accelerator, "CmdOrCtrl+,");
    EXPECT_EQ(spec[0].entries[1].id, "app_check_updates");
    EXPECT_FALSE(spec[0].entries[1].accelerator);
    EXPECT_EQ(spec[0].entries[4].id, "app_quit");
  }
}

std::vector<std::string> shown(const HeadlessShell& shell) {
  std::vector<std::string> out;
  for (const auto& sub : shell.app_menu()) {
    out.push_back(sub.title);
    for (const auto& e : sub.entries) out.push_back(e.text);
  }
  return out;
}

TEST(AppMenuRelabel, FollowsTheLanguageAndIgnoresCallsBeforeInstall) {
  HeadlessShell shell;
  app_menu::AppMenuState state;
  app_menu::set_language(shell, state, "de");  // not installed: lost
  platform::shell::AboutInfo about{"Morvenet", "0.1.129", "c", "https://x", "Support"};
  ASSERT_TRUE(app_menu::install_app_menu(shell, state, about).has_value());
  const auto bilingual = shown(shell);
  EXPECT_EQ(bilingual, labels(app_menu::menu_spec("")));

  const auto menu = shell.app_menu();
  EXPECT_EQ(menu[0].entries[0].accelerator, "CmdOrCtrl+,");
  EXPECT_EQ(menu[0].entries[3].kind, MenuEntry::Kind::close_window);
  EXPECT_EQ(menu[1].entries[0].kind, MenuEntry::Kind::about);
  EXPECT_EQ(menu[1].entries[0].about, about);

  const std::pair<const char*, const char*> steps[] = {
      {"de", "de"}, {"xx", ""}, {" EN_gb", "en"}, {"DE-AT ", "de"}, {"fr", ""}, {"", ""},
  };
  for (const auto& [lang, set] : steps) {
    app_menu::set_language(shell, state, lang);
    EXPECT_EQ(shown(shell), labels(app_menu::menu_spec(set))) << lang;
  }
  // Ids, accelerator, enabled states and the About record never change.
  app_menu::set_language(shell, state, "de");
  const auto after = shell.app_menu();
  EXPECT_EQ(after[0].entries[0].id, "app_settings");
  EXPECT_EQ(after[0].entries[0].accelerator, "CmdOrCtrl+,");
  EXPECT_TRUE(after[0].entries[0].enabled);
  EXPECT_EQ(after[1].entries[0].about, about);
}

TEST(AppMenuEvents, OnlyItsOwnIds) {
  using app_menu::MenuAction;
  const std::pair<const char*, MenuAction> cases[] = {
      {"app_settings", MenuAction::open_settings}, {"app_check_updates", MenuAction::check_updates},
      {"app_quit", MenuAction::quit},             {"settings", MenuAction::none},
      {"quit", MenuAction::none},                 {"", MenuAction::none},
  };
  for (const auto& [id, want] : cases) EXPECT_EQ(app_menu::menu_action(id), want) << id;
}

}  // namespace
