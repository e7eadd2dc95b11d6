#include "app/observe/installed/ext_inventory.h"

#include <sys/stat.h>

#include <set>
#include <system_error>

#include "base/unicode.h"
#include "base/utf8.h"
#include "core/browsers/chromium.h"
#include "core/browsers/firefox.h"
#include "core/browsers/ide.h"
#include "core/identity/identity.h"
#include "core/inventory/readers.h"
#include "platform/known_folders.h"
#include "platform/read_file.h"

namespace ext_inventory {
namespace {

using browsers::BrowserExtensionRow;
using browsers::ExtensionInventory;
using browsers::IdeExtensionRow;

bool is_real_dir(const fs::path& p) {
  std::error_code ec;
  return fs::symlink_status(p, ec).type() == fs::file_type::directory;
}

// The sub-folders (not links to folders) of `folder`, sorted.
std::vector<fs::path> sub_folders(const fs::path& folder) {
  std::vector<fs::path> out;
  if (!is_real_dir(folder)) return out;
  for (auto& p : sorted_entries(folder))
    if (is_real_dir(p)) out.push_back(std::move(p));
  return out;
}

std::string name_of(const fs::path& p) { return inventory::last_component_text(p); }

// The newest version folder of an extension: the sub-folder of Extensions/<id> whose name
// sorts last.
std::optional<fs::path> newest_version_folder(const fs::path& profile, const std::string& id) {
  auto versions = sub_folders(profile / "Extensions" / id);
  if (versions.empty()) return std::nullopt;
  return versions.back();
}

struct FolderManifest {
  browsers::ExtensionManifest manifest;
  std::optional<std::string> messages;
};

std::optional<FolderManifest> read_folder_manifest(const fs::path& folder) {
  auto text = read_profile_file(folder / "manifest.json");
  if (!text) return std::nullopt;
  auto manifest = browsers::read_extension_manifest(*text);
  if (!manifest) return std::nullopt;
  FolderManifest out{std::move(*manifest), std::nullopt};
  if (browsers::is_message_name(out.manifest.name) && browsers::is_safe_locale(out.manifest.locale))
    out.messages = read_profile_file(folder / "_locales" / out.manifest.locale / "messages.json");
  return out;
}

void name_step(const fs::path& profile, const browsers::ChromiumExtensionSetting& setting, BrowserExtensionRow& row) {
  if (!browsers::is_chromium_extension_id(setting.id)) return;
  if (setting.manifest_missing) {
    std::optional<fs::path> folder;
    if (setting.path && fs::path(*setting.path).is_absolute()) folder = fs::path(*setting.path);
    else folder = newest_version_folder(profile, setting.id);
    if (!folder || !is_real_dir(*folder)) return;
    if (auto m = read_folder_manifest(*folder)) browsers::apply_folder_manifest(row, m->manifest, m->messages);
    return;
  }
  if (row.name != row.extension_id) return;
  const auto folder = newest_version_folder(profile, setting.id);
  if (!folder) return;
  if (auto m = read_folder_manifest(*folder)) browsers::resolve_localized_name(row, m->manifest, m->messages);
}

void scan_chromium(const std::string& browser, const fs::path& user_data, std::string_view salt,
                   const std::vector<std::string>& companion_ids, ExtensionInventory& out) {
  std::size_t handled = 0;
  for (const auto& entry : sorted_entries(user_data)) {
    if (!is_chromium_profile_dir(entry)) continue;
    if (handled++ >= browsers::kMaxProfilesPerBrowser) break;
    if (!is_real_dir(entry)) continue;
    const auto prefs = read_profile_file(entry / "Preferences");
    if (!prefs) continue;
    const auto secure = read_profile_file(entry / "Secure Preferences");
    const auto info = browsers::read_chromium_profile(*prefs, secure, salt);
    if (!info) continue;
    auto [profile, rows] = browsers::profile_row(browser, name_of(entry), *info, companion_ids);
    for (std::size_t i = 0; i < rows.size(); ++i) name_step(entry, info->settings[i], rows[i]);
    out.browser_profiles.push_back(std::move(profile));
    for (auto& r : rows) out.browser_extensions.push_back(std::move(r));
  }
}

// The profile folders already read, by device and inode.
using SeenFolders = std::set<std::pair<dev_t, ino_t>>;

bool first_visit(const fs::path& folder, SeenFolders& seen) {
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) return false;
  return seen.emplace(st.st_dev, st.st_ino).second;
}

void scan_firefox(const fs::path& root, std::string_view salt, SeenFolders& seen, ExtensionInventory& out) {
  const auto ini = read_profile_file(root / "profiles.ini");
  if (!ini) return;
  auto entries = browsers::parse_profiles_ini(*ini);
  if (entries.size() > browsers::kMaxProfilesPerBrowser) entries.resize(browsers::kMaxProfilesPerBrowser);
  for (const auto& e : entries) {
    if (!browsers::is_relative_profile_path(e.path)) continue;
    const fs::path folder = root / e.path;
    if (!is_real_dir(folder) || !first_visit(folder, seen)) continue;
    const std::string dir = name_of(folder);
    browsers::BrowserProfileRow row;
    row.browser = "firefox";
    row.profile_dir = dir;
    if (e.name) row.profile_name = browsers::profile_display_name(*e.name);
    if (auto account = read_profile_file(folder / "signedInUser.json"))
      row.signed_in_account_hash = browsers::read_firefox_account(*account, salt);
    out.browser_profiles.push_back(std::move(row));
    if (auto ext = read_profile_file(folder / "extensions.json"))
      for (auto& r : browsers::read_firefox_extensions(*ext, dir)) out.browser_extensions.push_back(std::move(r));
  }
}

void scan_vscode_family(const std::string& ide, const fs::path& folder, ExtensionInventory& out) {
  const auto obsolete = read_profile_file(folder / ".obsolete");
  if (auto ext = read_profile_file(folder / "extensions.json")) {
    auto rows = browsers::read_ide_extensions_json(ide, *ext, obsolete);
    if (!rows.empty()) {
      for (auto& r : rows) out.ide_extensions.push_back(std::move(r));
      return;
    }
  }
  const auto skipped = browsers::obsolete_keys(obsolete);
  for (const auto& sub : sub_folders(folder)) {
    const std::string name = name_of(sub);
    std::string lower = name;
    for (char& c : lower)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (skipped.contains(lower)) continue;
    auto parsed = browsers::parse_ide_extension_folder_name(name);
    if (!parsed) continue;
    out.ide_extensions.push_back(IdeExtensionRow{ide, parsed->first, parsed->second, true});
  }
}

void scan_jetbrains(const browsers::BrowserRoots& roots, ExtensionInventory& out) {
  std::set<std::string> products;
  for (const auto& root : {roots.jetbrains_config, roots.jetbrains_plugins}) {
    if (!root) continue;
    for (const auto& p : sub_folders(*root)) products.insert(name_of(p));
  }
  for (const auto& product : products) {
    std::set<std::string> disabled;
    if (roots.jetbrains_config) {
      if (auto text = read_profile_file(*roots.jetbrains_config / product / "disabled_plugins.txt"))
        disabled = browsers::disabled_plugin_ids(*text);
    }
    // Plugins live in the data folder of the product; an older layout keeps them in
    // plugins/ of its configuration folder.
    std::vector<fs::path> folders;
    if (roots.jetbrains_plugins && roots.jetbrains_plugins != roots.jetbrains_config)
      folders.push_back(*roots.jetbrains_plugins / product);
    if (roots.jetbrains_config) folders.push_back(*roots.jetbrains_config / product / "plugins");
    std::set<std::string> seen;
    for (const auto& folder : folders) {
      for (const auto& plugin : sub_folders(folder)) {
        const std::string name = name_of(plugin);
        if (!seen.insert(name).second) continue;
        out.ide_extensions.push_back(IdeExtensionRow{"jetbrains", browsers::cut_name(name), std::nullopt,
                                                     !disabled.contains(name)});
      }
    }
  }
}

void scan_zed(const fs::path& root, ExtensionInventory& out) {
  for (const auto& ext : sub_folders(root)) {
    IdeExtensionRow row{"zed", browsers::cut_name(name_of(ext)), std::nullopt, true};
    if (auto text = read_profile_file(ext / "extension.toml")) {
      if (auto parsed = browsers::read_zed_extension_toml(*text)) {
        row.extension_id = parsed->first;
        row.version = parsed->second;
      }
    }
    out.ide_extensions.push_back(std::move(row));
  }
}

}  // namespace

