#include "cli/proxy/tls.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <boost/asio/ip/address.hpp>

#include "cli/proxy/client_hello.h"
#include "cli/proxy/tls_groups.h"
#include "cli/proxy/tls_sessions.h"
#include "cli/proxy/tls_suites.h"

namespace proxy {
namespace {

namespace ssl = boost::asio::ssl;

std::string last_openssl_error() {
  unsigned long code = ERR_peek_last_error();
  ERR_clear_error();
  if (code == 0) return "unknown error";
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};
using BioPtr = std::unique_ptr<BIO, BioFree>;

BioPtr memory_bio(std::string_view text) {
  return BioPtr(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
}

// The certificate sections of a PEM text in order; other sections are skipped. None on a
// PEM error.
std::optional<std::vector<X509*>> read_certificates(std::string_view pem) {
  BioPtr bio = memory_bio(pem);
  std::vector<X509*> certs;
  bool bad = false;
  while (true) {
    char* name = nullptr;
    char* header = nullptr;
    unsigned char* data = nullptr;
    long len = 0;
    if (PEM_read_bio(bio.get(), &name, &header, &data, &len) != 1) {
      const unsigned long err = ERR_peek_last_error();
      if (!(ERR_GET_LIB(err) == ERR_LIB_PEM && ERR_GET_REASON(err) == PEM_R_NO_START_LINE)) bad = true;
      ERR_clear_error();
      break;
    }
    const std::string_view kind(name);
    if (kind == "CERTIFICATE" || kind == "X509 CERTIFICATE" || kind == "TRUSTED CERTIFICATE") {
      const unsigned char* p = data;
      X509* cert = kind == "TRUSTED CERTIFICATE" ? d2i_X509_AUX(nullptr, &p, len) : d2i_X509(nullptr, &p, len);
      if (cert == nullptr) bad = true;
      else certs.push_back(cert);
    }
    OPENSSL_free(name);
    OPENSSL_free(header);
    OPENSSL_free(data);
    if (bad) break;
  }
  if (bad) {
    for (X509* c : certs) X509_free(c);
    return std::nullopt;
  }
  return certs;
}

void free_all(std::vector<X509*>& certs) {
  for (X509* c : certs) X509_free(c);
  certs.clear();
}

// The first private-key section (PKCS#8, RSA or EC), or null.
EVP_PKEY* read_private_key(std::string_view pem) {
  BioPtr bio = memory_bio(pem);
  while (true) {
    char* name = nullptr;
    char* header = nullptr;
    unsigned char* data = nullptr;
    long len = 0;
    if (PEM_read_bio(bio.get(), &name, &header, &data, &len) != 1) {
      ERR_clear_error();
      return nullptr;
    }
    const std::string_view kind(name);
    EVP_PKEY* key = nullptr;
    bool is_key = true;
    const unsigned char* p = data;
    if (kind == "PRIVATE KEY") {
      PKCS8_PRIV_KEY_INFO* info = d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, len);
      if (info != nullptr) {
        key = EVP_PKCS82PKEY(info);
        PKCS8_PRIV_KEY_INFO_free(info);
      }
    } else if (kind == "RSA PRIVATE KEY") {
      key = d2i_PrivateKey(EVP_PKEY_RSA, nullptr, &p, len);
    } else if (kind == "EC PRIVATE KEY") {
      key = d2i_PrivateKey(EVP_PKEY_EC, nullptr, &p, len);
    } else {
      is_key = false;
    }
    OPENSSL_free(name);
    OPENSSL_free(header);
    OPENSSL_free(data);
    if (is_key) {
      ERR_clear_error();
      return key;
    }
  }
}

base::Result<TlsContext> new_context(ssl::context::method method) {
  ERR_clear_error();
  try {
    auto context = std::make_shared<ssl::context>(method);
    SSL_CTX* ctx = context->native_handle();
    if (SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) != 1 ||
        SSL_CTX_set_max_proto_version(ctx, TLS1_3_VERSION) != 1)
      return base::fail("the proxy TLS setup failed: " + last_openssl_error());
    SSL_CTX_set_options(ctx, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION);
    prefer_fast_groups(ctx);
    prefer_fast_suite(ctx, method == ssl::context::tls_server);
    return context;
  } catch (const std::exception& e) {
    return base::fail(std::string("the proxy TLS setup failed: ") + e.what());
  }
}

// The first of `ours` that the ALPN list `in` (its wire form) offers.
std::optional<std::string_view> first_offered(const std::vector<std::string>& ours, const unsigned char* in,
                                              unsigned int inlen) {
  for (const auto& want : ours) {
    for (unsigned int i = 0; i < inlen;) {
      const unsigned int len = in[i];
      if (i + 1 + len > inlen) break;
      const std::string_view offered(reinterpret_cast<const char*>(in + i + 1), len);
      if (offered == want) return offered;
      i += 1 + len;
    }
  }
  return std::nullopt;
}

int select_alpn(SSL* /*ssl*/, const unsigned char** out, unsigned char* outlen, const unsigned char* in,
                unsigned int inlen, void* arg) {
  const auto chosen = first_offered(*static_cast<const std::vector<std::string>*>(arg), in, inlen);
  if (!chosen) return SSL_TLSEXT_ERR_ALERT_FATAL;
  *out = reinterpret_cast<const unsigned char*>(chosen->data());
  *outlen = static_cast<unsigned char>(chosen->size());
  return SSL_TLSEXT_ERR_OK;
}

// A server context owns its ALPN list through an ex-data slot, freed with the context.
void free_list(void* /*parent*/, void* ptr, CRYPTO_EX_DATA* /*ad*/, int /*idx*/, long /*argl*/, void* /*argp*/) {
  delete static_cast<std::vector<std::string>*>(ptr);
}

int list_index() {
  static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, free_list);
  return index;
}

}  // namespace

