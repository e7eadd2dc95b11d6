#include "cli/proxy/connect.h"

#include <algorithm>
#include <charconv>

#include "base/utf8.h"
#include "cli/adapter_contract/adapter_contract.h"
#include "base/unicode.h"

namespace proxy {

std::optional<std::size_t> find_head_end(std::string_view collected, std::size_t previous_end) {
  std::size_t from = previous_end >= 2 ? previous_end - 2 : 0;
  for (std::size_t i = from; i < collected.size(); ++i) {
    if (collected[i] != '\n') continue;
    if (i + 1 < collected.size() && collected[i + 1] == '\n') return i + 2;
    if (i + 2 < collected.size() && collected[i + 1] == '\r' && collected[i + 2] == '\n') return i + 3;
  }
  return std::nullopt;
}

ConnectLine parse_connect_line(std::string_view head) {
  std::string_view line = head.substr(0, head.find('\n'));
  if (head.find('\n') != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (!base::utf8::valid(line)) return {};
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    std::size_t sp = line.find(' ', start);
    parts.push_back(line.substr(start, sp == std::string_view::npos ? std::string_view::npos : sp - start));
    if (sp == std::string_view::npos) break;
    start = sp + 1;
  }
  if (parts.size() != 3) return {};
  const auto method = parts[0], target = parts[1], version = parts[2];
  if (method.empty() || target.empty() || version.size() < 7 || !version.starts_with("HTTP/1.")) return {};
  if (method == "CONNECT") return {ConnectLine::Kind::connect, std::string(target)};
  return {ConnectLine::Kind::not_connect, {}};
}

std::optional<std::pair<std::string, std::uint16_t>> split_host_port(std::string_view target) {
  const std::size_t colon = target.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view host = target.substr(0, colon), port_text = target.substr(colon + 1);
  if (port_text.empty() || !std::all_of(port_text.begin(), port_text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  // Leading zeros are allowed; skip them so that from_chars sees the value's digits.
  std::size_t first = port_text.find_first_not_of('0');
  if (first == std::string_view::npos) return std::nullopt;  // all zeros: port 0
  port_text.remove_prefix(first);
  if (port_text.size() > 5) return std::nullopt;
  unsigned value = 0;
  std::from_chars(port_text.data(), port_text.data() + port_text.size(), value);
  if (value == 0 || value > 65535) return std::nullopt;
  if (host.empty()) return std::nullopt;
  if (host.size() > 1 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
    if (host.empty()) return std::nullopt;
  }
  for (unsigned char c : host)
    if (c < 0x20 || c == '/' || c == 0x7f) return std::nullopt;
  return std::pair{std::string(host), static_cast<std::uint16_t>(value)};
}

bool is_intercepted(const std::vector<std::string>& intercept_hosts, std::string_view target) {
  const std::string lowered = base::ascii::lower(target);
  return std::ranges::find(intercept_hosts, lowered) != intercept_hosts.end();
}

std::vector<std::string> intercept_host_names(const std::vector<std::string>& intercept_hosts) {
  std::vector<std::string> names;
  for (const auto& entry : intercept_hosts) {
    auto split = adapter_contract::split_host_port(entry);
    if (!split) continue;
    std::string host(split->first);
    if (std::ranges::find(names, host) == names.end()) names.push_back(std::move(host));
  }
  return names;
}

}  // namespace proxy
