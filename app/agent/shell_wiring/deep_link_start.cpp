#include "app/agent/shell_wiring/deep_link_start.h"

#include <unistd.h>

#include <cstdlib>

#include "app/agent/shell_wiring/shell_wiring.h"
#include "app/agent/state/app.h"
#include "app/ui/deep_link/deep_link.h"
#include "app/ui/instance/instance.h"
#include "app/ui/tray/tray.h"
#include "core/logging/logging.h"
#include "platform/atomic_write.h"
#include "platform/identity.h"
#include "platform/read_file.h"
#include "platform/registry.h"
#include "platform/wake_fd.h"

namespace shell_wiring {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kMaxMimeapps = 1 << 20;
constexpr std::chrono::milliseconds kReadDeadline{2000};

// An XDG folder: the variable when it holds an absolute path, else the default below HOME.
std::optional<fs::path> xdg_folder(const char* variable, const char* below_home) {
  if (const char* v = std::getenv(variable); v && *v == '/') return fs::path(v);
  const char* home = std::getenv("HOME");
  if (!home || *home != '/') return std::nullopt;
  return fs::path(home) / below_home;
}

}  // namespace

std::string scheme_command(const fs::path& program) { return "\"" + program.string() + "\" \"%1\""; }

base::Status register_scheme(const fs::path& program, const fs::path& data_home, const fs::path& config_home) {
  std::string errors;
  auto note = [&](std::string what) {
    if (!errors.empty()) errors += "; ";
    errors += what;
  };
  const fs::path entry = data_home / "applications" / std::string(deep_link::kDesktopFile);
  if (auto st = atomic_json::write_file_atomically(entry, deep_link::desktop_entry(program.string())); !st)
    note("the desktop entry was not written (" + st.error().message + ")");
  const fs::path mimeapps = config_home / "mimeapps.list";
  std::error_code ec;
  const bool exists = fs::exists(mimeapps, ec);
  std::optional<std::string> text = exists ? platform::read_file_bounded(mimeapps, kMaxMimeapps) : std::string();
  if (!text) {
    note("mimeapps.list was not read");
  } else if (auto updated = deep_link::with_default_handler(*text)) {
    // The user's file keeps its mode (the atomic write makes an owner-only file).
    const auto mode = exists ? std::optional<fs::perms>(fs::status(mimeapps, ec).permissions()) : std::nullopt;
    if (auto st = atomic_json::write_file_atomically(mimeapps, *updated); !st)
      note("mimeapps.list was not written (" + st.error().message + ")");
    else if (mode && !ec)
      fs::permissions(mimeapps, *mode, ec);
  }
  if (auto st = platform::windows::registry::set_string_value(platform::windows::registry::Hive::current_user,
                                                               kSchemeCommandKey, std::nullopt, scheme_command(program));
      !st)
    note("the scheme command was not stored (" + st.error().message + ")");
  if (!errors.empty()) return base::fail(errors);
  return {};
}

base::Status register_scheme_for_user(const fs::path& program) {
  const auto data = xdg_folder("XDG_DATA_HOME", ".local/share");
  const auto config = xdg_folder("XDG_CONFIG_HOME", ".config");
  if (!data || !config) return base::fail("the user's data and configuration folders are unknown");
  return register_scheme(program, *data, *config);
}

std::optional<fs::path> instance_socket() {
  auto dir = app_identity::runtime_dir();
  auto sid = platform::windows::util::current_user_sid();
  if (!dir || !sid) return std::nullopt;
  return instance::socket_path(*dir, platform::sid_to_string(*sid));
}

base::Status forward_links(const fs::path& socket, const std::vector<std::string>& urls) {
  return instance::send(socket, instance::Request{urls}, kForwardDeadline);
}

bool ask_show_main(const fs::path& socket) {
  return instance::send(socket, instance::Request{instance::ShowMain{}}, kForwardDeadline).has_value();
}

base::Status serve_instance(lib::App& app, Parts& parts, const fs::path& socket) {
  auto server = instance::Server::listen(socket, static_cast<std::uint32_t>(::geteuid()));
  if (!server) return base::fail(server.error().message + " (" + socket.string() + ")");
  auto wake = platform::WakeFd::create();
  if (!wake) return base::fail("the instance socket has no stop descriptor: " + wake.error().message);
  auto shared = std::make_shared<instance::Server>(std::move(*server));
  auto stop = std::make_shared<platform::WakeFd>(std::move(*wake));
  app.spawn("instance", [&app, &parts, shared, stop](const services::ThreadEnv& env) {
    // The thread sleeps in poll() until a client comes; the agent's stop ends the wait.
    auto link = env.stop.call_on_stop([stop] { stop->signal(); });
    auto st = shared->serve(*stop, kReadDeadline, [&](const instance::Request& request) {
      if (std::holds_alternative<instance::ShowMain>(request)) {
        app.shell().post([&app] { lib::show_main_window(app.shell()); });
      } else {
        deliver_links(parts, app, std::get<std::vector<std::string>>(request));
      }
    });
    if (!st) logging::warn(lib::kLogTarget, "deep links: " + st.error().message);
  });
  return {};
}

}  // namespace shell_wiring