std::string alpn_wire(const std::vector<std::string>& protocols) {
  std::string wire;
  for (const auto& p : protocols) {
    wire += static_cast<char>(p.size());
    wire += p;
  }
  return wire;
}

void set_server_alpn(ssl::context& context, std::vector<std::string> protocols) {
  SSL_CTX* ctx = context.native_handle();
  auto* list = new std::vector<std::string>(std::move(protocols));
  delete static_cast<std::vector<std::string>*>(SSL_CTX_get_ex_data(ctx, list_index()));
  SSL_CTX_set_ex_data(ctx, list_index(), list);
  SSL_CTX_set_alpn_select_cb(ctx, select_alpn, list);
}

std::optional<std::string> alpn_for_hello(ssl::context& server, std::string_view hello) {
  const HelloRead read = read_client_hello(hello);
  const auto* ours = static_cast<const std::vector<std::string>*>(SSL_CTX_get_ex_data(server.native_handle(), list_index()));
  if (read.status != HelloRead::Status::hello || ours == nullptr) return std::nullopt;
  if (read.alpn.empty()) return std::string();
  const std::string wire = alpn_wire(read.alpn);
  const auto chosen = first_offered(*ours, reinterpret_cast<const unsigned char*>(wire.data()),
                                    static_cast<unsigned int>(wire.size()));
  if (!chosen) return std::nullopt;
  return std::string(*chosen);
}

void set_client_alpn(ssl::context& context, const std::vector<std::string>& protocols) {
  const std::string wire = alpn_wire(protocols);
  SSL_CTX_set_alpn_protos(context.native_handle(), reinterpret_cast<const unsigned char*>(wire.data()),
                          static_cast<unsigned int>(wire.size()));
}

base::Result<TlsContext> leaf_tls_server_config(const LeafCertificate& leaf) {
  auto certs = read_certificates(leaf.cert_pem);
  if (!certs) return base::fail("the leaf certificate cannot be read");
  if (certs->empty()) return base::fail("the leaf has no certificate");
  EVP_PKEY* key = read_private_key(leaf.key_pem);
  if (key == nullptr) {
    free_all(*certs);
    return base::fail("the leaf key cannot be read");
  }
  auto context = new_context(ssl::context::tls_server);
  if (!context) {
    free_all(*certs);
    EVP_PKEY_free(key);
    return context;
  }
  SSL_CTX* ctx = (*context)->native_handle();
  SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
  ask_for_fast_shares(ctx);
  ERR_clear_error();
  bool ok = SSL_CTX_use_certificate(ctx, (*certs)[0]) == 1;
  for (std::size_t i = 1; ok && i < certs->size(); ++i) {
    ok = SSL_CTX_add1_chain_cert(ctx, (*certs)[i]) == 1;
  }
  ok = ok && SSL_CTX_use_PrivateKey(ctx, key) == 1 && SSL_CTX_check_private_key(ctx) == 1;
  std::string reason = ok ? std::string() : last_openssl_error();
  free_all(*certs);
  EVP_PKEY_free(key);
  if (!ok) return base::fail("the leaf cannot be used: " + reason);
  set_server_alpn(**context, {"http/1.1", "h2"});
  return context;
}

