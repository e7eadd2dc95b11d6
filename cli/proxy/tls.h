// The proxy's two TLS configurations (OpenSSL 3, TLS 1.2 and 1.3): the server side that
// the agent sees, presenting the local leaf for every name it asks, and the client side
// towards the real host, which always verifies the host's certificate and name.
//
// Upstream trust is the system's certificate store (what X509_STORE_set_default_paths
// gives, honouring SSL_CERT_FILE and SSL_CERT_DIR like every OpenSSL program), plus an
// extra roots file that only code can give (tests, the probe). Verification is never
// switched off. The roots of the system's bundle file are kept unparsed and parsed when a
// verification asks for their subject, so that the proxy holds the few it uses, not all.
//
// A new connection costs little on either side: both prefer the fast key exchange groups
// (tls_groups.h), and an upstream configuration resumes the sessions that a host gave it
// before (tls_sessions.h).
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream_base.hpp>

#include "base/result.h"

typedef struct ssl_st SSL;

namespace proxy {

// A leaf certificate (PEM, optionally followed by its chain) and its private key (PEM).
struct LeafCertificate {
  std::string cert_pem;
  std::string key_pem;
};

using TlsContext = std::shared_ptr<boost::asio::ssl::context>;

// The server configuration with the leaf and the ALPN list "http/1.1", "h2": a client
// offering both is served HTTP/1.1, one offering only "h2" HTTP/2.
base::Result<TlsContext> leaf_tls_server_config(const LeafCertificate& leaf);

// The client configuration for upstream connections with the ALPN list "http/1.1" alone.
// `extra_roots` is read as PEM; its failures: "the upstream roots cannot be read", "the
// upstream roots cannot be used: {}", "the upstream roots hold no certificate".
base::Result<TlsContext> upstream_tls_config(const std::optional<std::filesystem::path>& extra_roots = std::nullopt);

// Another upstream configuration with the ALPN list `alpn` that verifies against the very
// store of `with` (one store, loaded once, for both), with sessions of its own.
base::Result<TlsContext> upstream_tls_config_sharing(const TlsContext& with, const std::vector<std::string>& alpn);

// Replaces the ALPN list. On a server configuration, the first entry of `protocols` that
// the client offers is selected; a client that offers only others is refused with the
// alert no_application_protocol; a client without ALPN is served without a protocol.
void set_server_alpn(boost::asio::ssl::context& context, std::vector<std::string> protocols);
void set_client_alpn(boost::asio::ssl::context& context, const std::vector<std::string>& protocols);

// The protocol that the server configuration `server` (its list of set_server_alpn) will
// select for the client whose first bytes are `hello`: empty when the client offers none;
// none when they do not hold a whole ClientHello (read_client_hello) or the client offers
// only others.
std::optional<std::string> alpn_for_hello(boost::asio::ssl::context& server, std::string_view hello);

// Prepares a client connection for `host`:`port`: SNI and the checked name for a DNS
// name; the checked address (no SNI) for an IP address; on an upstream configuration, a
// session that the same name and port gave before, to resume (tls_sessions.h). Fails for
// a host that is no valid name.
base::Status prepare_client_session(SSL* ssl, std::string_view host, std::uint16_t port);

// The wire form of an ALPN list: each entry preceded by its length.
std::string alpn_wire(const std::vector<std::string>& protocols);

// The protocol the handshake selected by ALPN, empty when none.
std::string selected_alpn(const SSL* ssl);

}  // namespace proxy
