// The synchronous commands: status, notice and views, links, front-end errors, the log
// level and the small settings, sync and window commands.
#include <algorithm>

#include "app/agent/commands/detail.h"
#include "base/utf8.h"
#include "core/log_redact/log_redact.h"
#include "core/logging/logging.h"

namespace commands {
namespace {

std::uint8_t enrollment_state(Commands& c) {
  return static_cast<std::uint8_t>((Bodies::ports(c).enforcement->policy_levels() >> 24) & 0xFF);
}

// The first `n` Unicode scalar values of valid UTF-8.
std::string first_scalars(std::string_view s, std::size_t n) {
  std::size_t pos = 0;
  for (std::size_t i = 0; i < n && pos < s.size(); ++i) (void)base::utf8::decode(s, pos);
  return std::string(s.substr(0, pos));
}

}  // namespace

std::string prepare_frontend_message(std::string_view message) {
  const std::string valid = base::utf8::lossy(message);
  const std::string redacted = log_redact::redact_line(first_scalars(valid, 16'000));
  std::string joined;
  joined.reserve(redacted.size());
  std::size_t pos = 0;
  while (pos < redacted.size()) {
    const std::size_t at = pos;
    const char32_t cp = base::utf8::decode(redacted, pos);
    if (cp == '\r' || cp == '\n') {
      joined += " | ";
    } else if (cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F)) {
      joined += ' ';
    } else {
      joined.append(redacted, at, pos - at);
    }
  }
  return first_scalars(joined, 4'000);
}

bool is_settings_section(std::string_view name) {
  for (std::string_view s : {"general", "status", "account", "privacy", "notifications", "updates", "advanced"})
    if (s == name) return true;
  return false;
}

bool url_allowed(std::string_view url, const std::vector<std::string>& bases) {
  std::string_view trimmed = url;
  while (!trimmed.empty() && trimmed.back() == '/') trimmed.remove_suffix(1);
  for (const auto& base : bases) {
    std::string_view bare = base;
    while (!bare.empty() && bare.back() == '/') bare.remove_suffix(1);
    if (trimmed == bare || url.starts_with(base)) return true;
  }
  return false;
}

Reply Bodies::get_status(Commands& c, const Args&) {
  const AgentStatus status = c.status_snapshot();
  // One tray refresh at a time: a second call while one waits starts none.
  if (!c.tray_status_refresh_pending_->exchange(true)) {
    c.spawn([windows = c.ports_.windows, pending = c.tray_status_refresh_pending_, status] {
      windows->refresh_status_row(status);
      pending->store(false);
    });
  }
  return ok_json(write_agent_status(status));
}

Reply Bodies::get_notice(Commands& c, const Args&) {
  const bool needed = enrollment_state(c) != 3 && ports(c).credentials->device_id().has_value();
  return ok_json(write_notice(needed));
}

Reply Bodies::record_notice(Commands& c, const Args& a) {
  auto objection = a.boolean("objection");
  if (!objection) return objection.error();
  return get_notice(c, a);
}

Reply Bodies::get_advanced(Commands& c, const Args&) {
  return ok_json(write_advanced(ports(c).credentials->device_id(), lib::kAppVersion, logging::current_level_word()));
}

Reply Bodies::get_user_view(Commands& c, const Args&) {
  return ok_json(json_text(ports(c).credentials->user_is_admin() ? "admin" : "member"));
}

Reply Bodies::get_device_ownership(Commands& c, const Args&) {
  return ok_json(json_text(ports(c).credentials->is_personal() ? "personal" : "corporate"));
}

Reply Bodies::get_platform_capabilities(Commands&, const Args&) {
  return ok_json(write_capabilities(platform_capabilities()));
}

static void open_page(Commands& c, std::string_view base, std::string_view link_id) {
  const std::string url = Bodies::ports(c).inventory->url_for(base, link_id);
  if (auto st = Bodies::ports(c).credentials->open_in_browser(url); !st) {
    logging::warn(kLogTarget, "could not open a page in the browser: " + st.error().message);
  }
}

Reply Bodies::open_external(Commands& c, const Args& a) {
  auto url = a.text("url");
  if (!url) return url.error();
  auto link_id = a.text("linkId");
  if (!link_id) return link_id.error();
  if (!url_allowed(*url, {c.config().website_base, c.config().console_base})) return error_text("url not allowed");
  if (!ports(c).inventory->parse_link_id(*link_id)) return error_text("unknown link id");
  open_page(c, *url, *link_id);
  return ok_null();
}

Reply Bodies::open_console(Commands& c, const Args&) {
  open_page(c, c.config().console_address(), "header-open-console");
  return ok_null();
}

Reply Bodies::log_frontend_error(Commands&, const Args& a) {
  auto source = a.text("source");
  if (!source) return source.error();
  auto message = a.text("message");
  if (!message) return message.error();
  if (*source != "onerror" && *source != "unhandledrejection" && *source != "boundary") {
    return error_text("unknown source");
  }
  if (logging::enabled(logging::Level::Error, kWebviewDiagTarget)) {
    logging::error(kWebviewDiagTarget, "frontend error [" + *source + "]: " + prepare_frontend_message(*message));
  }
  return ok_null();
}

Reply Bodies::set_log_level(Commands&, const Args& a) {
  auto level = a.text("level");
  if (!level) return level.error();
  // The running level follows the choice (the settings window offers it).
  auto set = logging::set_log_level(*level);
  if (!set) return error_text(set.error().message);
  return ok_json(json_text(*set));
}

Reply Bodies::get_show_in_dock(Commands&, const Args&) { return ok_json(R"({"stored":true})"); }

Reply Bodies::set_show_in_dock(Commands&, const Args& a) {
  auto value = a.boolean("value");
  if (!value) return value.error();
  // There is no dock on this platform; nothing is kept.
  return ok_json(R"({"stored":true})");
}

Reply Bodies::get_session_read_state(Commands& c, const Args&) {
  return ok_json(json_text(ports(c).credentials->read_state_name()));
}

Reply Bodies::set_device_ownership(Commands& c, const Args& a) {
  auto personal = a.boolean("personal");
  if (!personal) return personal.error();
  if (ports(c).credentials->set_ownership(*personal)) ports(c).device_sync->raise_sync_now();
  return ok_null();
}

Reply Bodies::get_profile(Commands& c, const Args&) { return ok_json(ports(c).credentials->profile_view()); }

Reply Bodies::get_settings(Commands& c, const Args& a) {
  auto hint = a.optional_text("macosLanguage");
  if (!hint) return hint.error();
  return ok_json(ports(c).device_sync->read_for_command(*hint));
}

Reply Bodies::get_sync_status(Commands& c, const Args&) { return ok_json(ports(c).device_sync->status_view()); }

Reply Bodies::reset_sync_state(Commands& c, const Args&) {
  ports(c).device_sync->raise_reset();
  ports(c).device_sync->raise_sync_now();
  return ok_null();
}

Reply Bodies::get_update_info(Commands& c, const Args&) { return ok_json(ports(c).windows->get_update_info()); }

Reply Bodies::check_updates_now(Commands& c, const Args&) {
  ports(c).windows->check_updates_now();
  return ok_null();
}

Reply Bodies::relaunch_update_later(Commands& c, const Args&) {
  app(c).update_state().relaunch_later.exchange(true);
  return ok_null();
}

Reply Bodies::close_settings(Commands& c, const Args&) {
  ports(c).windows->close_settings();
  return ok_null();
}

Reply Bodies::set_settings_title(Commands& c, const Args& a) {
  auto title = a.text("title");
  if (!title) return title.error();
  if (auto st = ports(c).windows->set_settings_title(*title); !st) return error_text(st.error().message);
  return ok_null();
}

Reply Bodies::set_app_menu_language(Commands& c, const Args& a) {
  auto lang = a.text("lang");
  if (!lang) return lang.error();
  ports(c).windows->set_app_menu_language(*lang);
  return ok_null();
}

Reply Bodies::set_window_theme(Commands& c, const Args& a) {
  auto pref = a.text("pref");
  if (!pref) return pref.error();
  // The window the shell names as the caller; without one (the headless shell), main.
  auto window = a.optional_text("window");
  if (!window) return window.error();
  const std::string label = window->value_or(std::string(kCallingWindow));
  if (auto st = ports(c).windows->set_window_theme(label, *pref); !st) return error_text(st.error().message);
  return ok_null();
}

}  // namespace commands
