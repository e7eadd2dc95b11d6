#include "core/browsers/firefox.h"

#include "base/json.h"
#include "core/browsers/ai_related.h"
#include "core/browsers/chromium.h"
#include "core/identity/identity.h"

namespace browsers {
namespace {

using base::Json;

std::optional<std::string> install_type_of(const Json* location) {
  if (location == nullptr || !location->is_string()) return std::nullopt;
  const auto& l = location->get_ref<const std::string&>();
  if (l == "app-profile") return "normal";
  if (l == "app-temporary") return "development";
  if (l == "app-global" || l == "app-system-user" || l == "app-system-share" || l == "app-system-local") return "admin";
  return std::nullopt;
}

}  // namespace

std::vector<FirefoxProfileEntry> parse_profiles_ini(std::string_view text) {
  std::vector<FirefoxProfileEntry> out;
  std::optional<std::string> path;
  std::optional<std::string> name;
  auto finish = [&] {
    if (path) out.push_back({*path, name});
    path.reset();
    name.reset();
  };
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = identity::trim_unicode_space(line);
    if (line.starts_with("[")) finish();
    else if (line.starts_with("Path=")) path = std::string(line.substr(5));
    else if (line.starts_with("Name=")) name = cut_name(line.substr(5));
    start = end + 1;
  }
  finish();
  return out;
}

bool is_relative_profile_path(std::string_view path) {
  if (path.size() >= 2 && ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')) && path[1] == ':')
    return false;
  if (path.starts_with("/") || path.starts_with("\\")) return false;
  return path.find("..") == std::string_view::npos;
}

std::optional<std::string> profile_display_name(std::string_view name) {
  const std::string_view t = identity::trim_unicode_space(name);
  if (t.empty() || t.find('@') != std::string_view::npos) return std::nullopt;
  return cut_name(t);
}

std::optional<std::string> read_firefox_account(std::string_view text, std::string_view salt) {
  auto doc = base::parse_strict(text);
  if (!doc) return std::nullopt;
  const Json* data = base::find_member(*doc, "accountData");
  if (data == nullptr) return std::nullopt;
  for (std::string_view key : {"uid", "email"}) {
    const Json* v = base::find_member(*data, key);
    if (v == nullptr) continue;
    if (!v->is_string() || v->get_ref<const std::string&>().empty()) return std::nullopt;
    return identity::account_key(salt, kBrowserAccountNamespace, v->get_ref<const std::string&>());
  }
  return std::nullopt;
}

std::vector<BrowserExtensionRow> read_firefox_extensions(std::string_view text, std::string_view profile_dir) {
  std::vector<BrowserExtensionRow> out;
  auto doc = base::parse_strict(text);
  if (!doc) return out;
  const Json* addons = base::find_member(*doc, "addons");
  if (addons == nullptr || !addons->is_array()) return out;
  for (const Json& a : *addons) {
    const std::string* type = base::find_string(a, "type");
    if (type == nullptr || *type != "extension") continue;
    auto install = install_type_of(base::find_member(a, "location"));
    if (!install) continue;
    const std::string* id = base::find_string(a, "id");
    if (id == nullptr) continue;
    BrowserExtensionRow row;
    row.browser = "firefox";
    row.profile_dir = cut_name(profile_dir);
    row.extension_id = cut_name(*id);
    const Json* locale = base::find_member(a, "defaultLocale");
    const std::string* name = locale != nullptr ? base::find_string(*locale, "name") : nullptr;
    row.name = name != nullptr ? cut_name(*name) : row.extension_id;
    if (const std::string* version = base::find_string(a, "version")) row.version = cut_name(*version);
    const Json* perms = base::find_member(a, "userPermissions");
    std::vector<std::string> p = perms != nullptr ? string_list(base::find_member(*perms, "permissions")) : std::vector<std::string>{};
    std::vector<std::string> o = perms != nullptr ? string_list(base::find_member(*perms, "origins")) : std::vector<std::string>{};
    if (!p.empty()) row.permissions = p;
    if (!o.empty()) row.host_permissions = o;
    row.install_type = *install;
    const Json* active = base::find_member(a, "active");
    const Json* disabled = base::find_member(a, "userDisabled");
    row.enabled = active != nullptr && active->is_boolean() && active->get<bool>() &&
                  !(disabled != nullptr && disabled->is_boolean() && disabled->get<bool>());
    row.ai_related = is_ai_related(row.name, o);
    out.push_back(std::move(row));
  }
  return out;
}

}  // namespace browsers
