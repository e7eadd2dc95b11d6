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

// Blocking, with the write time-out; reads are bounded by the request's deadline instead
// (a per-read time-out lets a client that sends a byte now and then hold the connection).
void set_socket_options(int fd, int timeout_ms) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) (void)::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  timeval tv{};
  tv.tv_sec = timeout_ms / 1000;
  tv.tv_usec = static_cast<suseconds_t>((timeout_ms % 1000) * 1000);
  (void)::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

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

void handle_connection(platform::UniqueFd conn, const sockaddr_storage& peer, std::shared_ptr<ReceiverShared> shared,
                       std::optional<std::int64_t> accepted_mono_ms) {
  const Ports& ports = *shared->ports;
  set_socket_options(conn.get(), ports.io_timeout_ms);
  // The whole request, head and body, is due by one deadline from the accept, so that a
  // client trickling bytes frees its slot; a stop of the listener ends the reading at once.
  const std::int64_t deadline = accepted_mono_ms.value_or(ports.clock->monotonic_ms()) + ports.io_timeout_ms;
  http::FdStream stream(conn.get(), *ports.clock, deadline, shared->wake ? &*shared->wake : nullptr);
  auto refuse = [&](std::uint16_t status, std::string_view message) {
    (void)stream.write_all(http::status_response(status, "text/plain", message));
  };
  if (!is_loopback_peer(peer)) return refuse(403, "loopback only");

  auto request = http::read_request(stream);
  if (!request) return refuse(request.error().status, request.error().message);
  auto route = http::validate_request(*request, shared->port);
  if (!route) return refuse(route.error().status, route.error().message);

  std::vector<rdl::otlp::OtlpRecord> records;
  if (route->route != http::Route::metrics) {
    auto decoded = route->route == http::Route::logs ? rdl::otlp::decode_logs(request->body, route->protobuf)
                                                     : rdl::otlp::decode_traces(request->body, route->protobuf);
    if (!decoded) return refuse(400, "malformed OTLP");
    records = std::move(*decoded);
  }
  request.value().body = std::string();

  // The peer is identified while the exporter still waits for its answer.
  PeerIdentity identity;
  if (!records.empty() && peer.ss_family == AF_INET) {
    const auto& in = reinterpret_cast<const sockaddr_in&>(peer);
    identity = ports.peer_identity(ntohl(in.sin_addr.s_addr), ntohs(in.sin_port), shared->port);
  }
  (void)stream.write_all(http::success_response(route->protobuf));
  if (records.empty()) return;
  process_records(std::move(records), identity, *shared);
}

}  // namespace otlp
