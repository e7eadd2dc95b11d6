#include "core/identity_checks/control_url.h"
#include "base/unicode.h"

#include <cstdlib>

namespace control_url {
namespace {

bool starts_with_nocase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && base::ascii::lower(s.substr(0, prefix.size())) == prefix;
}

bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// 127.a.b.c with decimal octets of at most three digits and value 255.
bool is_loopback_v4(std::string_view host) {
  int parts = 0;
  std::size_t pos = 0;
  while (pos <= host.size()) {
    std::size_t dot = host.find('.', pos);
    if (dot == std::string_view::npos) dot = host.size();
    std::string_view octet = host.substr(pos, dot - pos);
    if (!all_digits(octet) || octet.size() > 3 || std::atoi(std::string(octet).c_str()) > 255) return false;
    if (parts == 0 && octet != "127") return false;
    ++parts;
    pos = dot + 1;
    if (dot == host.size()) break;
  }
  return parts == 4;
}

}  // namespace

bool development_configuration() {
  const char* dev = std::getenv("TARVIK_DEVELOPMENT");
  return dev != nullptr && std::string_view(dev) == "1";
}

Policy build_policy(std::vector<std::string> https_hosts) {
  Policy p;
  for (auto& h : https_hosts) p.https_hosts.push_back(base::ascii::lower(h));
  p.allow_loopback = development_configuration();
  return p;
}

base::Status check(std::string_view url, const Policy& policy) {
  const auto refuse = [] { return base::fail("not a control-plane URL of this build"); };
  bool https = false;
  std::string_view rest;
  if (starts_with_nocase(url, "https://")) {
    https = true;
    rest = url.substr(8);
  } else if (starts_with_nocase(url, "http://")) {
    rest = url.substr(7);
  } else {
    return refuse();
  }
  const std::size_t end = rest.find_first_of("/?#");
  const std::string_view authority = rest.substr(0, end);
  if (authority.empty() || authority.find('@') != std::string_view::npos) return refuse();
  for (char c : authority)
    if (static_cast<unsigned char>(c) <= 0x20 || c == '\\' || c == 0x7f) return refuse();
  std::string_view host = authority;
  std::string_view port;
  if (host.front() == '[') {
    const std::size_t close = host.find(']');
    if (close == std::string_view::npos) return refuse();
    port = host.substr(close + 1);
    host = host.substr(0, close + 1);
  } else if (const std::size_t colon = host.find(':'); colon != std::string_view::npos) {
    port = host.substr(colon);
    host = host.substr(0, colon);
  }
  if (!port.empty() && (port.front() != ':' || !all_digits(port.substr(1)))) return refuse();
  const std::string h = base::ascii::lower(host);
  if (policy.allow_loopback && (h == "localhost" || h == "[::1]" || is_loopback_v4(h))) return {};
  if (!https || !port.empty()) return refuse();
  for (const auto& known : policy.https_hosts)
    if (h == known) return {};
  return refuse();
}

}  // namespace control_url
