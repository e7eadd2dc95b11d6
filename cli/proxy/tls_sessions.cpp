#include "cli/proxy/tls_sessions.h"

#include <algorithm>
#include <ctime>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include "base/unicode.h"

namespace proxy {
namespace {

// The kept sessions of one configuration. A session is taken out when offered: TLS 1.3
// tickets are meant for one use.
class SessionCache {
 public:
  static constexpr std::size_t kHosts = 256;
  static constexpr std::size_t kPerHost = 4;

  SessionCache() = default;
  SessionCache(const SessionCache&) = delete;
  SessionCache& operator=(const SessionCache&) = delete;
  ~SessionCache() {
    for (auto& [key, host] : hosts_)
      for (SSL_SESSION* session : host.sessions) SSL_SESSION_free(session);
  }

  // Takes over the reference to `session`.
  void keep(const std::string& key, SSL_SESSION* session) {
    std::lock_guard lock(mu_);
    auto it = hosts_.find(key);
    if (it == hosts_.end()) {
      if (hosts_.size() >= kHosts) evict_oldest();
      it = hosts_.emplace(key, Host{}).first;
    }
    Host& host = it->second;
    host.stamp = ++stamp_;
    host.sessions.push_back(session);
    if (host.sessions.size() > kPerHost) {
      SSL_SESSION_free(host.sessions.front());
      host.sessions.pop_front();
    }
  }

  // The newest session of `key` that is still resumable and unexpired, whose reference
  // passes to the caller; null when there is none.
  SSL_SESSION* take(const std::string& key) {
    std::lock_guard lock(mu_);
    auto it = hosts_.find(key);
    if (it == hosts_.end()) return nullptr;
    auto& sessions = it->second.sessions;
    const std::time_t now = std::time(nullptr);
    SSL_SESSION* found = nullptr;
    while (found == nullptr && !sessions.empty()) {
      SSL_SESSION* session = sessions.back();
      sessions.pop_back();
      if (SSL_SESSION_is_resumable(session) == 1 &&
          now < SSL_SESSION_get_time(session) + SSL_SESSION_get_timeout(session))
        found = session;
      else SSL_SESSION_free(session);
    }
    if (sessions.empty()) hosts_.erase(it);
    return found;
  }

 private:
  struct Host {
    std::deque<SSL_SESSION*> sessions;
    std::uint64_t stamp = 0;
  };

  void evict_oldest() {
    auto oldest = std::min_element(hosts_.begin(), hosts_.end(),
                                   [](const auto& a, const auto& b) { return a.second.stamp < b.second.stamp; });
    for (SSL_SESSION* session : oldest->second.sessions) SSL_SESSION_free(session);
    hosts_.erase(oldest);
  }

  std::mutex mu_;
  std::unordered_map<std::string, Host> hosts_;
  std::uint64_t stamp_ = 0;
};

void free_cache(void* /*parent*/, void* ptr, CRYPTO_EX_DATA* /*ad*/, int /*idx*/, long /*argl*/, void* /*argp*/) {
  delete static_cast<SessionCache*>(ptr);
}

// An upstream context's session cache, freed with the context.
int cache_index() {
  static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, free_cache);
  return index;
}

void free_key(void* /*parent*/, void* ptr, CRYPTO_EX_DATA* /*ad*/, int /*idx*/, long /*argl*/, void* /*argp*/) {
  delete static_cast<std::string*>(ptr);
}

// The cache key ("host:port") of an upstream connection, freed with the connection.
int key_index() {
  static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, free_key);
  return index;
}

// A session the host gave: kept under the connection's key. Only a handshake that
// completed makes one, and with SSL_VERIFY_PEER only one whose certificate verified.
//
// A TLS 1.3 ticket stands on its own and is kept as a copy: OpenSSL marks the session
// object that a connection still uses as not resumable when the connection is freed
// without having sent close_notify, which the proxy's connections seldom do. A TLS 1.2
// session is kept as it is, so that this rule of OpenSSL (and its rule for a connection
// ended by an alert) still decides whether it may be resumed.
int keep_session(SSL* ssl, SSL_SESSION* session) {
  auto* cache = static_cast<SessionCache*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), cache_index()));
  const auto* key = static_cast<const std::string*>(SSL_get_ex_data(ssl, key_index()));
  if (cache == nullptr || key == nullptr || SSL_SESSION_is_resumable(session) != 1 ||
      SSL_get_verify_result(ssl) != X509_V_OK)
    return 0;
  if (SSL_SESSION_get_protocol_version(session) == TLS1_3_VERSION) {
    SSL_SESSION* copy = SSL_SESSION_dup(session);
    if (copy != nullptr) cache->keep(*key, copy);
    return 0;
  }
  cache->keep(*key, session);
  return 1;
}

}  // namespace

void keep_upstream_sessions(SSL_CTX* ctx) {
  SSL_CTX_set_ex_data(ctx, cache_index(), new SessionCache);
  SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
  SSL_CTX_sess_set_new_cb(ctx, keep_session);
}

void offer_kept_session(SSL* ssl, std::string_view host, std::uint16_t port) {
  auto* cache = static_cast<SessionCache*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), cache_index()));
  if (cache == nullptr) return;
  auto key = std::make_unique<std::string>(base::ascii::lower(host) + ":" + std::to_string(port));
  if (SSL_SESSION* kept = cache->take(*key)) {
    if (SSL_set_session(ssl, kept) != 1) ERR_clear_error();
    SSL_SESSION_free(kept);
  }
  if (SSL_set_ex_data(ssl, key_index(), key.get()) == 1) key.release();
}

}  // namespace proxy
