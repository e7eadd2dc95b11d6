// The TLS 1.3 cipher suites of the proxies' TLS configurations.
//
// Every byte a proxy relays is decrypted on one side and encrypted again on the other, so
// the speed of the AEAD bounds its streaming. Which of AES-256-GCM and ChaCha20-Poly1305
// is faster depends on the machine and on the OpenSSL build: some builds seal
// ChaCha20-Poly1305 with wide vector units at nearly twice their rate of AES-GCM, while a
// build with vector AES reverses that. The process measures both once; when
// ChaCha20-Poly1305 is clearly faster, it goes first among the configured suites, on the
// agent's side as the server's choice and on the host's side as the first offer. The
// allowed set stays as configured (a configuration without ChaCha20-Poly1305, as in FIPS
// mode, is left as it is), and TLS 1.2 is not touched.
#pragma once

#include <string_view>

typedef struct ssl_ctx_st SSL_CTX;

namespace proxy {

// The TLS 1.3 suite this process prefers ("TLS_CHACHA20_POLY1305_SHA256"), or empty when
// the configured order stands.
std::string_view preferred_suite();

// Puts the preferred suite first among `ctx`'s TLS 1.3 suites; on a server configuration
// the server's order then decides.
void prefer_fast_suite(SSL_CTX* ctx, bool server);

}  // namespace proxy