namespace {

// A certificate section of a PEM text read from `bio`: `done` at its end, `other` for a
// section of another kind or bytes that are no readable PEM.
struct PemSection {
  enum class Kind { certificate, done, other } kind = Kind::done;
  std::string der;
};

PemSection next_section(BIO* bio) {
  char* name = nullptr;
  char* header = nullptr;
  unsigned char* data = nullptr;
  long len = 0;
  PemSection section;
  if (PEM_read_bio(bio, &name, &header, &data, &len) != 1) {
    const unsigned long err = ERR_peek_last_error();
    const bool at_end = ERR_GET_LIB(err) == ERR_LIB_PEM && ERR_GET_REASON(err) == PEM_R_NO_START_LINE;
    ERR_clear_error();
    section.kind = at_end ? PemSection::Kind::done : PemSection::Kind::other;
    return section;
  }
  if (std::string_view(name) == "CERTIFICATE") {
    section.kind = PemSection::Kind::certificate;
    section.der.assign(reinterpret_cast<const char*>(data), static_cast<std::size_t>(len));
  } else {
    section.kind = PemSection::Kind::other;
  }
  OPENSSL_free(name);
  OPENSSL_free(header);
  OPENSSL_free(data);
  return section;
}

using Digest = std::array<unsigned char, 32>;

std::optional<Digest> digest_of(std::string_view der) {
  Digest digest{};
  unsigned int n = 0;
  if (EVP_Digest(der.data(), der.size(), digest.data(), &n, EVP_sha256(), nullptr) != 1 || n != digest.size())
    return std::nullopt;
  return digest;
}

// The system's root bundle as an index of where each root is in the file, its subject's
// hash and its digest (some 60 bytes a root, where a parsed root takes some 8 KiB): a
// verification parses only the roots whose subject it asks for, read from the file again,
// into the store, where they stay. A root is only ever taken with the digest it had when
// the proxy started; one that moved in the file since is looked for through all of it,
// one that is gone is no longer trusted. The store's own lookups are replaced by ones
// that first bring those roots in, then do what OpenSSL's do.
struct SystemRoots {
  struct Root {
    unsigned long hash = 0;  // of the subject, as X509_NAME_hash_ex gives it
    long offset = 0;         // where the bundle's reading stood before its section
    Digest digest{};
    bool added = false;
  };
  std::string path;
  std::mutex mu;
  std::vector<Root> roots;

