// The ports of the commands as this build serves them.
//
// Landed subsystems are called directly: `SessionCredentials` reads and writes the
// process's session store, device state and legacy policy state; the sign-in and the
// browser opener it is given (the enrollment module's) are functions the composition root
// passes in. The enforcement layer's policy word is the legacy policy state too
// (`legacy_enforcement`), so the status views show what enrolment and the policy answers
// set. Subsystems not built yet have stand-ins with neutral answers: no settings
// beyond an in-memory map, no update, no shims, no inventory. Every stand-in records its
// calls in a journal ("<module>::<operation>[ <argument>]") and takes its answers from
// `StandInKnobs`, so tests script them; a knob `panic` makes a blocking service throw, as
// a failed task would.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "app/agent/commands/ports.h"
#include "app/agent/stand_in/stand_in.h"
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

// Opening a page and running the sign-in, as the enrollment module does them.
using SignInFn = std::function<std::expected<PolicyView, SignInFailure>(
    const std::string& control_url, const std::string& functions_url, bool personal, const LinkReporter&)>;
using OpenFn = std::function<base::Status(const std::string& url)>;

// Credentials over the process's session store, device state and legacy policy state.
// Without `sign_in` an enrollment fails as a network failure ("the sign-in is not
// available in this build"); without `open` no page opens ("no program is registered for
// web links").
std::shared_ptr<Credentials> session_credentials(SignInFn sign_in = {}, OpenFn open = {});

// The policy word from the process's legacy policy state (inactive and unenrolled before
// the sensors' start-up creates it); no app rows.
std::shared_ptr<Enforcement> legacy_enforcement();

// Every port a stand-in (credentials too), sharing one journal and one set of knobs. The
// enforcement stand-in answers the knob's policy word, or else the start-up services'
// `policy_levels`; the windows stand-in's status-row refresh sets the tray's status row.
StandInPorts make_stand_in_ports(lib::App& app);

// The ports of this build: the session credentials (with the given sign-in and opener),
// the legacy enforcement port and the stand-ins for the rest.
Ports default_ports(lib::App& app, SignInFn sign_in = {}, OpenFn open = {});

}  // namespace commands
