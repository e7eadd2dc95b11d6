// The commands of the web front end: one fixed table of 38 names, each with its argument
// checks and its answer.
//
// A call carries a name and a JSON object of arguments and gets one answer: the JSON text
// of a value, or the JSON text of an error (a text for every command, an object
// {"code","status","reason"} for `enroll`). A name outside the table is not handled.
// A missing argument or one of the wrong JSON type is answered with the argument error
// "invalid args `<key>` for command `<name>`: ..." before the body runs.
//
// Synchronous commands run on the calling thread. The others (enroll, the integration,
// settings, log export, update, accounts and inventory commands) run their slow work on a
// blocking thread of their own and wait for it; a failure of that thread (an exception
// leaving the service) becomes the command's fallback answer or the task failure's text.
//
// From the shell: `make_command_handler` is start-up's `RunOptions::make_command_handler`
// hook; its handler answers the shell's `invoke(name, args)` with the parsed answer, or an
// error whose message is the error's text (for `enroll`, the compact JSON of the error
// object), or "command <name> not found" for a name outside the table.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/agent/commands/ports.h"
#include "app/agent/config/config.h"
#include "app/agent/state/app.h"
#include "base/json.h"
#include "platform/shell.h"

namespace commands {

inline constexpr std::string_view kLogTarget = "tarvik_desktop_lib";
inline constexpr std::string_view kWebviewDiagTarget = "tarvik_desktop_lib::webview_diag";
// The window a command is taken to come from (the headless shell names none).
inline constexpr std::string_view kCallingWindow = "main";
// The code of an enrollment whose control or functions URL is not one of this build's.
inline constexpr std::string_view kUrlNotAllowedCode = "url_not_allowed";

struct Reply {
  bool ok = true;
  std::string json;  // the value's JSON text, or the error's
  // A command that ends or restarts the program gives no answer at all (the page's call
  // stays open until the program ends).
  bool none = false;
  bool operator==(const Reply&) const = default;
};

// Where tasks run: `spawn` starts a detached task (the tray refresh of get_status).
class Runtime {
 public:
  virtual ~Runtime() = default;
  virtual void spawn(std::function<void()> task) = 0;
};

// The sensors, in order, with their capability (device_posture from its cell).
std::vector<PlatformCapability> platform_capabilities();

class Commands {
 public:
  // `runtime` null: tasks are posted to the application's shell.
  Commands(lib::App& app, Ports ports, app_config::Config config, Runtime* runtime = nullptr);
  ~Commands();
  Commands(const Commands&) = delete;
  Commands& operator=(const Commands&) = delete;

  // None when the name is not in the table.
  std::optional<Reply> dispatch(std::string_view name, const base::Json& args);
  // The handler for Shell::set_command_handler.
  platform::shell::CommandHandler handler();

  static bool handles(std::string_view name);
  static std::span<const std::string_view> names();

  // lib::status_snapshot.
  AgentStatus status_snapshot();
  // The snapshot as JSON, for App::set_status_provider.
  base::Json status_json();

  const app_config::Config& config() const { return config_; }

 private:
  friend struct Bodies;
  void spawn(std::function<void()> task);

  lib::App& app_;
  Ports ports_;
  app_config::Config config_;
  std::unique_ptr<Runtime> own_runtime_;
  Runtime* runtime_;
  // lib::tray_status_refresh_pending: one tray refresh task at a time.
  std::shared_ptr<std::atomic<bool>> tray_status_refresh_pending_ = std::make_shared<std::atomic<bool>>(false);
};

// Start-up's hook: builds the commands over `ports` (when empty: default_ports with the
// enrollment module's sign-in and browser opener) and the configuration (when none: the
// current one), makes them the application's status provider, and answers their shell
// handler. The commands live as long as the handler.
std::function<platform::shell::CommandHandler(lib::App&)> make_command_handler(
    std::function<Ports(lib::App&)> ports = {}, std::optional<app_config::Config> config = std::nullopt);

}  // namespace commands
