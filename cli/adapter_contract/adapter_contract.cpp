#include "cli/adapter_contract/adapter_contract.h"

#include <array>

#include "base/embed.h"
#include "cli/adapter_contract/contract_reader.h"

TARVIK_EMBEDDED(cli_agent_adapters_json)

namespace adapter_contract {
namespace {

constexpr std::string_view kInvalid = "the cli-agent-adapters contract is invalid: adapter '";

bool is_lower_or_digit(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_slug(std::string_view s) {
  if (s.empty() || s.size() > 64 || !is_lower_or_digit(s.front())) return false;
  for (char c : s)
    if (!is_lower_or_digit(c) && c != '-') return false;
  return true;
}

// Three dot-separated decimal parts without leading zeros; never converted to numbers.
bool is_version(std::string_view s) {
  int parts = 0;
  for (;;) {
    const std::size_t dot = s.find('.');
    const std::string_view part = s.substr(0, dot);
    if (part.empty() || (part.size() > 1 && part.front() == '0')) return false;
    for (char c : part)
      if (!is_digit(c)) return false;
    ++parts;
    if (dot == std::string_view::npos) break;
    s.remove_prefix(dot + 1);
  }
  return parts == 3;
}

std::string join(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& s : items) {
    if (!out.empty()) out += ", ";
    out += s;
  }
  return out;
}

// The first failing check of `raw` (its reason), or none.
std::optional<std::string> first_failure(const RawAdapter& raw, const std::vector<AgentAdapter>& earlier) {
  if (!is_slug(raw.agent)) return "the agent is not a slug ([a-z0-9-], starting with a letter or digit)";
  for (const auto& a : earlier)
    if (a.agent == raw.agent) return "the agent is listed twice";
  if (!is_version(raw.adapterVersion)) return "adapterVersion '" + raw.adapterVersion + "' is no x.y.z version";
  if (raw.runtime != "node" && raw.runtime != "rust") return "runtime '" + raw.runtime + "' is none of node, rust";
  if (raw.ca_lever != "NODE_EXTRA_CA_CERTS" && raw.ca_lever != "SSL_CERT_FILE")
    return "ca_lever '" + raw.ca_lever + "' is none of NODE_EXTRA_CA_CERTS, SSL_CERT_FILE";
  if (raw.interceptHosts.empty()) return "interceptHosts is empty";
  for (const auto& entry : raw.interceptHosts)
    if (!split_host_port(entry))
      return "interceptHosts entry '" + entry + "' is no exact lower-case host:port (no wildcard, suffix or IP)";
  if (raw.bodySchema.pathPrefixes.empty()) return "bodySchema.pathPrefixes is empty";
  for (const auto& prefix : raw.bodySchema.pathPrefixes)
    if (prefix.empty() || prefix.front() != '/')
      return "bodySchema.pathPrefixes entry '" + prefix + "' does not start with /";
  if (const auto& f = raw.bodySchema.responseFormat;
      f && *f != "anthropic-messages" && *f != "gemini-generate-content" && *f != "none")
    return "bodySchema.responseFormat '" + *f + "' is none of anthropic-messages, gemini-generate-content, none";
  return std::nullopt;
}

ResponseFormat format_of(const std::optional<std::string>& f) {
  if (f == "gemini-generate-content") return ResponseFormat::gemini_generate_content;
  if (f == "none") return ResponseFormat::none;
  return ResponseFormat::anthropic_messages;
}

}  // namespace

std::string_view embedded_contract() { return cli_agent_adapters_json_view(); }

base::Result<std::vector<AgentAdapter>> parse_contract(std::string_view text) {
  auto raw = read_raw_contract(text);
  if (!raw) return base::fail("the cli-agent-adapters contract cannot be read: " + raw.error().message);
  std::vector<AgentAdapter> adapters;
  for (auto& r : raw->adapters) {
    if (auto reason = first_failure(r, adapters)) return base::fail(std::string(kInvalid) + r.agent + "': " + *reason);
    adapters.push_back(AgentAdapter{std::move(r.agent), std::move(r.adapterVersion), std::move(r.runtime),
                                    std::move(r.ca_lever), std::move(r.interceptHosts),
                                    std::move(r.bodySchema.pathPrefixes), format_of(r.bodySchema.responseFormat)});
  }
  if (adapters.empty()) return base::fail("the cli-agent-adapters contract has no adapter");
  return adapters;
}

base::Result<AgentAdapter> find_adapter(std::string_view name, std::string_view text) {
  auto adapters = parse_contract(text);
  if (!adapters) return std::unexpected(adapters.error());
  std::vector<std::string> names;
  for (auto& a : *adapters) {
    if (a.agent == name) return std::move(a);
    names.push_back(a.agent);
  }
  return base::fail("no adapter for '" + std::string(name) + "' in the cli-agent-adapters contract (have: " +
                    join(names) + ")");
}

base::Result<std::vector<std::string>> agent_names(std::string_view text) {
  auto adapters = parse_contract(text);
  if (!adapters) return std::unexpected(adapters.error());
  std::vector<std::string> names;
  for (std::string_view shim_agent : std::array<std::string_view, 2>{"claude", "cursor-agent"})
    for (const auto& a : *adapters)
      if (a.agent == shim_agent) {
        names.emplace_back(shim_agent);
        break;
      }
  return names;
}

std::optional<std::pair<std::string_view, std::uint16_t>> split_host_port(std::string_view entry) {
  const std::size_t colon = entry.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string_view host = entry.substr(0, colon), port_text = entry.substr(colon + 1);
  if (port_text.empty() || port_text.size() > 5 || port_text.front() == '0') return std::nullopt;
  std::uint32_t port = 0;
  for (char c : port_text) {
    if (!is_digit(c)) return std::nullopt;
    port = port * 10 + static_cast<std::uint32_t>(c - '0');
  }
  if (port > 65535) return std::nullopt;
  if (host.empty() || host.size() > 253) return std::nullopt;
  std::size_t labels = 0;
  std::string_view rest = host, label;
  for (;;) {
    const std::size_t dot = rest.find('.');
    label = rest.substr(0, dot);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return std::nullopt;
    for (char c : label)
      if (!is_lower_or_digit(c) && c != '-') return std::nullopt;
    ++labels;
    if (dot == std::string_view::npos) break;
    rest.remove_prefix(dot + 1);
  }
  if (labels < 2) return std::nullopt;
  bool non_digit = false;
  for (char c : label) non_digit = non_digit || !is_digit(c);
  if (!non_digit) return std::nullopt;
  return std::pair{host, static_cast<std::uint16_t>(port)};
}

}  // namespace adapter_contract
