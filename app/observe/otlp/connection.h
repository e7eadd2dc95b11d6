// The requests of the OTLP listener's connections (served in serve.h) as events: their
// OpenTelemetry records mapped, labelled with their account and with whether
// the sending process is a genuine build of the tool it claims to be, then emitted or, for
// model requests the policy would not admit one by one, added to the hourly sums.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "app/observe/otlp/decode.h"
#include "app/observe/otlp/shared.h"
#include "platform/unique_fd.h"

namespace otlp {

// Maps and routes a decoded request's records (after the answer was written), for a peer
// already identified.
void process_records(std::vector<rdl::otlp::OtlpRecord> records, const PeerIdentity& peer, ReceiverShared& shared);

// True for an IPv4 peer in 127.0.0.0/8 or the IPv6 peer ::1.
bool is_loopback_peer(const sockaddr_storage& peer);

// (found, pid): the owner of the connection from 127.0.0.1:client_port to
// 127.0.0.1:server_port, never the agent itself unless `allow_self`.
std::pair<bool, std::uint32_t> loopback_peer_pid(std::uint16_t client_port, std::uint16_t server_port,
                                                 bool allow_self);

// The peer of a connection accepted by the listener at `server_port`: the connection's
// user (any loopback client address), and the process and its image (client 127.0.0.1
// and a connection of the agent's own user only), never the agent itself. The recent
// peers are looked at before every process of the machine.
PeerIdentity identify_peer(std::uint32_t peer_address, std::uint16_t client_port, std::uint16_t server_port);

// The user of a connection accepted by the listener at `server_port` (any loopback client
// address), without looking for its process; none when unknown.
std::optional<std::uint32_t> connection_uid(std::uint32_t peer_address, std::uint16_t client_port,
                                            std::uint16_t server_port);

}  // namespace otlp
