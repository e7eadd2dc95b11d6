#include "core/settings/model.h"

#include "base/embed.h"
#include "base/unicode.h"
#include "base/utf8.h"

TARVIK_EMBEDDED(tarvik_setting_defaults_json)

namespace settings {
namespace {

constexpr SettingSpec boolean(std::string_view key, Scope scope, bool lockable, bool writable) {
  return SettingSpec{key, Kind::boolean, {}, 0, scope, lockable, writable};
}
constexpr SettingSpec enumeration(std::string_view key, std::string_view a, std::string_view b, Scope scope,
                                  bool lockable, bool writable) {
  return SettingSpec{key, Kind::enumeration, {a, b}, 0, scope, lockable, writable};
}
constexpr SettingSpec text(std::string_view key, std::size_t max_chars, Scope scope, bool lockable, bool writable) {
  return SettingSpec{key, Kind::text, {}, max_chars, scope, lockable, writable};
}

constexpr std::array<SettingSpec, kSettingCount> kTable = {
    enumeration("locale", "en", "de", Scope::user, false, true),
    boolean("locale_explicit", Scope::user, false, false),
    boolean("notify_block", Scope::user, true, true),
    boolean("notify_warn", Scope::user, true, true),
    boolean("notify_update", Scope::user, false, true),
    boolean("auto_update", Scope::user, true, true),
    enumeration("open_links_in", "browser", "app", Scope::user, false, true),
    text("full_name", 200, Scope::user, false, false),
    text("avatar_url", 2048, Scope::user, false, false),
    text("display_name", 80, Scope::device, false, true),
    enumeration("ownership", "corporate", "personal", Scope::device, true, true),
    enumeration("update_channel", "stable", "beta", Scope::org, false, false),
    text("collection_level", 32, Scope::org, false, false),
    text("enforcement_mode", 32, Scope::org, false, false),
    boolean("collection_enforced", Scope::org, false, false),
    boolean("private_use_allowed", Scope::org, false, false),
    boolean("launch_at_login", Scope::local, true, false),
    boolean("menu_bar_icon", Scope::local, true, false),
    boolean("telemetry_hooks", Scope::local, true, false),
};

bool valid_text(const SettingSpec& spec, const std::string& s) {
  if (!base::utf8::valid(s)) return false;
  std::size_t chars = 0;
  bool has_content = false;
  for (std::size_t pos = 0; pos < s.size();) {
    const char32_t cp = base::utf8::decode(s, pos);
    if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) return false;
    if (!base::unicode::is_white_space(cp)) has_content = true;
    ++chars;
  }
  return has_content && chars <= spec.max_chars;
}

const Layer* owner_layer(const SettingsBlock& doc, Scope scope) {
  switch (scope) {
    case Scope::org: return &doc.org;
    case Scope::user: return &doc.user;
    case Scope::device: return &doc.device;
    case Scope::local: return nullptr;
  }
  return nullptr;
}

Layer copy_layer(const base::Json& block, std::string_view name) {
  Layer out;
  const base::Json* layer = base::find_member(block, name);
  if (!layer || !layer->is_object()) return out;
  for (const auto& [k, v] : layer->items()) out.emplace(k, v);
  return out;
}

bool layers_equal(const Layer& a, const Layer& b) {
  if (a.size() != b.size()) return false;
  for (auto ia = a.begin(), ib = b.begin(); ia != a.end(); ++ia, ++ib) {
    if (ia->first != ib->first || !base::json_equal(ia->second, ib->second)) return false;
  }
  return true;
}

bool locked_in(const SettingsBlock* document, std::string_view key) {
  return document && document->locks.find(std::string(key)) != document->locks.end();
}

}  // namespace

const std::array<SettingSpec, kSettingCount>& spec_table() { return kTable; }

const SettingSpec* spec_for_key(std::string_view key) {
  for (const SettingSpec& s : kTable) {
    if (s.key == key) return &s;
  }
  return nullptr;
}