  // Adds the roots whose subject is `name` to `store`.
  void bring_in(X509_STORE* store, const X509_NAME* name) {
    int ok = 0;
    const unsigned long hash = X509_NAME_hash_ex(name, nullptr, nullptr, &ok);
    if (ok != 1) return;
    std::lock_guard lock(mu);
    std::vector<Root*> wanted;
    for (Root& root : roots)
      if (!root.added && root.hash == hash) wanted.push_back(&root);
    if (wanted.empty()) return;
    BioPtr bio(BIO_new_file(path.c_str(), "rb"));
    if (!bio) {
      ERR_clear_error();
      return;
    }
    // Adds `der` when it is `root`'s and has the subject asked for.
    auto take = [&](Root& root, const std::string& der) {
      const auto digest = digest_of(der);
      if (!digest || *digest != root.digest) return false;
      const auto* p = reinterpret_cast<const unsigned char*>(der.data());
      X509* cert = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
      if (cert == nullptr) return false;
      // Subjects of the same hash may differ: each root is added under its own.
      if (X509_NAME_cmp(X509_get_subject_name(cert), name) == 0) {
        (void)X509_STORE_add_cert(store, cert);
        root.added = true;
      }
      X509_free(cert);
      return true;
    };
    std::vector<Root*> moved;
    for (Root* root : wanted) {
      if (BIO_seek(bio.get(), root->offset) < 0) {
        moved.push_back(root);
        continue;
      }
      const PemSection section = next_section(bio.get());
      if (section.kind != PemSection::Kind::certificate || !take(*root, section.der)) moved.push_back(root);
    }
    if (!moved.empty() && BIO_seek(bio.get(), 0) >= 0) {
      while (true) {
        const PemSection section = next_section(bio.get());
        if (section.kind == PemSection::Kind::done) break;
        if (section.kind != PemSection::Kind::certificate) continue;
        for (Root* root : moved)
          if (!root->added) (void)take(*root, section.der);
      }
    }
    ERR_clear_error();
  }
};

void free_system_roots(void* /*parent*/, void* ptr, CRYPTO_EX_DATA* /*ad*/, int /*idx*/, long /*argl*/,
                       void* /*argp*/) {
  delete static_cast<SystemRoots*>(ptr);
}

int system_roots_index() {
  static const int index = X509_STORE_get_ex_new_index(0, nullptr, nullptr, nullptr, free_system_roots);
  return index;
}

void bring_in(X509_STORE_CTX* ctx, const X509_NAME* name) {
  X509_STORE* store = X509_STORE_CTX_get0_store(ctx);
  if (auto* roots = static_cast<SystemRoots*>(X509_STORE_get_ex_data(store, system_roots_index())))
    roots->bring_in(store, name);
}

int get_issuer(X509** issuer, X509_STORE_CTX* ctx, X509* cert) {
  bring_in(ctx, X509_get_issuer_name(cert));
  return X509_STORE_CTX_get1_issuer(issuer, ctx, cert);
}

STACK_OF(X509) * lookup_certs(X509_STORE_CTX* ctx, const X509_NAME* name) {
  bring_in(ctx, name);
  return X509_STORE_CTX_get1_certs(ctx, name);
}

// The system's bundle file as OpenSSL names it (SSL_CERT_FILE, else its built-in path).
std::string system_bundle_path() {
  if (const char* env = ::secure_getenv(X509_get_default_cert_file_env())) return env;
  return X509_get_default_cert_file();
}

// The index of the bundle's certificates; none when it holds anything else (trusted
// certificates with their own settings, revocation lists) or cannot be read as PEM, which
// OpenSSL's own file lookup then reads as ever.
std::unique_ptr<SystemRoots> index_bundle(const std::string& path) {
  auto roots = std::make_unique<SystemRoots>();
  roots->path = path;
  BioPtr bio(BIO_new_file(path.c_str(), "rb"));
  if (!bio) {
    ERR_clear_error();
    return roots;  // no bundle: no roots, as OpenSSL's lookup finds none
  }
  while (true) {
    const long offset = BIO_tell(bio.get());
    const PemSection section = next_section(bio.get());
    if (section.kind == PemSection::Kind::done) return roots;
    if (section.kind != PemSection::Kind::certificate || offset < 0) return nullptr;
    const auto* p = reinterpret_cast<const unsigned char*>(section.der.data());
    X509* cert = d2i_X509(nullptr, &p, static_cast<long>(section.der.size()));
    const bool whole = cert != nullptr && p == reinterpret_cast<const unsigned char*>(section.der.data()) + section.der.size();
    int hashed = 0;
    SystemRoots::Root root;
    if (whole) root.hash = X509_NAME_hash_ex(X509_get_subject_name(cert), nullptr, nullptr, &hashed);
    X509_free(cert);
    const auto digest = digest_of(section.der);
    if (!whole || hashed != 1 || !digest) {
      ERR_clear_error();
      return nullptr;
    }
    root.offset = offset;
    root.digest = *digest;
    roots->roots.push_back(root);
  }
}

// What X509_STORE_set_default_paths gives a store (the bundle file, the hashed directory,
// the default store), with the bundle's roots parsed only when asked for.
void use_system_roots(X509_STORE* store) {
  const std::string bundle = system_bundle_path();
  if (auto roots = index_bundle(bundle)) {
    roots->roots.shrink_to_fit();
    X509_STORE_set_ex_data(store, system_roots_index(), roots.release());
    X509_STORE_set_get_issuer(store, get_issuer);
    X509_STORE_set_lookup_certs(store, lookup_certs);
  } else if (X509_LOOKUP* file = X509_STORE_add_lookup(store, X509_LOOKUP_file())) {
    (void)X509_LOOKUP_load_file(file, bundle.c_str(), X509_FILETYPE_PEM);
  }
  if (X509_LOOKUP* dir = X509_STORE_add_lookup(store, X509_LOOKUP_hash_dir()))
    (void)X509_LOOKUP_add_dir(dir, nullptr, X509_FILETYPE_DEFAULT);
  if (X509_LOOKUP* uri = X509_STORE_add_lookup(store, X509_LOOKUP_store())) (void)X509_LOOKUP_add_store(uri, nullptr);
  ERR_clear_error();
}

// The settings every upstream configuration has besides its store.
void finish_upstream(ssl::context& context, const std::vector<std::string>& alpn) {
  SSL_CTX* ctx = context.native_handle();
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  set_client_alpn(context, alpn);
  keep_upstream_sessions(ctx);
}

}  // namespace

