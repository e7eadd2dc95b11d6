#include "app/agent/commands/commands.h"

#include <array>

#include "app/agent/commands/detail.h"
#include "app/agent/commands/enrollment_link.h"
#include "app/agent/commands/default_ports.h"
#include "app/observe/device_info/device_info.h"

namespace commands {
namespace {

using Body = Reply (*)(Commands&, const Args&);

struct Entry {
  std::string_view name;
  Body body;
};

// The command table.
constexpr std::array<Entry, 38> kTable = {{
    {"get_status", &Bodies::get_status},
    {"get_notice", &Bodies::get_notice},
    {"record_notice", &Bodies::record_notice},
    {"get_advanced", &Bodies::get_advanced},
    {"get_user_view", &Bodies::get_user_view},
    {"get_device_ownership", &Bodies::get_device_ownership},
    {"get_platform_capabilities", &Bodies::get_platform_capabilities},
    {"open_external", &Bodies::open_external},
    {"open_console", &Bodies::open_console},
    {"log_frontend_error", &Bodies::log_frontend_error},
    {"set_log_level", &Bodies::set_log_level},
    {"get_show_in_dock", &Bodies::get_show_in_dock},
    {"set_show_in_dock", &Bodies::set_show_in_dock},
    {"get_session_read_state", &Bodies::get_session_read_state},
    {"set_device_ownership", &Bodies::set_device_ownership},
    {"get_profile", &Bodies::get_profile},
    {"get_settings", &Bodies::get_settings},
    {"get_sync_status", &Bodies::get_sync_status},
    {"reset_sync_state", &Bodies::reset_sync_state},
    {"get_update_info", &Bodies::get_update_info},
    {"check_updates_now", &Bodies::check_updates_now},
    {"relaunch_update_later", &Bodies::relaunch_update_later},
    {"close_settings", &Bodies::close_settings},
    {"set_settings_title", &Bodies::set_settings_title},
    {"set_app_menu_language", &Bodies::set_app_menu_language},
    {"set_window_theme", &Bodies::set_window_theme},
    {"enroll", &Bodies::enroll},
    {"get_terminal_agents", &Bodies::get_terminal_agents},
    {"get_managed_telemetry", &Bodies::get_managed_telemetry},
    {"apply_managed_telemetry", &Bodies::apply_managed_telemetry},
    {"get_native_messaging_status", &Bodies::get_native_messaging_status},
    {"set_language", &Bodies::set_language},
    {"set_setting", &Bodies::set_setting},
    {"open_settings", &Bodies::open_settings},
    {"export_logs", &Bodies::export_logs},
    {"install_update", &Bodies::install_update},
    {"get_accounts", &Bodies::get_accounts},
    {"get_inventory", &Bodies::get_inventory},
}};

constexpr std::array<std::string_view, 38> kNames = [] {
  std::array<std::string_view, 38> names{};
  for (std::size_t i = 0; i < kTable.size(); ++i) names[i] = kTable[i].name;
  return names;
}();

// Names are compared by length first, then by content.
const Entry* find_entry(std::string_view name) {
  for (const Entry& e : kTable) {
    if (e.name.size() == name.size() && e.name == name) return &e;
  }
  return nullptr;
}

std::string_view json_kind(const base::Json& v) {
  switch (v.type()) {
    case base::Json::value_t::null: return "null";
    case base::Json::value_t::boolean: return "boolean";
    case base::Json::value_t::string: return "string";
    case base::Json::value_t::array: return "sequence";
    case base::Json::value_t::object: return "map";
    case base::Json::value_t::number_float: return "floating point";
    default: return "integer";
  }
}

// Tasks of the shell's event loop.
class ShellRuntime final : public Runtime {
 public:
  explicit ShellRuntime(platform::shell::Shell& shell) : shell_(shell) {}
  void spawn(std::function<void()> task) override { shell_.post(std::move(task)); }

