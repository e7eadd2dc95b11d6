// Inside the command module: the argument reader, the answer helpers, the blocking runner
// and the bodies of the commands.
#pragma once

#include <exception>
#include <expected>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>

#include "app/agent/commands/commands.h"

namespace commands {

inline Reply ok_json(std::string json) { return Reply{true, std::move(json)}; }
inline Reply ok_null() { return Reply{true, "null"}; }
inline Reply no_answer() { return Reply{true, "", true}; }
inline Reply error_text(std::string_view text) { return Reply{false, json_text(text)}; }

// Reads the arguments of one call; each failure is the argument error naming the command
// and the key.
class Args {
 public:
  Args(std::string_view command, const base::Json& args) : command_(command), args_(args) {}
  std::expected<std::string, Reply> text(std::string_view key) const;
  std::expected<bool, Reply> boolean(std::string_view key) const;
  // Absent or null: none.
  std::expected<std::optional<std::string>, Reply> optional_text(std::string_view key) const;
  // Any JSON value, null included; absent is an error.
  std::expected<base::Json, Reply> any(std::string_view key) const;

 private:
  const base::Json* find(std::string_view key) const;
  Reply missing(std::string_view key) const;
  Reply wrong_type(std::string_view key, const base::Json& value, std::string_view expected) const;
  std::string command_;
  const base::Json& args_;
};

// Runs `work` on a blocking thread of its own and waits for it. An exception leaving the
// work is the task's failure, answered as its text.
template <class F>
auto run_blocking(F&& work) -> std::expected<std::invoke_result_t<F>, std::string> {
  using T = std::invoke_result_t<F>;
  std::optional<T> value;
  std::string failure;
  std::thread worker([&] {
    try {
      value.emplace(work());
    } catch (const std::exception& e) {
      failure = std::string("the blocking task failed: ") + e.what();
    } catch (...) {
      failure = "the blocking task failed";
    }
  });
  worker.join();
  if (!value) return std::unexpected(failure);
  return std::move(*value);
}

// The command bodies (friends of Commands).
struct Bodies {
  // Part of the status, notice and view commands.
  static Reply get_status(Commands& c, const Args& a);
  static Reply get_notice(Commands& c, const Args& a);
  static Reply record_notice(Commands& c, const Args& a);
  static Reply get_advanced(Commands& c, const Args& a);
  static Reply get_user_view(Commands& c, const Args& a);
  static Reply get_device_ownership(Commands& c, const Args& a);
  static Reply get_platform_capabilities(Commands& c, const Args& a);
  static Reply open_external(Commands& c, const Args& a);
  static Reply open_console(Commands& c, const Args& a);
  // The small synchronous commands.
  static Reply log_frontend_error(Commands& c, const Args& a);
  static Reply set_log_level(Commands& c, const Args& a);
  static Reply get_show_in_dock(Commands& c, const Args& a);
  static Reply set_show_in_dock(Commands& c, const Args& a);
  static Reply get_session_read_state(Commands& c, const Args& a);
  static Reply set_device_ownership(Commands& c, const Args& a);
  static Reply get_profile(Commands& c, const Args& a);
  static Reply get_settings(Commands& c, const Args& a);
  static Reply get_sync_status(Commands& c, const Args& a);
  static Reply reset_sync_state(Commands& c, const Args& a);
  static Reply get_update_info(Commands& c, const Args& a);
  static Reply check_updates_now(Commands& c, const Args& a);
  static Reply relaunch_update_later(Commands& c, const Args& a);
  static Reply close_settings(Commands& c, const Args& a);
  static Reply set_settings_title(Commands& c, const Args& a);
  static Reply set_app_menu_language(Commands& c, const Args& a);
  static Reply set_window_theme(Commands& c, const Args& a);
  // The asynchronous commands.
  static Reply enroll(Commands& c, const Args& a);
  static Reply get_terminal_agents(Commands& c, const Args& a);
  static Reply get_managed_telemetry(Commands& c, const Args& a);
  static Reply apply_managed_telemetry(Commands& c, const Args& a);
  static Reply get_native_messaging_status(Commands& c, const Args& a);
  static Reply set_language(Commands& c, const Args& a);
  static Reply set_setting(Commands& c, const Args& a);
  static Reply open_settings(Commands& c, const Args& a);
  static Reply export_logs(Commands& c, const Args& a);
  static Reply install_update(Commands& c, const Args& a);
  static Reply get_accounts(Commands& c, const Args& a);
  static Reply get_inventory(Commands& c, const Args& a);

  // Access for the bodies.
  static lib::App& app(Commands& c) { return c.app_; }
  static Ports& ports(Commands& c) { return c.ports_; }
};

// The log line text of a front-end error: the first 16,000 characters, log redaction,
// every CR and LF a separator joined by " | ", control characters as spaces, then the
// first 4,000 characters.
std::string prepare_frontend_message(std::string_view message);

// One of "general", "status", "account", "privacy", "notifications", "updates",
// "advanced" (exact, lower case).
bool is_settings_section(std::string_view name);

// Whether `url` lies under one of the allowed bases (each ending in "/"): equal to the
// base without its trailing "/", or beginning with the whole base. Case matters.
bool url_allowed(std::string_view url, const std::vector<std::string>& bases);

}  // namespace commands
