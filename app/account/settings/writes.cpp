#include "app/account/settings/writes.h"

namespace settings {

SettingsView build_view(SettingsState& state, const std::optional<std::string>& host_language,
                        const LocalValues& local) {
  const SettingsBlock empty;
  const SettingsBlock& doc = state.document ? *state.document : empty;
  SettingsView view;
  for (const SettingSpec& spec : spec_table()) {
    const std::string key(spec.key);
    const EffectiveValue e = *effective_value(doc, key);
    ViewEntry entry{e.value, e.locked, false};
    if (auto p = state.pending.find(key); p != state.pending.end()) {
      entry.value = p->second;
      entry.pending = true;
    } else if (!e.locked) {
      if (key == "launch_at_login" && local.launch_at_login) entry.value = *local.launch_at_login;
      if (key == "menu_bar_icon" && local.menu_bar_icon) entry.value = *local.menu_bar_icon;
    }
    view.settings.emplace(key, std::move(entry));
  }
  if (auto p = state.pending.find("locale"); p != state.pending.end()) {
    const base::Json& shown = view.settings["locale"].value;
    const std::string current = shown.is_string() ? shown.get<std::string>() : "en";
    auto [explicit_locale, text] = locale_view_override(p->second, current);
    view.settings["locale"] = ViewEntry{text, false, true};
    view.settings["locale_explicit"] = ViewEntry{explicit_locale, false, true};
  }
  const base::Json& ex = view.settings["locale_explicit"].value;
  const base::Json& loc = view.settings["locale"].value;
  view.language = language_for_view(ex.is_boolean() && ex.get<bool>(),
                                    loc.is_string() ? loc.get_ref<const std::string&>() : std::string_view(),
                                    host_language);
  if (state.document) view.etag = state.document->etag;
  view.last_sync = state.last_sync;
  view.refused = std::move(state.refused);
  state.refused.reset();
  view.fixture = false;
  return view;
}

SettingsView read_view(Store& store, const std::optional<std::string>& host_language, const LocalValues& local) {
  std::lock_guard lock(store.mutex());
  return build_view(store.state(), host_language, local);
}

std::expected<SettingsView, std::string> set_setting(Store& store, const Changes& changes,
                                                     const std::optional<std::string>& host_language,
                                                     const std::function<void()>& push,
                                                     const std::function<LocalValues()>& local) {
  {
    std::lock_guard lock(store.mutex());
    const SettingsBlock* doc = store.state().document ? &*store.state().document : nullptr;
    for (const auto& [key, value] : changes) {
      const WriteCheck check = check_synced_write(doc, key, value);
      if (check != WriteCheck::allowed) return std::unexpected(std::string(code_text(check)));
    }
    for (const auto& [key, value] : changes) insert_pending(store.state().pending, key, value);
  }
  if (push) push();
  const LocalValues values = local ? local() : LocalValues{};
  return read_view(store, host_language, values);
}

std::optional<std::string> check_local_write(Store& store, const std::string& key, const base::Json& value) {
  const std::optional<SettingsBlock> doc = store.current_document();
  const WriteCheck check = check_write(doc ? &*doc : nullptr, key, value);
  if (check == WriteCheck::allowed) return std::nullopt;
  return std::string(code_text(check));
}

}  // namespace settings
