#include "cli/capture/run_state.h"

#include <openssl/rand.h>

#include <algorithm>
#include <functional>

#include "base/utf8.h"
#include "cli/proxy/connect.h"
#include "base/unicode.h"

namespace capture {

std::pair<bool, std::size_t> CaptureLog::add_connection(ConnectionShape shape) {
  std::lock_guard lock(mu_);
  if (connections_.size() >= connection_limit_) return {false, connections_.size()};
  connections_.push_back(std::move(shape));
  return {true, connections_.size() - 1};
}

void CaptureLog::add_exchange(std::size_t index, ExchangeShape exchange) {
  std::lock_guard lock(mu_);
  if (exchange_count_ >= exchange_limit_ || index >= connections_.size()) return;
  connections_[index].exchanges.push_back(std::move(exchange));
  if (++exchange_count_ >= exchange_limit_) exchanges_full_.store(true, std::memory_order_relaxed);
}

std::pair<std::vector<ConnectionShape>, std::size_t> CaptureLog::take() {
  std::lock_guard lock(mu_);
  exchanges_full_.store(exchange_limit_ == 0, std::memory_order_relaxed);
  return {std::exchange(connections_, {}), std::exchange(exchange_count_, 0)};
}

std::size_t LeafKeyHash::operator()(const LeafKey& key) const {
  static const std::size_t seed = [] {
    std::size_t s = 0;
    if (RAND_bytes(reinterpret_cast<unsigned char*>(&s), sizeof s) != 1) s = std::hash<const void*>{}(&s);
    return s;
  }();
  std::size_t h = seed ^ (key.http2 ? 0x9e3779b97f4a7c15ull : 0);
  for (unsigned char c : key.host) h = (h ^ c) * 0x100000001b3ull + (h >> 29);
  return h ^ (h >> 31);
}

std::string alpn_name(std::string_view id) {
  if (id == "h2" || id == "h3" || id == "http/1.0" || id == "http/1.1") return std::string(id);
  return "other";
}

std::vector<std::string> upstream_alpn_offer(const std::vector<std::string>& client_ids) {
  std::vector<std::string> offer;
  for (const auto& id : client_ids) {
    if ((id == "h2" || id == "http/1.1") && std::ranges::find(offer, id) == offer.end()) offer.push_back(id);
  }
  if (offer.empty()) offer.emplace_back("http/1.1");
  return offer;
}

namespace {

bool is_digits(std::string_view s) {
  return !s.empty() && std::ranges::all_of(s, [](char c) { return c >= '0' && c <= '9'; });
}

bool plain_host(std::string_view host) {
  return std::ranges::all_of(host, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
  });
}

bool bracketed_address(std::string_view host) {
  if (host.size() < 3 || host.front() != '[' || host.back() != ']') return false;
  return std::ranges::all_of(host.substr(1, host.size() - 2), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == '.' || c == ':';
  });
}

std::string normalised_target(std::string_view target) {
  const std::string lowered = base::ascii::lower(target);
  const std::string_view t = lowered;
  const std::size_t colon = t.rfind(':');
  const bool ok = [&] {
    if (t.size() > 260 || colon == std::string_view::npos || colon == 0) return false;
    const std::string_view host = t.substr(0, colon), port = t.substr(colon + 1);
    if (!plain_host(host) && !bracketed_address(host)) return false;
    if (!is_digits(port)) return false;
    const std::size_t first = port.find_first_not_of('0');
    if (first == std::string_view::npos) return false;
    const std::string_view value = port.substr(first);
    return value.size() < 5 || (value.size() == 5 && value <= "65535");
  }();
  return ok ? lowered : std::string("{target}");
}

std::vector<std::string> alpn_names(const std::vector<std::string>& ids) {
  std::vector<std::string> names;
  for (const auto& id : ids) {
    std::string name = alpn_name(base::utf8::lossy(id));
    if (std::ranges::find(names, name) == names.end()) names.push_back(std::move(name));
  }
  return names;
}

}  // namespace

ConnectionShape new_connection_shape(std::string_view target, const std::vector<std::string>& client_ids,
                                     const std::optional<std::string>& selected,
                                     const std::optional<std::string>& upstream, ConnectionOutcome outcome) {
  ConnectionShape shape;
  shape.target = normalised_target(target);
  shape.client_alpn = alpn_names(client_ids);
  if (selected) shape.client_selected_alpn = alpn_name(*selected);
  if (upstream) shape.upstream_alpn = alpn_name(*upstream);
  shape.outcome = outcome;
  return shape;
}

base::Result<proxy::TlsContext> leaf_for_host(CaptureState& state, std::string_view host, bool http2) {
  LeafKey key{base::ascii::lower(host), http2};
  {
    std::lock_guard lock(state.leaf_mu);
    if (auto it = state.leaves.find(key); it != state.leaves.end()) return it->second;
  }
  cert::Env env;
  env.clock = state.clock;
  auto leaf = cert::issue_capture_leaf(state.ca, key.host, env);
  if (!leaf) return std::unexpected(leaf.error());
  state.leaves_issued.fetch_add(1);
  auto config = proxy::leaf_tls_server_config(proxy::LeafCertificate{leaf->cert_pem, leaf->key_pem});
  if (!config) return std::unexpected(config.error());
  proxy::set_server_alpn(**config, {http2 ? "h2" : "http/1.1"});
  std::lock_guard lock(state.leaf_mu);
  if (state.leaves.size() < state.limits.leaves || state.leaves.contains(key)) state.leaves[key] = *config;
  return *config;
}

std::optional<std::string> find_version(std::string_view probe) {
  auto digit = [&](std::size_t i) { return i < probe.size() && probe[i] >= '0' && probe[i] <= '9'; };
  std::size_t i = 0;
  while (i < probe.size()) {
    if (!digit(i)) {
      ++i;
      continue;
    }
    const std::size_t start = i;
    bool dotted = false;
    while (true) {
      while (digit(i)) ++i;
      if (i < probe.size() && probe[i] == '.' && digit(i + 1)) {
        dotted = true;
        ++i;
        continue;
      }
      break;
    }
    if (dotted && i - start <= 32) return std::string(probe.substr(start, i - start));
  }
  return std::nullopt;
}

namespace {

bool system_form(std::string_view s) {
  if (s.empty() || s.size() > 64) return false;
  return std::ranges::all_of(s, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' || c == '+' ||
           c == '-' || c == '.' || c == '_';
  });
}

bool date_form(std::string_view s) {
  if (s.size() != 10) return false;
  for (std::size_t i = 0; i < 10; ++i) {
    const bool want_dash = i == 4 || i == 7;
    if (want_dash ? s[i] != '-' : !(s[i] >= '0' && s[i] <= '9')) return false;
  }
  return true;
}

}  // namespace

CaptureShape new_document(std::string_view probe, std::string_view system, std::string_view date) {
  CaptureShape doc;
  doc.agent_version = find_version(probe);
  doc.system = system_form(system) ? std::string(system) : "unknown";
  doc.date = date_form(date) ? std::string(date) : "unknown";
  return doc;
}

}  // namespace capture
