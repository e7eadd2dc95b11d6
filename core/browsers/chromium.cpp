#include "core/browsers/chromium.h"

#include <algorithm>
#include <limits>

#include "core/browsers/ai_related.h"
#include "core/browsers/firefox.h"
#include "core/identity/identity.h"
#include "base/unicode.h"

namespace browsers {
namespace {

using base::Json;

const Json* pointer(const Json& doc, std::initializer_list<std::string_view> steps) {
  const Json* v = &doc;
  for (auto s : steps) {
    v = base::find_member(*v, s);
    if (v == nullptr) return nullptr;
  }
  return v;
}

// The host permissions of a permissions and host-permissions pair: the host list with
// every permission that is a URL pattern, sorted and without duplicates.
std::vector<std::string> with_url_permissions(std::vector<std::string> hosts, const std::vector<std::string>& perms) {
  for (const auto& p : perms)
    if (p.find("://") != std::string::npos || p == "<all_urls>") hosts.push_back(p);
  std::sort(hosts.begin(), hosts.end());
  hosts.erase(std::unique(hosts.begin(), hosts.end()), hosts.end());
  return hosts;
}

bool is_enabled(const Json& s) {
  if (const Json* r = base::find_member(s, "disable_reasons")) {
    if (r->is_array() && !r->empty()) return false;
    if (base::is_integer(*r) && !(r->is_number_unsigned() ? r->get<std::uint64_t>() == 0 : r->get<std::int64_t>() == 0))
      return false;
  }
  if (const Json* st = base::find_member(s, "state"); st != nullptr && base::is_integer(*st)) {
    const bool one = st->is_number_unsigned() ? st->get<std::uint64_t>() == 1 : st->get<std::int64_t>() == 1;
    if (!one) return false;
  }
  return true;
}

std::optional<ChromiumExtensionSetting> read_setting(const std::string& id, const Json& s) {
  auto install = chromium_install_type(base::find_member(s, "location"), base::find_member(s, "from_webstore"));
  if (!install) return std::nullopt;
  ChromiumExtensionSetting out;
  out.id = id;
  out.install_type = *install;
  out.enabled = is_enabled(s);
  if (const Json* inc = base::find_member(s, "incognito"); inc != nullptr && inc->is_boolean()) out.incognito = inc->get<bool>();
  const Json* manifest = base::find_member(s, "manifest");
  if (manifest != nullptr && manifest->is_object()) {
    if (const std::string* name = base::find_string(*manifest, "name"); name != nullptr && !name->starts_with("__MSG_"))
      out.name = cut_name(*name);
    if (const std::string* version = base::find_string(*manifest, "version")) out.version = cut_name(*version);
    out.permissions = string_list(base::find_member(*manifest, "permissions"));
    out.host_permissions = with_url_permissions(string_list(base::find_member(*manifest, "host_permissions")), out.permissions);
  } else {
    // Builds that keep no manifest in the profile (an unpacked extension loaded from the
    // command line) have the granted permissions instead.
    out.manifest_missing = true;
    if (const std::string* path = base::find_string(s, "path")) out.path = *path;
    if (const Json* active = base::find_member(s, "active_permissions"); active != nullptr && active->is_object()) {
      out.permissions = string_list(base::find_member(*active, "api"));
      out.host_permissions = with_url_permissions(string_list(base::find_member(*active, "explicit_host")), out.permissions);
    }
  }
  return out;
}

}  // namespace

bool is_message_name(std::string_view name) {
  return name.size() > 7 && name.starts_with("__MSG_") && name.ends_with("__");
}

std::vector<std::string> string_list(const Json* value) {
  std::vector<std::string> out;
  if (value == nullptr || !value->is_array()) return out;
  for (const Json& e : *value)
    if (e.is_string()) out.push_back(e.get<std::string>());
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  if (out.size() > kMaxListEntries) out.resize(kMaxListEntries);
  return out;
}

std::optional<std::string> chromium_install_type(const Json* location, const Json* from_webstore) {
  std::int64_t loc = 1;
  if (location != nullptr && base::is_integer(*location)) {
    if (location->is_number_unsigned()) {
      const auto u = location->get<std::uint64_t>();
      loc = u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ? 1 : static_cast<std::int64_t>(u);
    } else {
      loc = location->get<std::int64_t>();
    }
  }
  switch (loc) {
    case 1:
      return from_webstore != nullptr && from_webstore->is_boolean() && from_webstore->get<bool>() ? "normal" : "sideload";
    case 2:
    case 3:
    case 6:
    case 9:
      return "sideload";
    case 4:
    case 8:
      return "development";
    case 5:
      return std::nullopt;
    case 7:
    case 10:
      return "admin";
    default:
      return "normal";
  }
}

std::optional<ChromiumProfileInfo> read_chromium_profile(std::string_view preferences, std::string_view salt) {
  return read_chromium_profile(preferences, std::nullopt, salt);
}

std::optional<ChromiumProfileInfo> read_chromium_profile(std::string_view preferences,
                                                         const std::optional<std::string>& secure_preferences,
                                                         std::string_view salt) {
  auto doc = base::parse_strict(preferences);
  if (!doc) return std::nullopt;
  ChromiumProfileInfo info;
  if (const Json* name = pointer(*doc, {"profile", "name"}); name != nullptr && name->is_string() &&
                                                             !name->get_ref<const std::string&>().empty())
    info.profile_name = cut_name(name->get_ref<const std::string&>());
  if (const Json* accounts = base::find_member(*doc, "account_info");
      accounts != nullptr && accounts->is_array() && !accounts->empty()) {
    const Json& first = (*accounts)[0];
    for (std::string_view key : {"gaia", "account_id", "email"}) {
      const Json* v = base::find_member(first, key);
      if (v == nullptr) continue;
      if (v->is_string() && !v->get_ref<const std::string&>().empty())
        info.account_key = identity::account_key(salt, kBrowserAccountNamespace, v->get_ref<const std::string&>());
      break;
    }
  }
  // The settings of both files, by id; an id in both takes the members of both.
  Json merged = Json::object();
  auto add_settings = [&merged](const Json& d) {
    const Json* settings = pointer(d, {"extensions", "settings"});
    if (settings == nullptr || !settings->is_object()) return;
    for (const auto& [id, s] : settings->items()) {
      if (!s.is_object()) continue;
      Json& slot = merged[id];
      if (!slot.is_object()) slot = Json::object();
      for (const auto& [k, v] : s.items()) slot[k] = v;
    }
  };
  if (secure_preferences) {
    if (auto secure = base::parse_strict(*secure_preferences)) add_settings(*secure);
  }
  add_settings(*doc);
  for (const auto& [id, s] : merged.items()) {
    if (id.size() < 8) continue;
    if (auto setting = read_setting(id, s)) info.settings.push_back(std::move(*setting));
  }
  return info;
}

BrowserExtensionRow extension_row_from_setting(std::string_view browser, std::string_view profile_dir,
                                               const ChromiumExtensionSetting& setting) {
  BrowserExtensionRow row;
  row.browser = std::string(browser);
  row.profile_dir = cut_name(profile_dir);
  row.extension_id = setting.id;
  row.name = setting.name.value_or(setting.id);
  row.version = setting.version;
  if (!setting.permissions.empty()) row.permissions = setting.permissions;
  if (!setting.host_permissions.empty()) row.host_permissions = setting.host_permissions;
  row.install_type = setting.install_type;
  row.enabled = setting.enabled;
  row.ai_related = is_ai_related(setting.name.value_or(""), setting.host_permissions);
  return row;
}

std::pair<BrowserProfileRow, std::vector<BrowserExtensionRow>> chromium_profile_rows(
    std::string_view browser, std::string_view profile_dir, const ChromiumProfileInfo& info,
    const std::vector<std::string>& companion_ids) {
  BrowserProfileRow profile;
  profile.browser = std::string(browser);
  profile.profile_dir = cut_name(profile_dir);
  if (info.profile_name) profile.profile_name = profile_display_name(*info.profile_name);
  profile.signed_in_account_hash = info.account_key;
  std::vector<BrowserExtensionRow> rows;
  for (const auto& s : info.settings) {
    if (!profile.incognito_covered && std::find(companion_ids.begin(), companion_ids.end(), s.id) != companion_ids.end())
      profile.incognito_covered = s.incognito;
    rows.push_back(extension_row_from_setting(browser, profile_dir, s));
  }
  return {std::move(profile), std::move(rows)};
}

std::optional<std::string> localized_manifest_text(std::string_view name, std::string_view messages_text) {
  if (!is_message_name(name)) return std::nullopt;
  const std::string key = base::ascii::lower(name.substr(6, name.size() - 8));
  auto doc = base::parse_strict(messages_text);
  if (!doc || !doc->is_object()) return std::nullopt;
  for (const auto& [k, v] : doc->items()) {
    if (base::ascii::lower(k) != key) continue;
    const std::string* message = base::find_string(v, "message");
    if (message == nullptr) return std::nullopt;
    return cut_name(*message);
  }
  return std::nullopt;
}

std::optional<ExtensionManifest> read_extension_manifest(std::string_view text) {
  auto doc = base::parse_strict(text);
  if (!doc || !doc->is_object()) return std::nullopt;
  const std::string* name = base::find_string(*doc, "name");
  if (name == nullptr) return std::nullopt;
  ExtensionManifest m;
  m.name = *name;
  if (const std::string* locale = base::find_string(*doc, "default_locale")) m.locale = *locale;
  if (const std::string* version = base::find_string(*doc, "version")) m.version = cut_name(*version);
  const Json* perms = base::find_member(*doc, "permissions");
  const Json* hosts = base::find_member(*doc, "host_permissions");
  m.has_permissions = perms != nullptr || hosts != nullptr;
  m.permissions = string_list(perms);
  m.host_permissions = with_url_permissions(string_list(hosts), m.permissions);
  return m;
}

void resolve_localized_name(BrowserExtensionRow& row, const ExtensionManifest& manifest,
                            const std::optional<std::string>& messages_text) {
  if (!messages_text) return;
  auto name = localized_manifest_text(manifest.name, *messages_text);
  if (!name) return;
  row.name = std::move(*name);
  row.ai_related = is_ai_related(row.name, row.host_permissions.value_or(std::vector<std::string>{}));
}

void apply_folder_manifest(BrowserExtensionRow& row, const ExtensionManifest& manifest,
                           const std::optional<std::string>& messages_text) {
  if (!row.version) row.version = manifest.version;
  if (!row.permissions && !row.host_permissions && manifest.has_permissions) {
    if (!manifest.permissions.empty()) row.permissions = manifest.permissions;
    if (!manifest.host_permissions.empty()) row.host_permissions = manifest.host_permissions;
  }
  if (!is_message_name(manifest.name)) {
    row.name = cut_name(manifest.name);
  } else if (messages_text) {
    if (auto name = localized_manifest_text(manifest.name, *messages_text)) row.name = std::move(*name);
  }
  row.ai_related = is_ai_related(row.name == row.extension_id ? std::string() : row.name,
                                 row.host_permissions.value_or(std::vector<std::string>{}));
}

}  // namespace browsers
