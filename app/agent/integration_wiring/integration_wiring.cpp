#include "app/agent/integration_wiring/integration_wiring.h"

#include "app/agent/modes/elevated_args.h"
#include "app/integration/managed_telemetry/managed_telemetry.h"
#include "app/integration/native_messaging/native_messaging.h"
#include "app/integration/shims/shims.h"

namespace integration_wiring {
namespace {

// The elevated words of a managed-telemetry job, through the builder the elevated mode's
// parser reads back.
std::vector<std::string> elevated_words(const managed_telemetry::ElevatedRequest& r) {
  std::vector<elevated_args::Runtime> runtimes;
  for (const std::string& label : r.runtimes) {
    if (label == "claude-code") runtimes.push_back(elevated_args::Runtime::ClaudeCode);
    else if (label == "gemini-cli") runtimes.push_back(elevated_args::Runtime::GeminiCli);
    else if (label == "copilot-cli") runtimes.push_back(elevated_args::Runtime::CopilotCli);
    else if (label == "cursor") runtimes.push_back(elevated_args::Runtime::Cursor);
  }
  if (r.kind == managed_telemetry::ElevatedRequest::Kind::apply)
    return elevated_args::build(cli_modes::ApplyJob{r.port, std::move(runtimes)});
  return elevated_args::build(cli_modes::RemoveJob{std::move(runtimes)});
}

commands::ManagedTelemetryStatus to_record(const managed_telemetry::ManagedTelemetryStatus& s) {
  return {s.runtime, s.path, static_cast<commands::ManagedState>(s.state), s.detail};
}

class ManagedTelemetryPort final : public commands::Integration {
 public:
  explicit ManagedTelemetryPort(std::shared_ptr<commands::Integration> rest) : rest_(std::move(rest)) {
    deps_ = managed_telemetry::process_deps();
    deps_.elevated_args = elevated_words;
  }
  commands::TerminalAgents shims_status() override {
    shims::TerminalAgentsStatus st = shims::status();
    return {static_cast<std::uint8_t>(st.state), std::move(st.agents), std::move(st.system_path_agents)};
  }
  std::vector<commands::ManagedTelemetryStatus> managed_telemetry_status() override {
    std::vector<commands::ManagedTelemetryStatus> out;
    for (const auto& s : managed_telemetry::status(deps_)) out.push_back(to_record(s));
    return out;
  }
  std::optional<commands::ManagedTelemetryApplyResult> managed_telemetry_apply() override {
    if (!deps_.machine_roots()) return std::nullopt;
    const auto r = managed_telemetry::apply(deps_);
    commands::ManagedTelemetryApplyResult out{r.changed, r.cancelled, {}};
    for (const auto& s : r.statuses) out.statuses.push_back(to_record(s));
    return out;
  }
  std::vector<commands::NativeMessagingRow> native_messaging_status() override {
    std::vector<commands::NativeMessagingRow> rows;
    for (const auto& r : native_messaging::registration_status())
      rows.push_back({r.browser, r.registered ? commands::NativeMessagingState::registered
                                              : commands::NativeMessagingState::not_connected});
    return rows;
  }

 private:
  std::shared_ptr<commands::Integration> rest_;
  managed_telemetry::Deps deps_;
};

}  // namespace

std::shared_ptr<commands::Integration> with_managed_telemetry(std::shared_ptr<commands::Integration> rest) {
  return std::make_shared<ManagedTelemetryPort>(std::move(rest));
}

}  // namespace integration_wiring
