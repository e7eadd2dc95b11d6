#include "cli/proxy/tls_groups.h"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <openssl/err.h>
#include <openssl/ssl.h>

namespace proxy {
namespace {

// TLS group ids.
constexpr int kP256 = 0x0017;
constexpr int kX25519 = 0x001d;

// The TLS group ids of the supported_groups extension of a ClientHello record; none when
// the record does not read.
std::optional<std::vector<int>> hello_group_ids(std::string_view record) {
  std::size_t pos = 0;
  bool ok = true;
  const auto number = [&](std::size_t width) {
    std::size_t value = 0;
    if (!ok || record.size() - pos < width) {
      ok = false;
      return value;
    }
    for (std::size_t i = 0; i < width; ++i) value = (value << 8) | static_cast<unsigned char>(record[pos + i]);
    pos += width;
    return value;
  };
  const auto skip = [&](std::size_t n) {
    if (!ok || record.size() - pos < n) ok = false;
    else pos += n;
  };
  if (number(1) != 22) return std::nullopt;  // handshake record
  skip(2);                                  // record version
  if (number(2) != record.size() - 5) return std::nullopt;
  if (number(1) != 1) return std::nullopt;  // ClientHello
  if (number(3) != record.size() - 9) return std::nullopt;
  skip(2 + 32);          // version, random
  skip(number(1));       // session id
  skip(number(2));       // cipher suites
  skip(number(1));       // compression methods
  const std::size_t extensions = number(2);
  const std::size_t end = pos + extensions;
  if (!ok || end != record.size()) return std::nullopt;
  while (ok && pos < end) {
    const std::size_t type = number(2);
    const std::size_t length = number(2);
    if (type != TLSEXT_TYPE_supported_groups) {
      skip(length);
      continue;
    }
    const std::size_t list = number(2);
    const std::size_t list_end = pos + list;
    if (!ok || list_end > end) return std::nullopt;
    std::vector<int> ids;
    while (ok && pos < list_end) ids.push_back(static_cast<int>(number(2)));
    if (!ok) return std::nullopt;
    return ids;
  }
  return std::nullopt;
}

// The groups the configuration allows, read once from the first message of a client of a
// fresh configuration; `list` is empty when it cannot be read.
struct GroupPreference {
  std::string list;       // OpenSSL group list, fast ones first
  std::vector<int> fast;  // TLS ids of the allowed ones of X25519 and P-256
  std::string fast_list;  // the same as an OpenSSL group list
};

const GroupPreference& group_preference() {
  static const GroupPreference preference = [] {
    GroupPreference out;
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    SSL* probe = ctx != nullptr ? SSL_new(ctx) : nullptr;
    BIO* in = BIO_new(BIO_s_mem());
    BIO* sent = BIO_new(BIO_s_mem());
    if (probe != nullptr && in != nullptr && sent != nullptr) {
      SSL_set_bio(probe, in, sent);
      in = sent = nullptr;
      SSL_set_connect_state(probe);
      (void)SSL_do_handshake(probe);
      char* data = nullptr;
      const long n = BIO_get_mem_data(SSL_get_wbio(probe), &data);
      if (auto ids = hello_group_ids(std::string_view(data, n > 0 ? static_cast<std::size_t>(n) : 0))) {
        std::vector<int> order;
        for (int fast : {kX25519, kP256})
          if (std::ranges::find(*ids, fast) != ids->end()) order.push_back(fast);
        for (int id : *ids)
          if (id != kX25519 && id != kP256) order.push_back(id);
        for (int id : order) {
          // OpenSSL takes a TLS group id marked as not being a NID.
          const char* name = SSL_group_to_name(probe, id | TLSEXT_nid_unknown);
          if (name == nullptr) continue;
          const auto append = [name](std::string& to) {
            if (!to.empty()) to += ':';
            to += name;
          };
          append(out.list);
          if (id == kX25519 || id == kP256) {
            out.fast.push_back(id);
            append(out.fast_list);
          }
        }
      }
    }
    BIO_free(in);
    BIO_free(sent);
    SSL_free(probe);
    SSL_CTX_free(ctx);
    ERR_clear_error();
    return out;
  }();
  return preference;
}

// The group ids of a ClientHello extension: of its key shares (`key_share`) or of its
// supported groups; none when it does not read.
std::optional<std::vector<int>> extension_groups(const unsigned char* data, std::size_t size, bool key_share) {
  if (size < 2 || (static_cast<std::size_t>(data[0]) << 8 | data[1]) != size - 2) return std::nullopt;
  std::vector<int> ids;
  for (std::size_t pos = 2; pos < size;) {
    if (size - pos < (key_share ? 4u : 2u)) return std::nullopt;
    ids.push_back(data[pos] << 8 | data[pos + 1]);
    if (!key_share) {
      pos += 2;
      continue;
    }
    const std::size_t length = static_cast<std::size_t>(data[pos + 2]) << 8 | data[pos + 3];
    if (size - pos - 4 < length) return std::nullopt;
    pos += 4 + length;
  }
  return ids;
}

// Asks for a share of a fast group (see ask_for_fast_shares).
int prefer_fast_share(SSL* ssl, int* /*alert*/, void* /*arg*/) {
  const GroupPreference& preference = group_preference();
  const unsigned char* data = nullptr;
  std::size_t size = 0;
  if (preference.fast.empty() || SSL_client_hello_get0_ext(ssl, TLSEXT_TYPE_key_share, &data, &size) != 1)
    return SSL_CLIENT_HELLO_SUCCESS;
  const auto fast = [&](int id) { return std::ranges::find(preference.fast, id) != preference.fast.end(); };
  const auto shares = extension_groups(data, size, true);
  if (!shares || std::ranges::any_of(*shares, fast)) return SSL_CLIENT_HELLO_SUCCESS;
  if (SSL_client_hello_get0_ext(ssl, TLSEXT_TYPE_supported_groups, &data, &size) != 1)
    return SSL_CLIENT_HELLO_SUCCESS;
  const auto supported = extension_groups(data, size, false);
  if (!supported || !std::ranges::any_of(*supported, fast)) return SSL_CLIENT_HELLO_SUCCESS;
  if (SSL_set1_groups_list(ssl, preference.fast_list.c_str()) != 1) ERR_clear_error();
  return SSL_CLIENT_HELLO_SUCCESS;
}

}  // namespace

void prefer_fast_groups(SSL_CTX* ctx) {
  const std::string& groups = group_preference().list;
  if (!groups.empty() && SSL_CTX_set1_groups_list(ctx, groups.c_str()) != 1) ERR_clear_error();
}

void ask_for_fast_shares(SSL_CTX* ctx) { SSL_CTX_set_client_hello_cb(ctx, prefer_fast_share, nullptr); }

}  // namespace proxy
