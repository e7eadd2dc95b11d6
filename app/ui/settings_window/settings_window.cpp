#include "app/ui/settings_window/settings_window.h"

#include <algorithm>
#include <cmath>

#include "app/account/settings/writes.h"
#include "app/ui/app_menu/app_menu.h"
#include "base/utf8.h"
#include "core/logging/logging.h"

namespace settings_window {
namespace {

constexpr std::string_view kNames[] = {"general", "status", "account", "privacy", "notifications", "updates",
                                       "advanced"};
constexpr std::string_view kLinkBase = "morvenet://settings";

}  // namespace

std::string_view section_name(SettingsSection section) { return kNames[static_cast<std::size_t>(section)]; }

std::optional<SettingsSection> section_from_name(std::string_view name) {
  for (std::size_t i = 0; i < std::size(kNames); ++i)
    if (kNames[i] == name) return static_cast<SettingsSection>(i);
  return std::nullopt;
}

std::string page_address(std::optional<SettingsSection> section) {
  std::string url = "index.html?window=settings";
  if (section) url += "&section=" + std::string(section_name(*section));
  return url + "&os=windows";
}

platform::shell::WindowSpec window_spec(std::optional<SettingsSection> section) {
  platform::shell::WindowSpec spec;
  spec.label = std::string(kLabel);
  spec.url = page_address(section);
  spec.title = "Settings";
  spec.width = 980;
  spec.height = 700;
  spec.min_width = kMinWidth;
  spec.min_height = kMinHeight;
  spec.resizable = true;
  spec.centered = true;
  spec.decorated = true;
  spec.visible = true;
  spec.focused = true;
  spec.hide_on_close = false;
  return spec;
}

std::optional<std::optional<SettingsSection>> deep_link_target(std::string_view url) {
  // The scheme of a serialised URL is lower case; a sender's capitals are folded here too.
  std::string text(url);
  for (std::size_t i = 0; i < text.size() && text[i] != ':'; ++i)
    if (text[i] >= 'A' && text[i] <= 'Z') text[i] = static_cast<char>(text[i] - 'A' + 'a');
  const std::string_view t = text;
  if (t.substr(0, kLinkBase.size()) != kLinkBase) return std::nullopt;
  std::string_view rest = t.substr(kLinkBase.size());
  if (rest.empty() || rest == "/") return std::optional<SettingsSection>{};
  if (rest[0] != '/') return std::nullopt;
  rest.remove_prefix(1);
  while (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
  const auto section = section_from_name(rest);
  if (!section) return std::nullopt;
  return std::optional<SettingsSection>{section};
}

base::Result<std::string> checked_title(std::string_view title) {
  const std::string_view t = app_menu::trim_white_space(title);
  if (t.empty() || !base::utf8::valid(t)) return base::fail("invalid title");
  std::size_t count = 0;
  std::size_t pos = 0;
  while (pos < t.size()) {
    const char32_t cp = base::utf8::decode(t, pos);
    if (cp <= 0x1f || (cp >= 0x7f && cp <= 0x9f)) return base::fail("invalid title");
    if (++count > 40) return base::fail("invalid title");
  }
  return std::string(t);
}

std::optional<LogicalSize> min_size_target(platform::shell::PhysicalSize size, double scale) {
  double w = static_cast<double>(size.width) / scale;
  double h = static_cast<double>(size.height) / scale;
  // A size that cannot be worked out (no scale) is taken as below the minimum.
  const bool unknown = !std::isfinite(w) || !std::isfinite(h);
  if (!std::isfinite(w)) w = kMinWidth;
  if (!std::isfinite(h)) h = kMinHeight;
  const LogicalSize target{std::max(w, kMinWidth), std::max(h, kMinHeight)};
  if (unknown || std::abs(target.width - w) > 0.5 || std::abs(target.height - h) > 0.5) return target;
  return std::nullopt;
}

void enforce_min_size(platform::shell::Shell& shell, std::string_view label) {
  const auto size = shell.window_inner_size(label);
  if (!size) return;
  const auto scale = shell.window_scale_factor(label);
  if (!scale) return;
  if (const auto target = min_size_target(*size, *scale))
    (void)shell.set_window_inner_size(label, target->width, target->height);
}

SettingsWindows::SettingsWindows(platform::shell::Shell& shell, Options options)
    : shell_(shell), options_(std::move(options)) {}

bool SettingsWindows::focus_existing(std::optional<SettingsSection> section) {
  if (!shell_.has_window(kLabel)) return false;
  (void)shell_.unminimize_window(kLabel);
  (void)shell_.show_window(kLabel);
  (void)shell_.focus_window(kLabel);
  if (section) shell_.emit_to(kLabel, kSectionEvent, base::Json(std::string(section_name(*section))));
  return true;
}

base::Status SettingsWindows::open_window(std::optional<SettingsSection> section) {
  if (focus_existing(section)) return {};
  if (opening_.exchange(true)) return {};  // another creation is under way
  // A creation that ended between the look-up above and the flag: its window answers.
  if (focus_existing(section)) {
    opening_.store(false);
    return {};
  }
  // Created hidden and shown once it has its stored geometry: a window mapped first and
  // moved after lands wherever the display's configure events happen to leave it.
  platform::shell::WindowSpec spec = window_spec(section);
  const bool visible = spec.visible, focused = spec.focused;
  spec.visible = false;
  spec.focused = false;
  if (auto st = shell_.create_window(std::move(spec)); !st) {
    opening_.store(false);
    return st;
  }
  if (options_.on_created) options_.on_created(shell_, kLabel);
  enforce_min_size(shell_, kLabel);
  if (visible) (void)shell_.show_window(kLabel);
  if (focused) (void)shell_.focus_window(kLabel);
  platform::shell::Shell* shell = &shell_;
  (void)shell_.on_window_event(kLabel, [shell](const platform::shell::WindowEvent& e) {
    if (e.kind == platform::shell::WindowEventKind::resized) enforce_min_size(*shell, e.label);
  });
  opening_.store(false);
  return {};
}

void SettingsWindows::open_task(std::optional<SettingsSection> section) {
  if (auto st = open_window(section); !st) logging::warn(kLogTarget, "settings window: " + st.error().message);
}

void SettingsWindows::show(std::optional<SettingsSection> section) {
  if (focus_existing(section)) return;
  if (options_.spawn) {
    options_.spawn([this, section] { open_task(section); });
  } else {
    open_task(section);
  }
}

void SettingsWindows::on_deep_link(std::string_view payload) {
  auto parsed = base::parse_strict(payload);
  if (!parsed || !parsed->is_array()) return;
  for (const base::Json& url : *parsed) {
    if (!url.is_string()) continue;
    const auto target = deep_link_target(url.get_ref<const std::string&>());
    if (!target) continue;
    show(*target);
  }
}

void SettingsWindows::close() {
  if (shell_.has_window(kLabel)) (void)shell_.close_window(kLabel);
}

base::Status SettingsWindows::set_title(std::string_view title) {
  auto checked = checked_title(title);
  if (!checked) return std::unexpected(checked.error());
  if (!shell_.has_window(kLabel)) return {};
  return shell_.set_window_title(kLabel, std::move(*checked));
}

std::expected<settings::SettingsView, std::string> set_local_setting(settings::Store& store,
                                                                     const settings_native::Device& device,
                                                                     const LocalSettingRequest& request) {
  if (auto refused = settings::check_local_write(store, request.key, request.value))
    return std::unexpected(std::move(*refused));
  if (auto st = settings_native::set_local_setting(device, request.key, request.value); !st)
    return std::unexpected(st.error());
  return settings::read_view(store, request.macos_language, settings_native::local_values(device));
}

}  // namespace settings_window
