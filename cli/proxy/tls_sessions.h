// Resumption of the proxies' upstream TLS sessions.
//
// An upstream configuration keeps the sessions that hosts give its connections (TLS 1.3
// tickets, TLS 1.2 sessions), per host name in lower case and port: the newest 4 of each
// of the 256 hosts that gave one last. A new connection to the same name and port offers
// one of them, and each is offered once (a resumed connection is given new ones). Only a
// handshake that completed makes a session, and with the configuration's SSL_VERIFY_PEER
// only one whose certificate and name verified; a session is never offered to another
// name or port, and a host that declines it gets a full handshake, checked as ever.
#pragma once

#include <cstdint>
#include <string_view>

typedef struct ssl_ctx_st SSL_CTX;
typedef struct ssl_st SSL;

namespace proxy {

// Gives the client configuration `ctx` its session cache (freed with it).
void keep_upstream_sessions(SSL_CTX* ctx);

// Before the handshake of `ssl` (a connection of such a configuration) to `host`:`port`:
// sets a kept session of that name and port, and marks the connection so that the
// sessions it is given are kept under them. Nothing on another configuration.
void offer_kept_session(SSL* ssl, std::string_view host, std::uint16_t port);

}  // namespace proxy
