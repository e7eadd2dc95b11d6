// The asynchronous commands: enroll, local integration, settings and the settings
// window, log export, update, accounts and inventory. Each runs its slow work on a
// blocking thread and waits for it.
#include <tuple>

#include "app/agent/commands/detail.h"
#include "app/agent/startup/workers.h"
#include "core/logging/logging.h"
#include "platform/known_folders.h"

namespace commands {
namespace {

// The text of a settings answer: the view, or the error code or text as it is.
Reply settings_reply(const std::expected<std::expected<std::string, std::string>, std::string>& done) {
  if (!done) return error_text(done.error());
  if (!*done) return error_text(done->error());
  return ok_json(**done);
}

EnrollError enroll_error(const SignInFailure& f) {
  using Kind = SignInFailure::Kind;
  switch (f.kind) {
    case Kind::bind: return {"bind", std::nullopt, std::nullopt};
    case Kind::browser: return {"browser", std::nullopt, std::nullopt};
    case Kind::timeout: return {"timeout", std::nullopt, std::nullopt};
    case Kind::callback: return {"callback", std::nullopt, std::nullopt};
    case Kind::network: return {"network", std::nullopt, std::nullopt};
    case Kind::rejected: return {"rejected", static_cast<std::int64_t>(f.status), f.text};
    case Kind::keychain: return {"keychain", std::nullopt, f.text};
  }
  return {"network", std::nullopt, std::nullopt};
}

Reply enroll_failed(const EnrollError& e) { return Reply{false, write_enroll_error(e)}; }

}  // namespace

Reply Bodies::enroll(Commands& c, const Args& a) {
  auto control = a.text("controlUrl");
  if (!control) return control.error();
  auto functions = a.text("functionsUrl");
  if (!functions) return functions.error();
  if (const std::string& dev = c.config().dev_enroll_url; !dev.empty()) {
    logging::warn(kLogTarget, "development: the enrollment goes to " + dev);
    *control = dev;
    *functions = dev;
  }
  auto ownership = a.optional_text("ownership");
  if (!ownership) return ownership.error();

  // Only the control plane of this build's configuration receives a sign-in.
  for (const auto& [key, url, policy] : {std::tuple{"controlUrl", *control, c.config().control_policy()},
                                         std::tuple{"functionsUrl", *functions, c.config().functions_policy()}}) {
    if (!control_url::check(url, policy)) {
      const std::string reason = std::string(key) + " is not an address of this build's control plane";
      logging::warn(kLogTarget, "enrollment refused: " + reason);
      return enroll_failed({std::string(kUrlNotAllowedCode), std::nullopt, reason});
    }
  }

  Credentials& credentials = *ports(c).credentials;
  if (auto guard = credentials.ensure_not_enrolled(); !guard) {
    logging::warn(kLogTarget, "enrollment refused: " + guard.error().message);
    return enroll_failed({"keychain", std::nullopt, guard.error().message});
  }
  const bool personal = ownership->has_value() && **ownership == "personal";
  platform::shell::Shell& shell = app(c).shell();
  const LinkReporter report = [&shell](bool waiting, const std::string& url) {
    shell.emit(waiting ? "tarvik://enroll-link-waiting" : "tarvik://enroll-link", base::Json(url));
  };
  auto done = run_blocking([&] { return credentials.run_sign_in(*control, *functions, personal, report); });
  if (!done) return enroll_failed({"internal", std::nullopt, done.error()});
  if (!*done) return enroll_failed(enroll_error(done->error()));
  const PolicyView& policy = **done;
  credentials.apply_enrollment_policy_state(policy);
  ports(c).device_sync->register_login_item("after enrollment");
  lib::start_enrolled_workers(app(c), *functions);
  return ok_json(write_policy_view(policy));
}

Reply Bodies::get_terminal_agents(Commands& c, const Args&) {
  auto done = run_blocking([&] { return ports(c).integration->shims_status(); });
  return ok_json(write_terminal_agents(done ? *done : TerminalAgents{}));
}

Reply Bodies::get_managed_telemetry(Commands& c, const Args&) {
  auto done = run_blocking([&] { return ports(c).integration->managed_telemetry_status(); });
  return ok_json(write_managed_statuses(done ? *done : std::vector<ManagedTelemetryStatus>{}));
}

Reply Bodies::apply_managed_telemetry(Commands& c, const Args&) {
  auto done = run_blocking([&] { return ports(c).integration->managed_telemetry_apply(); });
  if (!done || !*done) return ok_null();
  return ok_json(write_apply_result(**done));
}

Reply Bodies::get_native_messaging_status(Commands& c, const Args&) {
  auto done = run_blocking([&] { return ports(c).integration->native_messaging_status(); });
  return ok_json(write_native_messaging_rows(done ? *done : std::vector<NativeMessagingRow>{}));
}

Reply Bodies::set_language(Commands& c, const Args& a) {
  auto choice = a.text("choice");
  if (!choice) return choice.error();
  auto hint = a.optional_text("macosLanguage");
  if (!hint) return hint.error();
  if (*choice != "system" && *choice != "en" && *choice != "de") return error_text("invalid_value");
  const std::vector<std::pair<std::string, base::Json>> changes = {{"locale", base::Json(*choice)}};
  return settings_reply(run_blocking([&] { return ports(c).device_sync->set_setting(changes, *hint); }));
}

Reply Bodies::set_setting(Commands& c, const Args& a) {
  auto key = a.text("key");
  if (!key) return key.error();
  auto value = a.any("value");
  if (!value) return value.error();
  auto hint = a.optional_text("macosLanguage");
  if (!hint) return hint.error();
  if (*key == "launch_at_login" || *key == "menu_bar_icon") {
    return settings_reply(run_blocking([&] { return ports(c).windows->set_native_setting(*key, *value, *hint); }));
  }
  const std::vector<std::pair<std::string, base::Json>> changes = {{*key, *value}};
  return settings_reply(run_blocking([&] { return ports(c).device_sync->set_setting(changes, *hint); }));
}

Reply Bodies::open_settings(Commands& c, const Args& a) {
  auto section = a.optional_text("section");
  if (!section) return section.error();
  std::optional<std::string> chosen;
  if (*section && !(*section)->empty()) {
    if (!is_settings_section(**section)) return error_text("unknown settings section");
    chosen = *section;
  }
  auto done = run_blocking([&] { return ports(c).windows->open_settings_window(chosen); });
  if (!done) return error_text(done.error());
  if (!*done) return error_text(done->error().message);
  return ok_null();
}

Reply Bodies::export_logs(Commands& c, const Args&) {
  const auto log_dir = app(c).log_dir();
  if (!log_dir) return error_text("the application's log folder could not be resolved");
  auto done = run_blocking([&] { return ports(c).device_sync->export_logs(*log_dir); });
  if (!done) return error_text(done.error());
  if (!*done) return error_text(done->error());
  return ok_json(json_text(**done));
}

Reply Bodies::install_update(Commands& c, const Args&) {
  if (auto st = ports(c).windows->install_update(); !st) return error_text(st.error().message);
  // The program restarts into the new version: the call is never answered.
  return no_answer();
}

Reply Bodies::get_accounts(Commands& c, const Args&) {
  auto done = run_blocking([&] { return ports(c).inventory->load_ai_accounts(); });
  if (!done || !*done) return ok_json("[]");
  return ok_json(json_list(**done));
}

Reply Bodies::get_inventory(Commands& c, const Args&) {
  using platform::windows::util::KnownFolder;
  const auto profile = platform::windows::util::known_folder_path(KnownFolder::profile);
  if (!profile) return ok_json(std::string(kEmptyInventory));
  const auto app_dir = ports(c).inventory->claude_store_app_dir();
  auto done = run_blocking([&] { return ports(c).inventory->inventory_reply(*profile, app_dir); });
  if (!done) return ok_json(std::string(kEmptyInventory));
  if (!*done) return error_text(done->error().message);
  return ok_json(**done);
}

}  // namespace commands