base::Json default_value(std::string_view key) {
  // The defaults are declared once, in web/src/settings/setting-defaults.json; the settings
  // window's preview data and the settings road read the same document.
  static const base::Json defaults = [] {
    auto doc = base::parse_strict(tarvik_setting_defaults_json_view());
    const base::Json* d = doc ? base::find_member(*doc, "defaults") : nullptr;
    return d && d->is_object() ? *d : base::Json::object();
  }();
  if (!spec_for_key(key)) return base::Json(nullptr);
  const base::Json* value = base::find_member(defaults, key);
  return value ? *value : base::Json(nullptr);
}

bool validate_value(const SettingSpec& spec, const base::Json& value) {
  switch (spec.kind) {
    case Kind::boolean: return value.is_boolean();
    case Kind::enumeration: {
      if (!value.is_string()) return false;
      const auto& s = value.get_ref<const std::string&>();
      for (std::string_view a : spec.allowed) {
        if (!a.empty() && s == a) return true;
      }
      return false;
    }
    case Kind::text: return value.is_string() && valid_text(spec, value.get_ref<const std::string&>());
  }
  return false;
}

bool SettingsBlock::operator==(const SettingsBlock& o) const {
  return etag == o.etag && layers_equal(org, o.org) && layers_equal(user, o.user) &&
         layers_equal(device, o.device) && layers_equal(locks, o.locks);
}

std::optional<SettingsBlock> parse_settings_block(const base::Json& value) {
  if (!value.is_object()) return std::nullopt;
  const base::Json* version = base::find_member(value, "version");
  if (!version || !version->is_number_integer()) return std::nullopt;
  if (version->is_number_unsigned() ? version->get<std::uint64_t>() != 1 : version->get<std::int64_t>() != 1) {
    return std::nullopt;
  }
  const std::string* etag = base::find_string(value, "etag");
  if (!etag || etag->empty() || etag->size() > 128) return std::nullopt;

  SettingsBlock block;
  block.etag = *etag;
  if (const base::Json* locks = base::find_member(value, "locks"); locks && locks->is_object()) {
    for (const auto& [key, entry] : locks->items()) {
      const SettingSpec* spec = spec_for_key(key);
      if (!spec || !spec->lockable || !entry.is_object()) continue;
      const base::Json* v = base::find_member(entry, "value");
      if (!v || !validate_value(*spec, *v)) continue;
      block.locks.emplace(key, *v);
    }
  }
  block.org = copy_layer(value, "org");
  block.user = copy_layer(value, "user");
  block.device = copy_layer(value, "device");
  return block;
}

std::optional<EffectiveValue> effective_value(const SettingsBlock& document, std::string_view key) {
  const SettingSpec* spec = spec_for_key(key);
  if (!spec) return std::nullopt;
  const std::string k(key);
  if (auto it = document.locks.find(k); it != document.locks.end()) return EffectiveValue{it->second, true};
  if (const Layer* layer = owner_layer(document, spec->scope)) {
    if (auto it = layer->find(k); it != layer->end() && validate_value(*spec, it->second)) {
      return EffectiveValue{it->second, false};
    }
  }
  return EffectiveValue{default_value(key), false};
}

std::string_view code_text(WriteCheck check) {
  switch (check) {
    case WriteCheck::allowed: return "";
    case WriteCheck::unknown_key: return "unknown_key";
    case WriteCheck::not_writable: return "not_writable";
    case WriteCheck::invalid_value: return "invalid_value";
    case WriteCheck::locked_by_org: return "locked_by_org";
  }
  return "";
}

WriteCheck check_write(const SettingsBlock* document, std::string_view key, const base::Json& value) {
  const SettingSpec* spec = spec_for_key(key);
  if (!spec) return WriteCheck::unknown_key;
  if (spec->scope != Scope::local) return WriteCheck::not_writable;
  if (!validate_value(*spec, value)) return WriteCheck::invalid_value;
  if (locked_in(document, key)) return WriteCheck::locked_by_org;
  return WriteCheck::allowed;
}

WriteCheck check_synced_write(const SettingsBlock* document, std::string_view key, const base::Json& value) {
  const SettingSpec* spec = spec_for_key(key);
  if (!spec) return WriteCheck::unknown_key;
  if (!spec->writable || (spec->scope != Scope::user && spec->scope != Scope::device)) return WriteCheck::not_writable;
  const bool system_locale = key == "locale" && value.is_string() && value.get_ref<const std::string&>() == "system";
  if (!system_locale && !validate_value(*spec, value)) return WriteCheck::invalid_value;
  if (locked_in(document, key)) return WriteCheck::locked_by_org;
  return WriteCheck::allowed;
}

