// The adapter contract's reader and checks on any bytes. A refusal of the reader names the
// line and column; a contract that passes has adapters with distinct slugs, the two known
// runtimes and trust levers, intercept entries that split into exact host and port (and
// join back to the same text), and prefixes that start with "/"; written back in its own
// form it reads as the same adapters, and every adapter is found under its name. Any
// accepted host:port entry is the shortest text of its host and port.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/json.h"
#include "cli/adapter_contract/adapter_contract.h"
#include "cli/adapter_contract/contract_reader.h"
#include "fuzz/fuzz_check.h"

namespace {

using namespace adapter_contract;
using base::Json;

std::string_view format_text(ResponseFormat f) {
  switch (f) {
    case ResponseFormat::anthropic_messages: return "anthropic-messages";
    case ResponseFormat::gemini_generate_content: return "gemini-generate-content";
    case ResponseFormat::none: return "none";
  }
  return "";
}

std::string written(const std::vector<AgentAdapter>& adapters) {
  Json list = Json::array();
  for (const auto& a : adapters) {
    list.push_back(Json{{"agent", a.agent},
                        {"adapterVersion", a.adapterVersion},
                        {"runtime", a.runtime},
                        {"ca_lever", a.ca_lever},
                        {"interceptHosts", a.interceptHosts},
                        {"bodySchema", Json{{"pathPrefixes", a.pathPrefixes},
                                            {"responseFormat", std::string(format_text(a.responseFormat))}}}});
  }
  return base::dump_pretty(Json{{"version", "1.0.0"}, {"adapters", std::move(list)}});
}

void check_entry(std::string_view entry) {
  const auto split = split_host_port(entry);
  if (!split) return;
  FUZZ_CHECK(split->second >= 1);
  FUZZ_CHECK(std::string(split->first) + ":" + std::to_string(split->second) == entry);
  for (char c : split->first) FUZZ_CHECK(!(c >= 'A' && c <= 'Z'));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  check_entry(text);
  const auto raw = read_raw_contract(text);
  if (!raw) FUZZ_CHECK(raw.error().message.find(" at line ") != std::string::npos);
  const auto adapters = parse_contract(text);
  if (!adapters) {
    FUZZ_CHECK(adapters.error().message.starts_with("the cli-agent-adapters contract "));
    return 0;
  }
  FUZZ_CHECK(raw.has_value() && !adapters->empty());
  for (std::size_t i = 0; i < adapters->size(); ++i) {
    const AgentAdapter& a = (*adapters)[i];
    for (std::size_t j = 0; j < i; ++j) FUZZ_CHECK((*adapters)[j].agent != a.agent);
    FUZZ_CHECK(a.runtime == "node" || a.runtime == "rust");
    FUZZ_CHECK(a.ca_lever == "NODE_EXTRA_CA_CERTS" || a.ca_lever == "SSL_CERT_FILE");
    FUZZ_CHECK(!a.interceptHosts.empty() && !a.pathPrefixes.empty());
    for (const auto& e : a.interceptHosts) {
      FUZZ_CHECK(split_host_port(e).has_value());
      check_entry(e);
    }
    for (const auto& p : a.pathPrefixes) FUZZ_CHECK(p.starts_with("/"));
    const auto found = find_adapter(a.agent, text);
    FUZZ_CHECK(found.has_value() && *found == a);
  }
  const auto again = parse_contract(written(*adapters));
  FUZZ_CHECK(again.has_value() && *again == *adapters);
  return 0;
}
