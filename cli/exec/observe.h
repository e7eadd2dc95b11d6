// The observed run: an agent started behind the tool's local intercepting proxy.
//
// observe_agent prepares the local CA and the leaf for the adapter's hosts, the file the
// agent is to trust, the record sink (cli/pipe_sink) and the proxy, then starts the agent
// with HTTPS_PROXY, https_proxy and the adapter's ca_lever set, waits for it (run_child.h)
// and stops the proxy. When any preparation fails the agent is not refused: one
// "cannot observe" line says why and the agent starts directly, without the proxy.
//
// The CA and proxy steps sit behind ObserverPrep. make_observer_prep gives the program's
// own (observer_prep.cpp): the local CA of cli/cert, the proxy of cli/proxy and the meter
// of cli/meter.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "cli/adapter_contract/adapter_contract.h"
#include "cli/exec/run_child.h"
#include "cli/launch/launch.h"
#include "cli/pipe_sink/pipe_sink.h"

namespace exec {

// A proxy serving an observed run.
class ObservedProxy {
 public:
  virtual ~ObservedProxy() = default;
  // The loopback port it listens on.
  virtual std::uint16_t port() const = 0;
  // Fires the shutdown signal and waits for the proxy's thread; a failure that ended
  // that thread is discarded. Called once, after the agent has ended.
  virtual void stop() = 0;
};

// The certificate authority and proxy steps of one observed run, in the order in which
// observe_agent calls them. Each failure's message is the reason of the "cannot observe"
// line. One instance serves one run (it may keep the leaf between the calls).
class ObserverPrep {
 public:
  virtual ~ObserverPrep() = default;
  // Loads the CA in `ca_dir`, or creates it there; returns the path of its ca.pem.
  virtual base::Result<std::filesystem::path> load_or_create_ca(const std::filesystem::path& ca_dir) = 0;
  // Issues the leaf, signed by the CA, for the distinct hosts of the adapter's interceptHosts.
  virtual base::Status issue_leaf_certificate(const adapter_contract::AgentAdapter& adapter) = 0;
  // Writes ca-bundle.pem beside ca.pem (system roots plus the CA); returns its path.
  // Called only for an adapter whose ca_lever is SSL_CERT_FILE.
  virtual base::Result<std::filesystem::path> write_ca_bundle() = 0;
  // Starts the proxy for the adapter with the leaf; `sink` may be null (nothing metered).
  virtual base::Result<std::unique_ptr<ObservedProxy>> start_proxy(
      const adapter_contract::AgentAdapter& adapter, std::shared_ptr<const pipe_sink::RdlSink> sink) = 0;
};

// The program's ObserverPrep.
std::unique_ptr<ObserverPrep> make_observer_prep();

// MORVENET_CLI_HOME when set and not empty; else the folder .morvenet-cli in USERPROFILE
// (when set and not empty), else in HOME; else none. Raw values, not checked for UTF-8.
std::optional<std::filesystem::path> cli_home_dir();

inline constexpr std::string_view kLoopbackNoProxy = "localhost,127.0.0.1,::1";

// (HTTPS_PROXY, http://127.0.0.1:<port>), (https_proxy, the same), (the adapter's
// ca_lever, `cert_file` as text with ill-formed UTF-8 replaced), then NO_PROXY and
// no_proxy: the process's own value (when set and not empty), a comma and
// kLoopbackNoProxy.
EnvPairs child_environment(std::uint16_t proxy_port, const std::filesystem::path& cert_file,
                           const adapter_contract::AgentAdapter& adapter);

// Runs `plan` observed (or directly, after the "cannot observe" line) with `extra` added
// to the child environment after the proxy variables; returns the agent's exit status,
// or 127 when it cannot be started.
int observe_agent(std::string_view agent, const adapter_contract::AgentAdapter& adapter,
                  const launch::LaunchPlan& plan, const EnvPairs& extra);
int observe_agent(std::string_view agent, const adapter_contract::AgentAdapter& adapter,
                  const launch::LaunchPlan& plan, const EnvPairs& extra, ObserverPrep& prep);

}  // namespace exec
