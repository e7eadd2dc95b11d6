// Recorders of the commands' ports, for tests only (no program links them). Every
// recorder notes its calls in a journal ("<module>::<operation>[ <argument>]") and takes
// its answers from `StandInKnobs`, so tests script them; a knob `panic` makes a blocking
// port throw, as a failed task would. The program's ports are commands::default_ports.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "app/agent/commands/ports.h"
#include "app/agent/commands/default_ports.h"
#include "app/agent/recorders/services_testing.h"
#include "app/agent/state/app.h"

namespace commands {

struct StandInKnobs {
  std::mutex mu;  // guards everything below that is not atomic
  // Credentials (used by StandInCredentials only).
  std::optional<std::string> guard_error;  // ensure_not_enrolled's refusal
  std::string read_state = "not_found";
  bool ownership_written = true;
  bool personal = false;
  std::optional<std::string> device_id;
  bool admin = false;
  std::string profile = R"({"org_name":null,"user_email":null,"user_locale":null})";
  std::expected<PolicyView, SignInFailure> sign_in = std::unexpected(SignInFailure{SignInFailure::Kind::network, "sign-in unavailable", 0});
  std::optional<std::string> link_to_report;  // reported by the sign-in before it answers
  std::optional<std::string> open_error;
  // Enforcement.
  std::optional<std::uint32_t> policy_word;  // none: the start-up services' answer
  std::vector<AiAppSummary> apps;
  // Device sync and settings.
  std::set<std::string> known_settings = {"locale", "launch_at_login", "menu_bar_icon", "notifications",
                                          "log_level", "telemetry"};
  std::set<std::string> read_only_settings;
  std::set<std::string> locked_settings;
  std::map<std::string, base::Json> settings;
  std::atomic<bool> sync_now{false};
  std::atomic<bool> reset{false};
  std::expected<std::string, std::string> export_result = std::unexpected(std::string("failed"));
  // Windows.
  std::optional<std::string> install_error = std::string("no update pending");
  std::optional<std::string> window_error;
  std::optional<std::string> native_setting_error;
  // Integration.
  TerminalAgents shims;
  std::vector<ManagedTelemetryStatus> managed;
  std::optional<ManagedTelemetryApplyResult> apply;
  std::vector<NativeMessagingRow> native_messaging;
  // Inventory.
  std::optional<std::filesystem::path> claude_app_dir;
  base::Result<std::string> inventory = std::string(kEmptyInventory);
  std::optional<std::vector<std::string>> accounts;
  // The blocking services named here throw (e.g. "shims::status").
  std::set<std::string> panic;
};

struct StandInPorts {
  std::shared_ptr<services::CallJournal> journal;
  std::shared_ptr<StandInKnobs> knobs;
  Ports ports;
};

// Every port a stand-in (credentials too), sharing one journal and one set of knobs. The
// enforcement stand-in answers the knob's policy word, or else the start-up services'
// `policy_levels`; the windows stand-in's status-row refresh sets the tray's status row.
StandInPorts make_stand_in_ports(lib::App& app);

}  // namespace commands