std::optional<std::string> read_profile_file(const fs::path& path) {
  auto bytes = platform::read_file_bounded(path, browsers::kMaxFileBytes, platform::Follow::no_links,
                                           platform::Require::regular_file);
  if (!bytes || !base::utf8::valid(*bytes)) return std::nullopt;
  return bytes;
}

std::vector<fs::path> sorted_entries(const fs::path& folder) { return inventory::list_dir_sorted(folder); }

bool is_chromium_profile_dir(const fs::path& path) {
  const std::string name = path.filename().string();
  return name == "Default" || (name.size() >= 8 && name.starts_with("Profile "));
}

std::string normalise_windows_path(std::string_view path) {
  std::string_view t = identity::trim_unicode_space(path);
  while (t.starts_with("\\\\?\\")) t.remove_prefix(4);
  std::string s(t);
  for (char& c : s)
    if (c == '/') c = '\\';
  return base::unicode::to_lower(s);
}

ExtensionInventory scan_profiles(const browsers::BrowserRoots& roots, std::string_view salt,
                                 const std::vector<std::string>& companion_ids) {
  ExtensionInventory out;
  for (const auto& [browser, folder] : roots.chromium) scan_chromium(browser, folder, salt, companion_ids, out);
  SeenFolders firefox_seen;
  for (const auto& folder : roots.firefox) scan_firefox(folder, salt, firefox_seen, out);
  for (const auto& [ide, folder] : roots.ide) scan_vscode_family(ide, folder, out);
  scan_jetbrains(roots, out);
  if (roots.zed_extensions) scan_zed(*roots.zed_extensions, out);
  return out;
}

ExtensionInventory collect(std::string_view salt) {
  using platform::windows::util::KnownFolder;
  using platform::windows::util::known_folder_path;
  const auto local = known_folder_path(KnownFolder::local_app_data);
  const auto roaming = known_folder_path(KnownFolder::roaming_app_data);
  const auto profile = known_folder_path(KnownFolder::profile);
  if (!local || !roaming || !profile) return {};
  return scan_profiles(browsers::browser_roots(*local, *roaming, *profile), salt);
}

}  // namespace ext_inventory
