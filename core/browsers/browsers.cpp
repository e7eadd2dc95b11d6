#include "core/browsers/browsers.h"

#include "base/json.h"
#include "base/utf8.h"

#ifndef TARVIK_COMPANION_EXTENSION_ID_1
#define TARVIK_COMPANION_EXTENSION_ID_1 "abcdefghijklmnopabcdefghijklmnop"
#endif
#ifndef TARVIK_COMPANION_EXTENSION_ID_2
#define TARVIK_COMPANION_EXTENSION_ID_2 "ponmlkjihgfedcbaponmlkjihgfedcba"
#endif

namespace browsers {
namespace {

void put_string(std::string& out, std::string_view text) { out += base::dump_compact(base::Json(std::string(text))); }

class ObjectWriter {
 public:
  explicit ObjectWriter(std::string& out) : out_(out) { out_.push_back('{'); }
  ~ObjectWriter() { out_.push_back('}'); }
  void key(std::string_view k) {
    if (!first_) out_.push_back(',');
    first_ = false;
    put_string(out_, k);
    out_.push_back(':');
  }
  void text(std::string_view k, const std::optional<std::string>& v) {
    if (!v) return;
    key(k);
    put_string(out_, *v);
  }
  void flag(std::string_view k, const std::optional<bool>& v) {
    if (!v) return;
    key(k);
    out_ += *v ? "true" : "false";
  }
  void list(std::string_view k, const std::optional<std::vector<std::string>>& v) {
    if (!v) return;
    key(k);
    out_.push_back('[');
    for (std::size_t i = 0; i < v->size(); ++i) {
      if (i > 0) out_.push_back(',');
      put_string(out_, (*v)[i]);
    }
    out_.push_back(']');
  }

 private:
  std::string& out_;
  bool first_ = true;
};

template <typename Row, typename Fn>
void put_rows(std::string& out, const std::vector<Row>& rows, Fn fn) {
  out.push_back('[');
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (i > 0) out.push_back(',');
    out += fn(rows[i]);
  }
  out.push_back(']');
}

}  // namespace

std::vector<std::pair<std::string, fs::path>> chromium_user_data_dirs(const fs::path& roaming, const fs::path& profile) {
  struct Browser {
    const char* name;
    const char* folder;      // below the configuration folder
    const char* flatpak_id;  // ~/.var/app/<id>/config/<folder>
  };
  static constexpr Browser kBrowsers[] = {
      {"chrome", "google-chrome", "com.google.Chrome"},
      {"chromium", "chromium", "org.chromium.Chromium"},
      {"edge", "microsoft-edge", "com.microsoft.Edge"},
      {"brave", "BraveSoftware/Brave-Browser", "com.brave.Browser"},
  };
  std::vector<std::pair<std::string, fs::path>> out;
  for (const auto& b : kBrowsers) {
    out.emplace_back(b.name, roaming / b.folder);
    if (std::string_view(b.name) == "chromium") out.emplace_back(b.name, profile / "snap/chromium/common/chromium");
    out.emplace_back(b.name, profile / ".var/app" / b.flatpak_id / "config" / b.folder);
  }
  return out;
}

std::vector<std::pair<std::string, fs::path>> ide_extension_dirs(const fs::path& profile) {
  return {{"vscode", profile / ".vscode" / "extensions"},
          {"cursor", profile / ".cursor" / "extensions"},
          {"windsurf", profile / ".windsurf" / "extensions"}};
}

BrowserRoots browser_roots(const fs::path& local, const fs::path& roaming, const fs::path& profile) {
  BrowserRoots r;
  r.chromium = chromium_user_data_dirs(roaming, profile);
  // Firefox keeps ~/.mozilla/firefox where it exists; a fresh home gets the XDG place
  // below the configuration folder (also inside the flatpak's own home).
  r.firefox = {profile / ".mozilla/firefox",
               roaming / "mozilla/firefox",
               profile / "snap/firefox/common/.mozilla/firefox",
               profile / ".var/app/org.mozilla.firefox/.mozilla/firefox",
               profile / ".var/app/org.mozilla.firefox/config/mozilla/firefox"};
  r.ide = ide_extension_dirs(profile);
  r.jetbrains_config = roaming / "JetBrains";
  r.jetbrains_plugins = local / "JetBrains";
  r.zed_extensions = local / "zed/extensions/installed";
  return r;
}

BrowserRoots windows_browser_roots(const fs::path& local, const fs::path& roaming, const fs::path& profile) {
  BrowserRoots r;
  r.chromium = {{"chrome", local / "Google" / "Chrome" / "User Data"},
                {"edge", local / "Microsoft" / "Edge" / "User Data"},
                {"brave", local / "BraveSoftware" / "Brave-Browser" / "User Data"}};
  r.firefox = {roaming / "Mozilla" / "Firefox"};
  r.ide = ide_extension_dirs(profile);
  r.jetbrains_config = roaming / "JetBrains";
  r.jetbrains_plugins = roaming / "JetBrains";
  return r;
}

const std::vector<std::string>& companion_extension_ids() {
  static const std::vector<std::string> ids = {TARVIK_COMPANION_EXTENSION_ID_1, TARVIK_COMPANION_EXTENSION_ID_2};
  return ids;
}

bool is_chromium_extension_id(std::string_view id) {
  if (id.size() != 32) return false;
  for (char c : id)
    if (c < 'a' || c > 'p') return false;
  return true;
}

bool is_safe_locale(std::string_view locale) {
  if (locale.empty() || locale.size() > 35) return false;
  for (char c : locale) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

std::string cut_name(std::string_view text) {
  std::size_t pos = 0;
  for (std::size_t n = 0; n < kMaxNameChars && pos < text.size(); ++n) base::utf8::decode(text, pos);
  return std::string(text.substr(0, pos));
}

std::string profile_row_json(const BrowserProfileRow& row) {
  std::string out;
  {
    ObjectWriter w(out);
    w.text("browser", row.browser);
    w.text("profile_dir", row.profile_dir);
    w.text("profile_name", row.profile_name);
    w.text("signed_in_account_hash", row.signed_in_account_hash);
    w.flag("incognito_covered", row.incognito_covered);
  }
  return out;
}

std::string extension_row_json(const BrowserExtensionRow& row) {
  std::string out;
  {
    ObjectWriter w(out);
    w.text("browser", row.browser);
    w.text("profile_dir", row.profile_dir);
    w.text("extension_id", row.extension_id);
    w.text("name", row.name);
    w.text("version", row.version);
    w.list("permissions", row.permissions);
    w.list("host_permissions", row.host_permissions);
    w.text("install_type", row.install_type);
    w.flag("enabled", row.enabled);
    w.flag("ai_related", row.ai_related);
  }
  return out;
}

std::string ide_row_json(const IdeExtensionRow& row) {
  std::string out;
  {
    ObjectWriter w(out);
    w.text("ide", row.ide);
    w.text("extension_id", row.extension_id);
    w.text("version", row.version);
    w.flag("enabled", row.enabled);
  }
  return out;
}

std::string inventory_json(const ExtensionInventory& inventory) {
  std::string out = "{\"browser_profiles\":";
  put_rows(out, inventory.browser_profiles, profile_row_json);
  out += ",\"browser_extensions\":";
  put_rows(out, inventory.browser_extensions, extension_row_json);
  out += ",\"ide_extensions\":";
  put_rows(out, inventory.ide_extensions, ide_row_json);
  out.push_back('}');
  return out;
}

}  // namespace browsers
