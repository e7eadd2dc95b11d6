// The application menu: File (Settings…, Check for Updates…, a separator, Close, Quit) and
// Help (About Morvenet), bilingual at start and relabelled English-only or German-only when
// the front end tells the agent its display language.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "platform/shell.h"

namespace app_menu {

struct ItemSpec {
  enum class Kind { Item, Separator, CloseWindow, About };
  Kind kind = Kind::Item;
  std::string id;  // Item only
  std::string text;
  std::optional<std::string> accelerator;  // Item only
  bool operator==(const ItemSpec&) const = default;
};

struct SubmenuSpec {
  std::string title;
  std::vector<ItemSpec> entries;
  bool operator==(const SubmenuSpec&) const = default;
};

using MenuSpec = std::vector<SubmenuSpec>;

enum class MenuLanguage { English, German, Bilingual };

// Exactly "en" gives the English labels, exactly "de" the German ones, anything else the
// bilingual ones.
MenuSpec menu_spec(std::string_view language);

// `text` without leading and trailing Unicode White_Space.
std::string_view trim_white_space(std::string_view text);

// Trimmed and ASCII lower-cased: "de" or "de-…"/"de_…" is German, "en" or "en-…"/"en_…"
// English, anything else bilingual.
MenuLanguage normalise_language(std::string_view language);

// The installed menu's references, one list per submenu, in menu order.
class AppMenuState {
 public:
  enum class EntryKind { plain, predefined, separator };
  struct Entry {
    EntryKind kind;
    platform::shell::AppMenuRef ref;
  };
  struct Submenu {
    platform::shell::AppMenuRef title;
    std::vector<Entry> entries;
  };

  void replace(std::vector<Submenu> submenus);
  std::optional<std::vector<Submenu>> copy() const;

 private:
  mutable std::mutex mu_;
  std::optional<std::vector<Submenu>> submenus_;
};

// Builds the bilingual menu, sets it as the application menu and records its references;
// on an error the state is left as it was.
base::Status install_app_menu(platform::shell::Shell& shell, AppMenuState& state,
                              const platform::shell::AboutInfo& about);

// Relabels the installed menu; nothing before it is installed. Errors are dropped one by
// one.
void set_language(platform::shell::Shell& shell, const AppMenuState& state, std::string_view language);

enum class MenuAction { none, open_settings, check_updates, quit };
MenuAction menu_action(std::string_view item_id);

}  // namespace app_menu
