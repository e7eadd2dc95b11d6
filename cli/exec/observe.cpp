#include "cli/exec/observe.h"

#include <cstdlib>

#include "base/utf8.h"
#include "cli/exec/dispatch.h"

namespace exec {
namespace {

std::optional<std::string> non_empty_variable(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return std::nullopt;
  return std::string(v);
}

std::string one_line(std::string reason) {
  for (char& c : reason)
    if (c == '\r' || c == '\n') c = ' ';
  return reason;
}

int fall_back(std::string_view agent, const launch::LaunchPlan& plan, const EnvPairs& extra, std::string reason) {
  write_message("cannot observe " + std::string(agent) + " (" + one_line(std::move(reason)) + "); starting it directly");
  return run_agent_directly(agent, plan, extra);
}

}  // namespace

std::optional<std::filesystem::path> cli_home_dir() {
  if (auto home = non_empty_variable("MORVENET_CLI_HOME")) return std::filesystem::path(*home);
  // USERPROFILE first, as the Windows build reads it, then the Linux home.
  for (const char* name : {"USERPROFILE", "HOME"})
    if (auto base = non_empty_variable(name)) return std::filesystem::path(*base) / ".morvenet-cli";
  return std::nullopt;
}

EnvPairs child_environment(std::uint16_t proxy_port, const std::filesystem::path& cert_file,
                           const adapter_contract::AgentAdapter& adapter) {
  const std::string proxy = "http://127.0.0.1:" + std::to_string(proxy_port);
  EnvPairs out = {{"HTTPS_PROXY", proxy}, {"https_proxy", proxy}, {adapter.ca_lever, base::utf8::lossy(cert_file.native())}};
  // Loopback addresses (a local model server, an http://127.0.0.1 base URL) go direct, as
  // they would without the tool; the user's own entries stay in front.
  for (const char* name : {"NO_PROXY", "no_proxy"}) {
    const auto own = non_empty_variable(name);
    out.emplace_back(name, (own ? base::utf8::lossy(*own) + "," : std::string()) + std::string(kLoopbackNoProxy));
  }
  return out;
}

int observe_agent(std::string_view agent, const adapter_contract::AgentAdapter& adapter,
                  const launch::LaunchPlan& plan, const EnvPairs& extra) {
  auto prep = make_observer_prep();
  return observe_agent(agent, adapter, plan, extra, *prep);
}

int observe_agent(std::string_view agent, const adapter_contract::AgentAdapter& adapter,
                  const launch::LaunchPlan& plan, const EnvPairs& extra, ObserverPrep& prep) {
  auto home = cli_home_dir();
  if (!home) return fall_back(agent, plan, extra, "no MORVENET_CLI_HOME and no home folder");
  auto ca_pem = prep.load_or_create_ca(*home / "ca");
  if (!ca_pem) return fall_back(agent, plan, extra, ca_pem.error().message);
  if (auto leaf = prep.issue_leaf_certificate(adapter); !leaf) return fall_back(agent, plan, extra, leaf.error().message);
  std::filesystem::path cert_file = *ca_pem;
  if (adapter.ca_lever == "SSL_CERT_FILE") {
    auto bundle = prep.write_ca_bundle();
    if (!bundle) return fall_back(agent, plan, extra, bundle.error().message);
    cert_file = *bundle;
  }
  std::shared_ptr<const pipe_sink::RdlSink> sink;
  if (auto s = pipe_sink::sink_for_observed_run()) sink = std::make_shared<const pipe_sink::RdlSink>(std::move(*s));
  auto proxy = prep.start_proxy(adapter, sink);
  if (!proxy) return fall_back(agent, plan, extra, proxy.error().message);

  std::string hosts;
  for (const auto& h : adapter.interceptHosts) hosts += (hosts.empty() ? "" : ", ") + h;
  write_message("observing " + std::string(agent) + " \u2192 " + hosts);

  EnvPairs env = child_environment((*proxy)->port(), cert_file, adapter);
  env.insert(env.end(), extra.begin(), extra.end());
  const int code = run_agent_directly(agent, plan, env);
  (*proxy)->stop();
  return code;
}

}  // namespace exec
