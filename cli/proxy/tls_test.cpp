#include "cli/proxy/tls.h"

#include <openssl/pem.h>
#include <openssl/ssl.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/proxy/proxy_testing.h"
#include "cli/proxy/tls_suites.h"

namespace proxy {
namespace {

using testing::TestCa;

struct SslFree {
  void operator()(SSL* ssl) const { SSL_free(ssl); }
};
using Ssl = std::unique_ptr<SSL, SslFree>;

// Runs the handshake of `client` with `server` in memory; then the server sends a byte,
// which the client reads together with the tickets sent before it. False when either
// side fails.
bool handshake(SSL* client, SSL* server) {
  BIO* client_end = nullptr;
  BIO* server_end = nullptr;
  if (BIO_new_bio_pair(&client_end, 0, &server_end, 0) != 1) return false;
  SSL_set_bio(client, client_end, client_end);
  SSL_set_bio(server, server_end, server_end);
  SSL_set_connect_state(client);
  SSL_set_accept_state(server);
  bool client_done = false, server_done = false;
  const auto step = [](SSL* ssl, bool& done) {
    if (done) return true;
    const int rv = SSL_do_handshake(ssl);
    done = rv == 1;
    return done || SSL_get_error(ssl, rv) == SSL_ERROR_WANT_READ;
  };
  for (int round = 0; round < 10 && !(client_done && server_done); ++round) {
    if (!step(client, client_done) || !step(server, server_done)) return false;
  }
  char byte = 'x';
  return client_done && server_done && SSL_write(server, &byte, 1) == 1 && SSL_read(client, &byte, 1) == 1;
}

// A server configuration for `cert` and its own tickets (the proxy's leaf configuration).
TlsContext server_for(const testing::KeyPair& cert) {
  auto server = leaf_tls_server_config({cert.cert_pem, cert.key_pem});
  EXPECT_TRUE(server) << (server ? "" : server.error().message);
  return server ? *server : nullptr;
}

// An upstream configuration that trusts `ca`'s root (from a file of its own); null on failure.
TlsContext upstream_trusting(const TestCa& ca, const std::string& tag) {
  const auto dir = std::filesystem::temp_directory_path() / ("proxy-" + tag + "-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  testing::write_text(dir / "roots.pem", ca.cert_pem());
  auto upstream = upstream_tls_config(dir / "roots.pem");
  std::filesystem::remove_all(dir);
  EXPECT_TRUE(upstream) << (upstream ? "" : upstream.error().message);
  return upstream ? *upstream : nullptr;
}

// The name of the group that a connection agreed on.
std::string group_of(SSL* ssl) { return OBJ_nid2sn(SSL_get_negotiated_group(ssl)); }

// A fixture with an upstream configuration trusting its root and a host for every name
// the cases use.
class UpstreamTlsSessions : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("proxy-sessions-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
    testing::write_text(dir_ / "roots.pem", root_.cert_pem());
    fresh();
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // A new upstream configuration, which keeps no session yet, and a new host.
  void fresh() {
    auto upstream = upstream_tls_config(dir_ / "roots.pem");
    ASSERT_TRUE(upstream) << upstream.error().message;
    upstream_ = *upstream;
    host_ = server_for(root_.leaf({"api.test", "other.test", "IP:127.0.0.1"}));
    ASSERT_TRUE(host_);
  }

  // A client connection prepared for `name`:`port`.
  Ssl client(const std::string& name, std::uint16_t port) {
    Ssl ssl(SSL_new(upstream_->native_handle()));
    EXPECT_TRUE(prepare_client_session(ssl.get(), name, port));
    return ssl;
  }
  // Whether a prepared client's handshake with `host` succeeded and resumed a session.
  struct Outcome {
    bool ok = false;
    bool resumed = false;
  };
  static Outcome connect(Ssl client, const TlsContext& host) {
    Ssl server(SSL_new(host->native_handle()));
    const bool ok = handshake(client.get(), server.get());
    return {ok, ok && SSL_session_reused(client.get()) == 1};
  }

  std::filesystem::path dir_;
  TestCa root_{"Upstream Root"};
  TlsContext upstream_;
  TlsContext host_;
};

TEST_F(UpstreamTlsSessions, AreResumedOnlyForTheNameAndPortThatGaveThem) {
  struct Case {
    std::string name;
    std::uint16_t port;
    bool resumed;
  };
  const Case cases[] = {
      {"api.test", 443, true},
      {"API.Test", 443, true},
      {"other.test", 443, false},
      {"api.test", 8443, false},
      {"127.0.0.1", 443, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + ":" + std::to_string(c.port));
    fresh();
    const Outcome first = connect(client("api.test", 443), host_);
    ASSERT_TRUE(first.ok);
    EXPECT_FALSE(first.resumed);
    const Outcome next = connect(client(c.name, c.port), host_);
    ASSERT_TRUE(next.ok);
    EXPECT_EQ(next.resumed, c.resumed);
  }
}

TEST_F(UpstreamTlsSessions, AHostThatCannotResumeIsCheckedInFull) {
  ASSERT_TRUE(connect(client("api.test", 443), host_).ok);
  // Another server under the same name, whose ticket keys differ and whose certificate
  // no trusted root signed: the session offered to it does not spare the check.
  TlsContext impostor = server_for(testing::self_signed("api.test"));
  ASSERT_TRUE(impostor);
  EXPECT_FALSE(connect(client("api.test", 443), impostor).ok);
  // A host whose certificate names another host is refused the same way.
  TlsContext misnamed = server_for(root_.leaf({"elsewhere.test"}));
  ASSERT_TRUE(misnamed);
  ASSERT_TRUE(connect(client("api.test", 443), host_).ok);
  EXPECT_FALSE(connect(client("api.test", 443), misnamed).ok);
}

TEST(TlsKeyExchange, TheProxyAsksAClientForAFastShare) {
  TestCa ca;
  TlsContext server = server_for(ca.leaf({"api.test"}));
  ASSERT_TRUE(server);
  SSL_CTX* plain = SSL_CTX_new(TLS_client_method());
  struct Case {
    std::string groups;  // the client's, its key share for the first
    std::string agreed;
    int hellos;  // ClientHello messages the client sent
  };
  const Case cases[] = {
      {"P-384:X25519", "X25519", 2},
      {"P-521:P-384:P-256", "prime256v1", 2},
      {"X25519:P-384", "X25519", 1},
      {"P-256:P-384", "prime256v1", 1},
      {"P-384", "secp384r1", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.groups);
    Ssl client(SSL_new(plain));
    ASSERT_EQ(SSL_set1_groups_list(client.get(), c.groups.c_str()), 1);
    int hellos = 0;
    SSL_set_msg_callback_arg(client.get(), &hellos);
    SSL_set_msg_callback(client.get(), [](int write_p, int, int content_type, const void* buf, size_t len, SSL*,
                                          void* arg) {
      if (write_p && content_type == SSL3_RT_HANDSHAKE && len > 0 &&
          static_cast<const unsigned char*>(buf)[0] == SSL3_MT_CLIENT_HELLO)
        ++*static_cast<int*>(arg);
    });
    Ssl accepted(SSL_new(server->native_handle()));
    ASSERT_TRUE(handshake(client.get(), accepted.get()));
    EXPECT_EQ(group_of(client.get()), c.agreed);
    EXPECT_EQ(hellos, c.hellos);
  }
  SSL_CTX_free(plain);
}

TEST(TlsKeyExchange, TheUpstreamSideOffersAFastShareFirst) {
  // A host that takes P-384 as readily as X25519 gets the share the proxy sends first.
  TestCa ca;
  TlsContext upstream = upstream_trusting(ca, "groups");
  ASSERT_TRUE(upstream);
  const auto leaf = ca.leaf({"api.test"});
  SSL_CTX* host = SSL_CTX_new(TLS_server_method());
  BIO* cert_bio = BIO_new_mem_buf(leaf.cert_pem.data(), static_cast<int>(leaf.cert_pem.size()));
  X509* cert = PEM_read_bio_X509(cert_bio, nullptr, nullptr, nullptr);
  BIO* key_bio = BIO_new_mem_buf(leaf.key_pem.data(), static_cast<int>(leaf.key_pem.size()));
  EVP_PKEY* key = PEM_read_bio_PrivateKey(key_bio, nullptr, nullptr, nullptr);
  ASSERT_EQ(SSL_CTX_use_certificate(host, cert), 1);
  ASSERT_EQ(SSL_CTX_use_PrivateKey(host, key), 1);
  ASSERT_EQ(SSL_CTX_set1_groups_list(host, "P-384:X25519"), 1);
  Ssl client(SSL_new(upstream->native_handle()));
  ASSERT_TRUE(prepare_client_session(client.get(), "api.test", 443));
  Ssl accepted(SSL_new(host));
  ASSERT_TRUE(handshake(client.get(), accepted.get()));
  EXPECT_EQ(group_of(client.get()), "X25519");
  X509_free(cert);
  EVP_PKEY_free(key);
  BIO_free(cert_bio);
  BIO_free(key_bio);
  SSL_CTX_free(host);
}

TEST(TlsCipherSuites, TheFasterSuiteIsTheAgentsSideChoiceAndTheHostsSideFirstOffer) {
  // Empty where the configured order stands on this machine: then the client's order does.
  const std::string preferred(preferred_suite());
  const std::string aes256 = "TLS_AES_256_GCM_SHA384", aes128 = "TLS_AES_128_GCM_SHA256",
                    chacha = "TLS_CHACHA20_POLY1305_SHA256";
  TestCa ca;
  TlsContext server = server_for(ca.leaf({"api.test"}));
  ASSERT_TRUE(server);
  SSL_CTX* plain = SSL_CTX_new(TLS_client_method());
  struct Case {
    std::string offered;  // the agent's suites, in its order
    std::string agreed;
  };
  const Case cases[] = {
      {aes256 + ":" + chacha + ":" + aes128, preferred.empty() ? aes256 : preferred},
      {aes128, aes128},
      {chacha, chacha},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.offered);
    Ssl client(SSL_new(plain));
    ASSERT_EQ(SSL_set_ciphersuites(client.get(), c.offered.c_str()), 1);
    Ssl accepted(SSL_new(server->native_handle()));
    ASSERT_TRUE(handshake(client.get(), accepted.get()));
    EXPECT_EQ(SSL_CIPHER_get_name(SSL_get_current_cipher(client.get())), c.agreed);
  }
  SSL_CTX_free(plain);

  // A host that follows its client's order (OpenSSL's default) takes the one offered first.
  TlsContext upstream = upstream_trusting(ca, "suites");
  ASSERT_TRUE(upstream);
  TlsContext host = server_for(ca.leaf({"api.test"}));
  ASSERT_TRUE(host);
  SSL_CTX_clear_options(host->native_handle(), SSL_OP_CIPHER_SERVER_PREFERENCE);
  Ssl client(SSL_new(upstream->native_handle()));
  ASSERT_TRUE(prepare_client_session(client.get(), "api.test", 443));
  Ssl accepted(SSL_new(host->native_handle()));
  ASSERT_TRUE(handshake(client.get(), accepted.get()));
  EXPECT_EQ(SSL_CIPHER_get_name(SSL_get_current_cipher(client.get())), preferred.empty() ? aes256 : preferred);
}

// The first bytes a client with the ALPN list `alpn` (none when empty) sends.
std::string client_hello(const std::vector<std::string>& alpn) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  SSL* ssl = SSL_new(ctx);
  BIO* in = BIO_new(BIO_s_mem());
  BIO* out = BIO_new(BIO_s_mem());
  SSL_set_bio(ssl, in, out);
  if (!alpn.empty()) {
    const std::string wire = alpn_wire(alpn);
    SSL_set_alpn_protos(ssl, reinterpret_cast<const unsigned char*>(wire.data()), static_cast<unsigned>(wire.size()));
  }
  SSL_set_tlsext_host_name(ssl, "api.test");
  SSL_set_connect_state(ssl);
  (void)SSL_do_handshake(ssl);
  char* data = nullptr;
  const long n = BIO_get_mem_data(out, &data);
  std::string bytes(data, n > 0 ? static_cast<std::size_t>(n) : 0);
  SSL_free(ssl);
  SSL_CTX_free(ctx);
  return bytes;
}

TEST(LeafTlsServerConfig, TheProtocolItWillChooseIsReadFromTheClientHello) {
  TestCa ca;
  const auto server = server_for(ca.leaf({"api.test"}));
  ASSERT_TRUE(server);
  const std::string both = client_hello({"h2", "http/1.1"});
  const struct {
    const char* what;
    std::string bytes;
    std::optional<std::string> chosen;
  } cases[] = {
      {"h2 and http/1.1", both, "http/1.1"},
      {"h2 alone", client_hello({"h2"}), "h2"},
      {"no ALPN", client_hello({}), ""},
      {"only others", client_hello({"foo", "spdy/3"}), std::nullopt},
      {"followed by more bytes", both + "\x17\x03\x03", "http/1.1"},
      {"cut short", both.substr(0, both.size() - 1), std::nullopt},
      {"a header alone", both.substr(0, 5), std::nullopt},
      {"no TLS", "GET / HTTP/1.1\r\n\r\n", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(alpn_for_hello(*server, c.bytes), c.chosen) << c.what;
  }
}

TEST(LeafTlsServerConfig, RefusalsAndTheirTexts) {
  TestCa ca;
  const auto leaf = ca.leaf({"api.test"});
  const auto other = ca.leaf({"other.test"});
  struct Case {
    std::string cert;
    std::string key;
    std::string error;  // empty: accepted; a text ending in ':' is a prefix
  };
  const Case cases[] = {
      {leaf.cert_pem, leaf.key_pem, ""},
      {leaf.cert_pem + ca.cert_pem(), leaf.key_pem, ""},
      {leaf.key_pem, leaf.key_pem, "the leaf has no certificate"},
      {"", leaf.key_pem, "the leaf has no certificate"},
      {"-----BEGIN CERTIFICATE-----\nnot base64 at all\n-----END CERTIFICATE-----\n", leaf.key_pem,
       "the leaf certificate cannot be read"},
      {leaf.cert_pem, "", "the leaf key cannot be read"},
      {leaf.cert_pem, leaf.cert_pem, "the leaf key cannot be read"},
      {leaf.cert_pem, other.key_pem, "the leaf cannot be used:"},
  };
  for (const auto& c : cases) {
    auto config = leaf_tls_server_config({c.cert, c.key});
    if (c.error.empty()) {
      EXPECT_TRUE(config) << (config ? "" : config.error().message);
    } else if (c.error.back() == ':') {
      ASSERT_FALSE(config);
      EXPECT_TRUE(config.error().message.starts_with(c.error + " ")) << config.error().message;
    } else {
      ASSERT_FALSE(config);
      EXPECT_EQ(config.error().message, c.error);
    }
  }
}

TEST(UpstreamTlsConfig, ExtraRootsFile) {
  const auto dir = std::filesystem::temp_directory_path() / ("proxy-tls-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  TestCa ca;
  testing::write_text(dir / "roots.pem", ca.cert_pem());
  testing::write_text(dir / "empty.pem", "no certificate here\n");
  testing::write_text(dir / "bad.pem", "-----BEGIN CERTIFICATE-----\n@@@@\n-----END CERTIFICATE-----\n");
  struct Case {
    std::optional<std::filesystem::path> roots;
    std::string error;
  };
  const Case cases[] = {
      {std::nullopt, ""},
      {dir / "roots.pem", ""},
      {dir / "missing.pem", "the upstream roots cannot be read"},
      {dir / "empty.pem", "the upstream roots hold no certificate"},
      {dir / "bad.pem", "the upstream roots cannot be used: the file is not readable PEM"},
  };
  for (const auto& c : cases) {
    auto config = upstream_tls_config(c.roots);
    if (c.error.empty()) {
      ASSERT_TRUE(config) << config.error().message;
      EXPECT_EQ(SSL_CTX_get_verify_mode((*config)->native_handle()), SSL_VERIFY_PEER);
    } else {
      ASSERT_FALSE(config);
      EXPECT_EQ(config.error().message, c.error);
    }
  }
  std::filesystem::remove_all(dir);
}

// The PEM of `cert_pem` as a trusted certificate (with its own trust settings' section).
std::string trusted_form(const std::string& cert_pem) {
  BIO* in = BIO_new_mem_buf(cert_pem.data(), static_cast<int>(cert_pem.size()));
  X509* cert = PEM_read_bio_X509(in, nullptr, nullptr, nullptr);
  BIO* out = BIO_new(BIO_s_mem());
  PEM_write_bio_X509_AUX(out, cert);
  char* data = nullptr;
  const long n = BIO_get_mem_data(out, &data);
  std::string pem(data, static_cast<std::size_t>(n));
  BIO_free(out);
  X509_free(cert);
  BIO_free(in);
  return pem;
}

TEST(UpstreamTlsConfig, SystemBundleRoots) {
  // The system's bundle (SSL_CERT_FILE) decides which hosts verify, for the configuration
  // and for another sharing its store, whichever way its roots are read.
  const auto dir = std::filesystem::temp_directory_path() / ("proxy-bundle-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir / "no-hashes");
  TestCa root("Upstream Root");
  TestCa impostor("Upstream Root");  // the same subject, another key
  TestCa other("Other Root");
  const auto host = server_for(root.leaf({"api.test"}));
  ASSERT_TRUE(host);
  struct Case {
    const char* what;
    std::string bundle;  // empty: no file
    bool verifies;
    // The bundle once the configuration was made (empty: no file), when it changed since.
    std::optional<std::string> later = std::nullopt;
  };
  const Case cases[] = {
      {"among others", other.cert_pem() + root.cert_pem() + other.cert_pem(), true},
      {"before one of the same subject", root.cert_pem() + impostor.cert_pem(), true},
      {"only one of the same subject", impostor.cert_pem() + other.cert_pem(), false},
      {"none", "", false},
      {"with trust settings", other.cert_pem() + trusted_form(root.cert_pem()), true},
      // OpenSSL's own reading takes nothing of such a file.
      {"not readable PEM", root.cert_pem() + "-----BEGIN CERTIFICATE-----\n@@@@\n-----END CERTIFICATE-----\n", false},
      {"moved in the file since", root.cert_pem(), true, other.cert_pem() + other.cert_pem() + root.cert_pem()},
      {"gone from the file since", root.cert_pem() + other.cert_pem(), false, other.cert_pem()},
      {"replaced since by one of the same subject", root.cert_pem(), false, impostor.cert_pem()},
      {"with the file gone since", root.cert_pem(), false, ""},
  };
  const char* saved_file = std::getenv("SSL_CERT_FILE");
  const char* saved_dir = std::getenv("SSL_CERT_DIR");
  const std::string keep_file = saved_file ? saved_file : "", keep_dir = saved_dir ? saved_dir : "";
  ::setenv("SSL_CERT_DIR", (dir / "no-hashes").c_str(), 1);
  for (const auto& c : cases) {
    const auto bundle = dir / "bundle.pem";
    std::filesystem::remove(bundle);
    if (!c.bundle.empty()) testing::write_text(bundle, c.bundle);
    ::setenv("SSL_CERT_FILE", bundle.c_str(), 1);
    auto config = upstream_tls_config();
    ASSERT_TRUE(config) << c.what << ": " << config.error().message;
    auto sharing = upstream_tls_config_sharing(*config, {"h2"});
    ASSERT_TRUE(sharing) << c.what << ": " << sharing.error().message;
    if (c.later) {
      std::filesystem::remove(bundle);
      if (!c.later->empty()) testing::write_text(bundle, *c.later);
    }
    for (const auto& [which, ctx] : {std::pair{"its own", *config}, std::pair{"sharing", *sharing}}) {
      for (int attempt = 0; attempt < 2; ++attempt) {  // the second finds what the first brought in
        Ssl client(SSL_new(ctx->native_handle()));
        ASSERT_TRUE(prepare_client_session(client.get(), "api.test", 443 + attempt));
        Ssl server(SSL_new(host->native_handle()));
        EXPECT_EQ(handshake(client.get(), server.get()), c.verifies) << c.what << ", " << which;
      }
    }
  }
  if (saved_file) ::setenv("SSL_CERT_FILE", keep_file.c_str(), 1); else ::unsetenv("SSL_CERT_FILE");
  if (saved_dir) ::setenv("SSL_CERT_DIR", keep_dir.c_str(), 1); else ::unsetenv("SSL_CERT_DIR");
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace proxy
