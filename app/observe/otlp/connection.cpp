#include "app/observe/otlp/connection.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/time.h>
#include <unistd.h>

#include "app/observe/otlp/http.h"
#include "core/logging/logging.h"
#include "core/rdl/mapping/engine.h"
#include "core/rdl/redact/hosts/hosts.h"
#include "platform/process.h"
#include "platform/tcp_owner.h"

namespace otlp {
namespace {

namespace http = rdl::otlp_http;
using base::Json;
using rdl::otlp::AttributeMap;

// The "user.email" of a record: its own attribute when it has the key, else its
// resource's; used only when it is a text holding "@".
std::optional<std::string> email_attribute(const AttributeMap& attributes, const AttributeMap& resource) {
  const Json* v = nullptr;
  if (auto it = attributes.find("user.email"); it != attributes.end()) v = &it->second;
  else if (auto r = resource.find("user.email"); r != resource.end()) v = &r->second;
  if (!v || !v->is_string()) return std::nullopt;
  const std::string& text = v->get_ref<const std::string&>();
  if (text.find('@') == std::string::npos) return std::nullopt;
  return text;
}

// The one e-mail that the device's accounts of the tool agree on (reloaded at most once a
// minute for all connections together).
std::optional<std::string> cached_account_email(ReceiverShared& shared, std::string_view tool_slug) {
  const Ports& ports = *shared.ports;
  std::lock_guard lock(shared.accounts_mu);
  const std::int64_t mono = ports.clock->monotonic_ms();
  if (mono - shared.accounts_loaded_mono_ms > kAccountsMaxAgeMs) {
    auto rows = ports.load_ai_accounts ? ports.load_ai_accounts() : std::nullopt;
    shared.accounts = rows ? std::move(*rows) : std::vector<AccountRow>{};
    shared.accounts_loaded_mono_ms = mono;
  }
  std::optional<std::string> found;
  for (const AccountRow& row : shared.accounts) {
    if (row.tool_slug != tool_slug || !row.email) continue;
    if (!found) found = *row.email;
    else if (*found != *row.email) return std::nullopt;
  }
  return found;
}

}  // namespace

bool is_loopback_peer(const sockaddr_storage& peer) {
  if (peer.ss_family == AF_INET) {
    const auto& in = reinterpret_cast<const sockaddr_in&>(peer);
    return (ntohl(in.sin_addr.s_addr) >> 24) == 127;
  }
  if (peer.ss_family == AF_INET6) {
    const auto& in6 = reinterpret_cast<const sockaddr_in6&>(peer);
    return IN6_IS_ADDR_LOOPBACK(&in6.sin6_addr);
  }
  return false;
}

std::pair<bool, std::uint32_t> loopback_peer_pid(std::uint16_t client_port, std::uint16_t server_port,
                                                 bool allow_self) {
  platform::tcp_owner::Query q;
  q.client = {platform::tcp_owner::kLoopback, client_port};
  q.server = {platform::tcp_owner::kLoopback, server_port};
  q.excluded_pid = allow_self ? 0 : platform::process::current_process_id();
  q.recent = &platform::tcp_owner::recent_peers();
  auto owner = platform::tcp_owner::connection_owner(q);
  if (!owner || !owner->pid) return {false, 0};
  return {true, *owner->pid};
}

PeerIdentity identify_peer(std::uint32_t peer_address, std::uint16_t client_port, std::uint16_t server_port) {
  platform::tcp_owner::Query q;
  q.client = {peer_address, client_port};
  q.server = {platform::tcp_owner::kLoopback, server_port};
  q.excluded_pid = platform::process::current_process_id();
  // The process is looked for behind 127.0.0.1 only, as the owner lookup always has.
  q.find_pid = peer_address == platform::tcp_owner::kLoopback;
  // The records of another user's connection are dropped whoever sent them.
  q.pid_only_for_uid = static_cast<std::uint32_t>(::geteuid());
  // An exporter opens its next connection from the same process.
  q.recent = &platform::tcp_owner::recent_peers();
  PeerIdentity id;
  auto owner = platform::tcp_owner::connection_owner(q);
  if (!owner) return id;
  id.uid = owner->uid;
  if (owner->pid) {
    id.pid = *owner->pid;
    id.image = platform::process::process_image_path(id.pid);
  }
  return id;
}

std::optional<std::uint32_t> connection_uid(std::uint32_t peer_address, std::uint16_t client_port,
                                            std::uint16_t server_port) {
  platform::tcp_owner::Query q;
  q.client = {peer_address, client_port};
  q.server = {platform::tcp_owner::kLoopback, server_port};
  q.find_pid = false;
  auto owner = platform::tcp_owner::connection_owner(q);
  if (!owner) return std::nullopt;
  return owner->uid;
}

void process_records(std::vector<rdl::otlp::OtlpRecord> records, const PeerIdentity& peer, ReceiverShared& shared) {
  const Ports& ports = *shared.ports;
  if (!peer.uid || *peer.uid != ports.own_uid) {
    logging::debug(kLogTarget, "otlp receiver: records of a connection of another user were dropped");
    return;
  }
  const auto device_id = ports.device_id();
  if (!device_id) return;
  const std::int64_t now = wall_now_ms(ports);
  std::uint64_t unverified = 0;

  // One mapping record per request; its resource is copied once per resource.
  rdl::mapping::OtelRecord view;
  const AttributeMap* resource = nullptr;
  for (rdl::otlp::OtlpRecord& rec : records) {
    if (rec.resource.get() != resource) {
      resource = rec.resource.get();
      view.resource = resource ? *resource : AttributeMap{};
    }
    view.timestamp_ms = rec.time_ms;
    view.body = std::move(rec.body);
    view.trace_id = std::move(rec.trace_id);
    view.span_id = std::move(rec.span_id);
    view.parent_span_id = std::move(rec.parent_span_id);
    view.name = std::move(rec.name);
    view.start_ms = rec.start_ms;
    view.end_ms = rec.end_ms;
    view.attributes = std::move(rec.attributes);

    std::optional<rdl::mapping::MappedEvent> mapped;
    {
      std::lock_guard lock(shared.mapping_mu);
      mapped = rdl::mapping::map_otel_record(view, shared.mapping, *device_id, now);
    }
    if (!mapped) continue;
    rdl::RdlEvent& ev = mapped->event;
    const std::string slug = ev.tool_slug.value_or("");
    const bool verified = ports.peer_is_tool_build(peer, slug);

    // A peer that is not a build of the tool does not choose the account it reports for.
    std::optional<std::string> email;
    if (verified) email = email_attribute(view.attributes, view.resource);
    if (!email) email = cached_account_email(shared, slug);
    ev.account_email_domain.reset();
    if (email) ev.account_email_domain = rdl::normalize_host_name(*email);
    Json ref = Json::object();
    ref["peer_verified"] = verified;
    ref["runtime"] = mapped->runtime;
    ev.source_ref = std::move(ref);
    if (!verified) ++unverified;

    if (!ports.source_enabled(ev.collector)) continue;
    if (ev.event_type == rdl::hourly::kCompletedType && !ports.policy_admits_event(ev)) {
      const std::string salt = ports.device_salt ? ports.device_salt() : std::string();
      std::lock_guard lock(shared.hourly_mu);
      try {
        (void)rdl::hourly::record_model_request(shared.hourly, ev, email, salt);
      } catch (...) {
        shared.hourly_poisoned = true;
      }
      continue;
    }
    ports.emit(std::move(ev));
  }
  if (unverified > 0) ports.count_collector_anomaly("otlp_unverified_peer_records", unverified);
}

}  // namespace otlp
