#include "app/ui/app_menu/app_menu.h"

#include "base/unicode.h"
#include "base/utf8.h"

namespace app_menu {
namespace {

using Kind = ItemSpec::Kind;
using platform::shell::MenuEntry;

struct Labels {
  const char* file;
  const char* settings;
  const char* check;
  const char* close;
  const char* quit;
  const char* help;
  const char* about;
};

constexpr Labels kBilingual{"File \u00b7 Datei",
                            "Settings\u2026 \u00b7 Einstellungen\u2026",
                            "Check for Updates\u2026 \u00b7 Nach Updates suchen\u2026",
                            "Close \u00b7 Schlie\u00dfen",
                            "Quit \u00b7 Beenden",
                            "Help \u00b7 Hilfe",
                            "About Morvenet \u00b7 \u00dcber Morvenet"};
constexpr Labels kEnglish{"File", "Settings\u2026", "Check for Updates\u2026", "Close", "Quit", "Help", "About Morvenet"};
constexpr Labels kGerman{"Datei",  "Einstellungen\u2026", "Nach Updates suchen\u2026", "Schlie\u00dfen",
                         "Beenden", "Hilfe",               "\u00dcber Morvenet"};

bool is_or_starts(std::string_view s, std::string_view code) {
  if (s == code) return true;
  return s.size() > code.size() && s.substr(0, code.size()) == code &&
         (s[code.size()] == '-' || s[code.size()] == '_');
}

}  // namespace

MenuSpec menu_spec(std::string_view language) {
  const Labels& l = language == "en" ? kEnglish : language == "de" ? kGerman : kBilingual;
  return MenuSpec{
      SubmenuSpec{l.file,
                  {ItemSpec{Kind::Item, "app_settings", l.settings, "CmdOrCtrl+,"},
                   ItemSpec{Kind::Item, "app_check_updates", l.check, std::nullopt},
                   ItemSpec{Kind::Separator, "", "", std::nullopt},
                   ItemSpec{Kind::CloseWindow, "", l.close, std::nullopt},
                   ItemSpec{Kind::Item, "app_quit", l.quit, std::nullopt}}},
      SubmenuSpec{l.help, {ItemSpec{Kind::About, "", l.about, std::nullopt}}},
  };
}

std::string_view trim_white_space(std::string_view text) { return base::unicode::trim_white_space(text); }

MenuLanguage normalise_language(std::string_view language) {
  std::string s(trim_white_space(language));
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (is_or_starts(s, "de")) return MenuLanguage::German;
  if (is_or_starts(s, "en")) return MenuLanguage::English;
  return MenuLanguage::Bilingual;
}

void AppMenuState::replace(std::vector<Submenu> submenus) {
  std::lock_guard lock(mu_);
  submenus_ = std::move(submenus);
}

std::optional<std::vector<AppMenuState::Submenu>> AppMenuState::copy() const {
  std::lock_guard lock(mu_);
  return submenus_;
}

base::Status install_app_menu(platform::shell::Shell& shell, AppMenuState& state,
                              const platform::shell::AboutInfo& about) {
  const MenuSpec spec = menu_spec("");
  platform::shell::AppMenu menu;
  std::vector<AppMenuState::Submenu> refs;
  for (std::size_t s = 0; s < spec.size(); ++s) {
    platform::shell::Submenu sub{spec[s].title, {}};
    AppMenuState::Submenu ref{platform::shell::AppMenuRef{s, std::nullopt}, {}};
    for (std::size_t e = 0; e < spec[s].entries.size(); ++e) {
      const ItemSpec& it = spec[s].entries[e];
      const platform::shell::AppMenuRef at{s, e};
      switch (it.kind) {
        case Kind::Item: {
          MenuEntry m = MenuEntry::item(it.id, it.text, true);
          m.accelerator = it.accelerator.value_or("");
          sub.entries.push_back(std::move(m));
          ref.entries.push_back({AppMenuState::EntryKind::plain, at});
          break;
        }
        case Kind::Separator:
          sub.entries.push_back(MenuEntry::separator());
          ref.entries.push_back({AppMenuState::EntryKind::separator, at});
          break;
        case Kind::CloseWindow:
          sub.entries.push_back(MenuEntry::close_window_entry(it.text));
          ref.entries.push_back({AppMenuState::EntryKind::predefined, at});
          break;
        case Kind::About: {
          MenuEntry m = MenuEntry::about_entry(about);
          m.text = it.text;
          sub.entries.push_back(std::move(m));
          ref.entries.push_back({AppMenuState::EntryKind::predefined, at});
          break;
        }
      }
    }
    menu.push_back(std::move(sub));
    refs.push_back(std::move(ref));
  }
  if (auto st = shell.set_app_menu(std::move(menu)); !st) return st;
  state.replace(std::move(refs));
  return {};
}

void set_language(platform::shell::Shell& shell, const AppMenuState& state, std::string_view language) {
  const auto stored = state.copy();
  if (!stored) return;
  const MenuLanguage lang = normalise_language(language);
  const MenuSpec spec =
      menu_spec(lang == MenuLanguage::German ? "de" : lang == MenuLanguage::English ? "en" : "");
  for (std::size_t s = 0; s < stored->size() && s < spec.size(); ++s) {
    const AppMenuState::Submenu& sub = (*stored)[s];
    (void)shell.set_app_menu_text(sub.title, spec[s].title);
    for (std::size_t e = 0; e < sub.entries.size() && e < spec[s].entries.size(); ++e) {
      const AppMenuState::Entry& have = sub.entries[e];
      const ItemSpec& want = spec[s].entries[e];
      const bool plain = have.kind == AppMenuState::EntryKind::plain && want.kind == Kind::Item;
      const bool predefined = have.kind == AppMenuState::EntryKind::predefined &&
                              (want.kind == Kind::CloseWindow || want.kind == Kind::About);
      if (plain || predefined) (void)shell.set_app_menu_text(have.ref, want.text);
    }
  }
}

MenuAction menu_action(std::string_view id) {
  if (id == "app_settings") return MenuAction::open_settings;
  if (id == "app_check_updates") return MenuAction::check_updates;
  if (id == "app_quit") return MenuAction::quit;
  return MenuAction::none;
}

}  // namespace app_menu
