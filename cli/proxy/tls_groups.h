// The key exchange groups of the proxies' TLS configurations.
//
// Both sides prefer X25519 and P-256 among the groups that this process's OpenSSL
// configuration allows: OpenSSL 3.0 computes a key of either in tens of microseconds, of
// P-384 or P-521 in about a millisecond, and a configuration that puts those first (as
// some systems' do) costs that on both sides of every handshake. The allowed set and the
// order of the other groups stay as configured; when the configured list cannot be read,
// a configuration is left as it is.
#pragma once

typedef struct ssl_ctx_st SSL_CTX;

namespace proxy {

// Puts the allowed ones of X25519 and P-256 first in the group list of `ctx`.
void prefer_fast_groups(SSL_CTX* ctx);

// On a server configuration: a TLS 1.3 client whose key shares are all for slower groups
// while it also supports X25519 or P-256 (allowed here) is asked for a share of one of
// those (a HelloRetryRequest), one more round trip on loopback instead of a slow
// computation on each side. A client that supports only slower groups is served with
// them, a client without key shares (TLS 1.2) as it asks.
void ask_for_fast_shares(SSL_CTX* ctx);

}  // namespace proxy
