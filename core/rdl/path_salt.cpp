#include "core/rdl/path_salt.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "base/unicode.h"
#include "core/identity/account_salt.h"
#include "core/identity/identity.h"
#include "platform/identity.h"

namespace path_salt {
namespace {

std::mutex g_org_mu;
std::optional<OrgKey> g_org_key;

bool is_sep(char c) { return c == '/' || c == '\\'; }

std::string hex(const unsigned char* d, std::size_t n) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    out.push_back(kHex[d[i] >> 4]);
    out.push_back(kHex[d[i] & 0x0f]);
  }
  return out;
}

// The user name ends at the first separator in `rest` (only "/" for the POSIX form).
std::string tilde_rest(std::string_view rest, bool any_sep) {
  for (std::size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] == '/' || (any_sep && rest[i] == '\\')) return "~" + std::string(rest.substr(i));
  }
  return "~";
}

}  // namespace

PathSalt salt_from_bytes(std::string_view bytes) { return PathSalt{std::string(bytes), std::nullopt}; }

PathSalt load_salts(const std::filesystem::path& folder) {
  PathSalt s;
  if (auto salt = account_salt::load_or_create(folder)) s.device_salt = *salt;
  s.org_key = org_key();
  return s;
}

PathSalt load_salts() {
  if (auto dir = app_identity::local_state_dir()) return load_salts(*dir);
  PathSalt s;
  s.org_key = org_key();
  return s;
}

void set_org_key(const std::optional<OrgKey>& key) {
  std::lock_guard lock(g_org_mu);
  if (g_org_key) OPENSSL_cleanse(g_org_key->data(), g_org_key->size());
  g_org_key = key;
}

void clear_org_key() { set_org_key(std::nullopt); }

std::optional<OrgKey> org_key() {
  std::lock_guard lock(g_org_mu);
  return g_org_key;
}

std::string hmac_path(const PathSalt& salt, std::string_view kind, std::string_view path) {
  if (!salt.org_key) return identity::account_key(salt.device_salt, kind, path);
  const std::string normalised = normalize_home(path);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (HMAC(EVP_sha256(), salt.org_key->data(), static_cast<int>(salt.org_key->size()),
           reinterpret_cast<const unsigned char*>(normalised.data()), normalised.size(), digest, &len) == nullptr ||
      len != 32) {
    std::fprintf(stderr, "HMAC-SHA256 is not available\n");
    std::abort();
  }
  return hex(digest, len);
}

std::string normalize_home(std::string_view path) {
  for (std::string_view prefix : {std::string_view("/Users/"), std::string_view("/home/")}) {
    if (path.starts_with(prefix)) return tilde_rest(path.substr(prefix.size()), false);
  }
  // <letter>:<sep>users<sep>, at least 9 characters.
  if (path.size() >= 9) {
    char d = path[0];
    bool letter = (d >= 'A' && d <= 'Z') || (d >= 'a' && d <= 'z');
    if (letter && path[1] == ':' && is_sep(path[2]) && base::ascii::iequal(path.substr(3, 5), "users") && is_sep(path[8])) {
      return tilde_rest(path.substr(9), true);
    }
  }
  return std::string(path);
}

}  // namespace path_salt