 private:
  platform::shell::Shell& shell_;
};

}  // namespace

// --- arguments ---

const base::Json* Args::find(std::string_view key) const {
  return args_.is_object() ? base::find_member(args_, key) : nullptr;
}

Reply Args::missing(std::string_view key) const {
  return error_text("invalid args `" + std::string(key) + "` for command `" + command_ + "`: command " + command_ +
                    " missing required key " + std::string(key));
}

Reply Args::wrong_type(std::string_view key, const base::Json& value, std::string_view expected) const {
  return error_text("invalid args `" + std::string(key) + "` for command `" + command_ + "`: invalid type: " +
                    std::string(json_kind(value)) + ", expected " + std::string(expected));
}

std::expected<std::string, Reply> Args::text(std::string_view key) const {
  const base::Json* v = find(key);
  if (!v) return std::unexpected(missing(key));
  if (!v->is_string()) return std::unexpected(wrong_type(key, *v, "a string"));
  return v->get<std::string>();
}

std::expected<bool, Reply> Args::boolean(std::string_view key) const {
  const base::Json* v = find(key);
  if (!v) return std::unexpected(missing(key));
  if (!v->is_boolean()) return std::unexpected(wrong_type(key, *v, "a boolean"));
  return v->get<bool>();
}

std::expected<std::optional<std::string>, Reply> Args::optional_text(std::string_view key) const {
  const base::Json* v = find(key);
  if (!v || v->is_null()) return std::optional<std::string>();
  if (!v->is_string()) return std::unexpected(wrong_type(key, *v, "a string"));
  return std::optional<std::string>(v->get<std::string>());
}

std::expected<base::Json, Reply> Args::any(std::string_view key) const {
  const base::Json* v = find(key);
  if (!v) return std::unexpected(missing(key));
  return *v;
}

// --- the table ---

std::vector<PlatformCapability> platform_capabilities() {
  // The device record's builder publishes the posture status; "degraded" until a probe
  // has been read.
  const auto posture = static_cast<CapabilityStatus>(device_info::posture_cell().get());
  std::vector<PlatformCapability> caps;
  for (std::string_view s : {"app_detection", "installed_apps", "force_terminate", "clipboard", "secret_store",
                             "login_item", "hooks_abi"}) {
    caps.push_back(PlatformCapability{std::string(s), CapabilityStatus::available});
  }
  caps.push_back(PlatformCapability{"device_posture", posture});
  return caps;
}

Commands::Commands(lib::App& app, Ports ports, app_config::Config config, Runtime* runtime)
    : app_(app), ports_(std::move(ports)), config_(std::move(config)), runtime_(runtime) {
  if (!runtime_) {
    own_runtime_ = std::make_unique<ShellRuntime>(app_.shell());
    runtime_ = own_runtime_.get();
  }
}

Commands::~Commands() = default;

bool Commands::handles(std::string_view name) { return find_entry(name) != nullptr; }

std::span<const std::string_view> Commands::names() { return kNames; }

std::optional<Reply> Commands::dispatch(std::string_view name, const base::Json& args) {
  const Entry* e = find_entry(name);
  if (!e) return std::nullopt;
  const Args reader(e->name, args);
  try {
    return e->body(*this, reader);
  } catch (const std::exception& ex) {
    return error_text(std::string("the command failed: ") + ex.what());
  } catch (...) {
    return error_text("the command failed");
  }
}

platform::shell::CommandHandler Commands::handler() {
  return [this](std::string_view name, const base::Json& args) -> base::Result<base::Json> {
    auto reply = dispatch(name, args);
    if (!reply) return base::fail("command " + std::string(name) + " not found");
    if (reply->none) return base::fail(std::string(platform::shell::kNoAnswer));
    auto value = base::parse_strict(reply->json);
    if (reply->ok) {
      if (!value) return base::fail("the answer of " + std::string(name) + " is not valid JSON");
      return std::move(*value);
    }
    if (value && value->is_string()) return base::fail(value->get<std::string>());
    return base::fail(reply->json);
  };
}

AgentStatus Commands::status_snapshot() {
  const std::uint32_t word = ports_.enforcement->policy_levels();
  const auto e = static_cast<std::uint8_t>((word >> 24) & 0xFF);
  const auto heartbeat = app_.tarvik_state().heartbeat_hour();
  const bool fresh = lib::heartbeat_fresh(heartbeat, lib::current_hour_index(app_.clock()));
  AgentStatus s;
  s.apps = ports_.enforcement->ai_apps_summary();
  s.consent = e != 3 ? 1 : 0;
  s.health = fresh ? 0 : 2;
  s.coverage = e == 3 ? 2 : e == 4 ? 1 : (fresh ? 0 : 1);
  s.enrollment = e;
  return s;
}

base::Json Commands::status_json() {
  auto j = base::parse_strict(write_agent_status(status_snapshot()));
  return j ? std::move(*j) : base::Json();
}

void Commands::spawn(std::function<void()> task) { runtime_->spawn(std::move(task)); }

std::function<platform::shell::CommandHandler(lib::App&)> make_command_handler(
    std::function<Ports(lib::App&)> ports, std::optional<app_config::Config> config) {
  return [ports = std::move(ports), config = std::move(config)](lib::App& app) -> platform::shell::CommandHandler {
    auto cmds = std::make_shared<Commands>(app, ports ? ports(app) : default_ports(app, enrollment_sign_in(), enrollment_opener()),
                                           config ? *config : app_config::current());
    app.set_status_provider([cmds] { return cmds->status_json(); });
    return [cmds, inner = cmds->handler()](std::string_view name, const base::Json& args) { return inner(name, args); };
  };
}

}  // namespace commands