base::Result<TlsContext> upstream_tls_config(const std::optional<std::filesystem::path>& extra_roots) {
  std::vector<X509*> roots;
  if (extra_roots) {
    std::FILE* f = std::fopen(extra_roots->c_str(), "rb");
    if (f == nullptr) return base::fail("the upstream roots cannot be read");
    std::string text;
    char chunk[4096];
    std::size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0 && text.size() < (4u << 20)) text.append(chunk, n);
    const bool read_error = std::ferror(f) != 0;
    std::fclose(f);
    if (read_error) return base::fail("the upstream roots cannot be read");
    auto certs = read_certificates(text);
    if (!certs) return base::fail("the upstream roots cannot be used: the file is not readable PEM");
    if (certs->empty()) return base::fail("the upstream roots hold no certificate");
    roots = std::move(*certs);
  }
  auto context = new_context(ssl::context::tls_client);
  if (!context) {
    free_all(roots);
    return context;
  }
  SSL_CTX* ctx = (*context)->native_handle();
  X509_STORE* store = SSL_CTX_get_cert_store(ctx);
  // Missing system files leave the store empty; every host then fails verification.
  use_system_roots(store);
  ERR_clear_error();
  for (X509* root : roots) {
    if (X509_STORE_add_cert(store, root) != 1) {
      const unsigned long err = ERR_peek_last_error();
      if (ERR_GET_REASON(err) != X509_R_CERT_ALREADY_IN_HASH_TABLE) {
        std::string reason = last_openssl_error();
        free_all(roots);
        return base::fail("the upstream roots cannot be used: " + reason);
      }
      ERR_clear_error();
    }
  }
  free_all(roots);
  finish_upstream(**context, {"http/1.1"});
  return context;
}

base::Result<TlsContext> upstream_tls_config_sharing(const TlsContext& with, const std::vector<std::string>& alpn) {
  auto context = new_context(ssl::context::tls_client);
  if (!context) return context;
  SSL_CTX_set1_cert_store((*context)->native_handle(), SSL_CTX_get_cert_store(with->native_handle()));
  finish_upstream(**context, alpn);
  return context;
}

base::Status prepare_client_session(SSL* ssl, std::string_view host, std::uint16_t port) {
  const std::string name(host);
  if (name.empty() || name.size() > 253) return base::fail("the upstream host is no valid server name");
  boost::system::error_code ec;
  boost::asio::ip::make_address(name, ec);
  if (!ec) {
    if (X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), name.c_str()) != 1)
      return base::fail("the upstream host is no valid server name");
    offer_kept_session(ssl, name, port);
    return {};
  }
  for (unsigned char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '.' || c == '_';
    if (!ok) return base::fail("the upstream host is no valid server name");
  }
  if (SSL_set_tlsext_host_name(ssl, name.c_str()) != 1 || SSL_set1_host(ssl, name.c_str()) != 1)
    return base::fail("the upstream host is no valid server name");
  offer_kept_session(ssl, name, port);
  return {};
}

std::string selected_alpn(const SSL* ssl) {
  const unsigned char* data = nullptr;
  unsigned int len = 0;
  SSL_get0_alpn_selected(ssl, &data, &len);
  return data == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(data), len);
}

}  // namespace proxy