void insert_pending(Pending& pending, const std::string& key, const base::Json& value) { pending[key] = value; }

std::vector<std::string> pending_keys(const Pending& pending) {
  std::vector<std::string> keys;
  keys.reserve(pending.size());
  for (const auto& [k, v] : pending) keys.push_back(k);
  return keys;
}

void drop_pending(Pending& pending, std::string_view key) { pending.erase(std::string(key)); }

std::vector<Refusal> reconcile_pending(Pending& pending, const SettingsBlock& block) {
  std::vector<Refusal> refusals;
  for (auto it = pending.begin(); it != pending.end();) {
    const std::string& key = it->first;
    const base::Json& value = it->second;
    bool drop = false;
    if (check_synced_write(&block, key, value) == WriteCheck::locked_by_org) {
      refusals.push_back(Refusal{key, "locked_by_org"});
      drop = true;
    } else if (key != "locale") {
      auto e = effective_value(block, key);
      drop = e && base::json_equal(e->value, value);
    } else if (value.is_string()) {
      auto ex = effective_value(block, "locale_explicit");
      const bool explicit_locale = ex && ex->value.is_boolean() && ex->value.get<bool>();
      if (value.get_ref<const std::string&>() == "system") {
        drop = !explicit_locale;
      } else {
        auto e = effective_value(block, "locale");
        drop = explicit_locale && e && base::json_equal(e->value, value);
      }
    }
    it = drop ? pending.erase(it) : std::next(it);
  }
  return refusals;
}

base::Json build_patch_body(const Pending& pending, std::string_view time_text, std::string_view device_id) {
  base::Json set = base::Json::object();
  for (const auto& [k, v] : pending) set[k] = v;
  base::Json body = base::Json::object();
  body["client_updated_at"] = std::string(time_text);
  body["device_id"] = std::string(device_id);
  body["set"] = std::move(set);
  return body;
}

std::string cut_chars(std::string_view text, std::size_t max_chars) {
  std::size_t pos = 0;
  for (std::size_t n = 0; n < max_chars && pos < text.size(); ++n) (void)base::utf8::decode(text, pos);
  return std::string(text.substr(0, pos));
}

PatchAnswer parse_patch_answer(long status, const base::Json& body) {
  PatchAnswer a;
  if (status >= 200 && status <= 299) {
    if (const base::Json* s = base::find_member(body, "settings")) a.block = parse_settings_block(*s);
    if (!a.block) a.block = parse_settings_block(body);
    if (a.block) a.kind = PatchAnswer::Kind::applied;
    return a;
  }
  if (status == 403 || status == 409 || status == 422) {
    a.kind = PatchAnswer::Kind::refused;
    if (const std::string* error = base::find_string(body, "error")) {
      a.code = cut_chars(*error, 64);
    } else {
      a.code = status == 409 ? "locked_by_org" : "invalid_value";
    }
    if (const std::string* key = base::find_string(body, "key")) a.key = *key;
  }
  return a;
}

std::optional<std::vector<std::pair<std::string, base::Json>>> locale_value(std::string_view choice) {
  if (choice != "system" && choice != "en" && choice != "de") return std::nullopt;
  return std::vector<std::pair<std::string, base::Json>>{{"locale", base::Json(std::string(choice))}};
}

std::pair<bool, std::string> locale_view_override(const base::Json& pending, const std::string& current) {
  if (pending.is_string()) {
    const auto& s = pending.get_ref<const std::string&>();
    if (s == "en" || s == "de") return {true, s};
  }
  return {false, current};
}

std::string language_for_view(bool explicit_locale, std::string_view locale,
                              const std::optional<std::string>& host_language) {
  if (explicit_locale) return locale == "de" ? "de" : "en";
  if (!host_language || host_language->size() < 2) return "en";
  auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
  return lower((*host_language)[0]) == 'd' && lower((*host_language)[1]) == 'e' ? "de" : "en";
}

}  // namespace settings
