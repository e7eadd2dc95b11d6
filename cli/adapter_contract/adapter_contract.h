// The agent adapter contract `cli-agent-adapters`: everything that differs from one AI
// command-line agent to the next (intercepted hosts, the variable that makes the agent
// trust the local CA, metered request paths, the answer format) as data.
//
// The document is cli/docs/cli-agent-adapters.json, embedded in the program at build time;
// no file, setting or variable adds or changes an adapter. It is read (contract_reader.h)
// and validated again on every lookup, nothing is cached, and a text that fails makes
// every lookup fail with the same message. The launcher (cli/exec) looks adapters up by
// the agent's name; the proxy takes the hosts and prefixes of the adapter it is given.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace adapter_contract {

enum class ResponseFormat : std::uint8_t {
  anthropic_messages,       // "anthropic-messages", also when absent or null
  gemini_generate_content,  // "gemini-generate-content"
  none,                     // "none": only body sizes are counted
};

// One validated adapter; the fields as the contract writes them.
struct AgentAdapter {
  std::string agent;
  std::string adapterVersion;
  std::string runtime;   // "node" or "rust"
  std::string ca_lever;  // "NODE_EXTRA_CA_CERTS" or "SSL_CERT_FILE"
  std::vector<std::string> interceptHosts;
  std::vector<std::string> pathPrefixes;
  ResponseFormat responseFormat = ResponseFormat::anthropic_messages;

  friend bool operator==(const AgentAdapter&, const AgentAdapter&) = default;
};

// The embedded contract text.
std::string_view embedded_contract();

// Reads and validates a contract text: the adapters in document order, or the one
// message of the first failure ("the cli-agent-adapters contract cannot be read: …",
// "the cli-agent-adapters contract is invalid: adapter '<agent>': <reason>",
// "the cli-agent-adapters contract has no adapter").
base::Result<std::vector<AgentAdapter>> parse_contract(std::string_view text);

// The adapter whose `agent` equals `name` byte for byte (no folding, trimming or
// aliases), or "no adapter for '<name>' in the cli-agent-adapters contract (have: …)",
// or the contract's own failure.
base::Result<AgentAdapter> find_adapter(std::string_view name, std::string_view text = embedded_contract());

// The agents a shim can stand for, `claude` then `cursor-agent`, each kept only when the
// contract has an adapter of exactly that name; or the contract's failure.
base::Result<std::vector<std::string>> agent_names(std::string_view text = embedded_contract());

// Splits an exact lower-case "host:port" intercept entry; none for anything else
// (wildcards, suffixes, IP addresses, single labels, upper case, ports outside 1..65535
// or not in shortest form). The host is a slice of `entry`.
std::optional<std::pair<std::string_view, std::uint16_t>> split_host_port(std::string_view entry);

}  // namespace adapter_contract
