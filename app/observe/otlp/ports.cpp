#include <unistd.h>

#include <chrono>

#include "app/observe/otlp/connection.h"
#include "app/observe/proc/peer.h"
#include "app/observe/otlp/shared.h"
#include "app/pipeline/rdl/context.h"
#include "app/pipeline/rdl/emit.h"
#include "app/account/session/session.h"
#include "core/identity/account_salt.h"
#include "platform/identity.h"

namespace otlp {
namespace {

// The account salt of the state folder, read once it exists.
std::string cached_device_salt() {
  static std::mutex mu;
  static std::string salt;
  std::lock_guard lock(mu);
  if (salt.empty()) {
    if (auto dir = app_identity::local_state_dir())
      if (auto s = account_salt::load_or_create(*dir)) salt = std::move(*s);
  }
  return salt;
}

}  // namespace

ReceiverShared::ReceiverShared(std::shared_ptr<const Ports> p, rdl::hourly::HourlyState h, std::uint16_t bound_port)
    : ports(std::move(p)), hourly(std::move(h)), port(bound_port), wake(platform::WakeFd::create()) {
  // Dated 61 s back so that the first lookup loads the list.
  accounts_loaded_mono_ms = ports->clock->monotonic_ms() - kAccountsMaxAgeMs - 1000;
}

void ReceiverShared::request_stop() {
  stop.store(true);
  if (wake) wake->signal();
}

void ReceiverShared::connection_done() {
  {
    std::lock_guard lock(done_mu_);
    in_flight.fetch_sub(1);
  }
  done_cv_.notify_all();
}

bool ReceiverShared::wait_connections_done(std::int64_t max_ms) {
  std::unique_lock lock(done_mu_);
  return done_cv_.wait_for(lock, std::chrono::milliseconds(max_ms < 0 ? 0 : max_ms),
                           [&] { return in_flight.load() == 0; });
}

std::int64_t wall_now_ms(const Ports& ports) {
  const std::int64_t now = ports.clock->now_ms();
  return now < 0 ? 0 : now;
}

std::shared_ptr<const Ports> default_ports(const base::Clock& clock, AccountsLoader load_ai_accounts) {
  auto p = std::make_shared<Ports>();
  p->is_enrolled = [] { return session::is_enrolled(); };
  p->otlp_port = [] { return session::otlp_port(); };
  p->device_id = [] { return session::device_id(); };
  p->source_enabled = [](std::string_view source) { return rdl::source_enabled(source); };
  p->policy_admits_event = [](const rdl::RdlEvent& ev) { return rdl::event_type_permitted(ev); };
  p->emit = [](rdl::RdlEvent ev) { (void)rdl::emit(std::move(ev)); };
  p->report_collector_error = [](std::string_view code, std::string_view detail) {
    rdl::report_collector_error(code, detail);
  };
  p->count_collector_anomaly = [](std::string_view name, std::uint64_t n) { rdl::count_collector_anomaly(name, n); };
  p->state_dir = [] { return app_identity::local_state_dir(); };
  p->device_salt = [] { return cached_device_salt(); };
  p->load_ai_accounts = std::move(load_ai_accounts);
  p->peer_identity = [](std::uint32_t addr, std::uint16_t client, std::uint16_t server) {
    return identify_peer(addr, client, server);
  };
  p->peer_uid = [](std::uint32_t addr, std::uint16_t client, std::uint16_t server) {
    return connection_uid(addr, client, server);
  };
  // A genuine build is signed by one of the runtime's publishers (the verdict cache of
  // app/observe/proc); executables here carry no signer, so no peer is verified.
  p->peer_is_tool_build = [](const PeerIdentity& peer, std::string_view slug) {
    proc::PeerIdentity id;
    if (peer.image) id.image_path = peer.image->string();
    if (peer.pid != 0) id.pid = peer.pid;
    return proc::process_file_info(id, slug);
  };
  p->own_uid = static_cast<std::uint32_t>(::geteuid());
  p->clock = &clock;
  return p;
}

}  // namespace otlp
