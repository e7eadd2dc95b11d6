#include "core/rdl/redact/standin_envelope.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

namespace rdl::redact::standin {
namespace {

std::string hex(const unsigned char* d, std::size_t n) {
  static const char* k = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    out += k[d[i] >> 4];
    out += k[d[i] & 15];
  }
  return out;
}

bool ieq_users(std::string_view s) {
  if (s.size() != 5) return false;
  const char* w = "users";
  for (int i = 0; i < 5; ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != w[i]) return false;
  }
  return true;
}

}  // namespace

std::string account_key(std::string_view salt, std::string_view name_space, std::string_view identifier) {
  std::string buf = "tarvik-desktop/v1";
  buf += '\0';
  buf.append(name_space);
  buf += '\0';
  buf.append(salt);
  buf += '\0';
  buf.append(identifier);
  unsigned char d[32];
  SHA256(reinterpret_cast<const unsigned char*>(buf.data()), buf.size(), d);
  return hex(d, 32);
}

std::string normalize_home(std::string_view p) {
  for (std::string_view root : {std::string_view("/Users/"), std::string_view("/home/")}) {
    if (p.starts_with(root)) {
      const std::string_view rest = p.substr(root.size());
      const std::size_t slash = rest.find('/');
      if (slash == std::string_view::npos) return "~";
      return "~/" + std::string(rest.substr(slash + 1));
    }
  }
  auto sep = [](char c) { return c == '/' || c == '\\'; };
  if (p.size() >= 9 && ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z')) && p[1] == ':' && sep(p[2]) &&
      ieq_users(p.substr(3, 5)) && sep(p[8])) {
    const std::string_view rest = p.substr(9);
    std::size_t i = 0;
    while (i < rest.size() && !sep(rest[i])) ++i;
    if (i == rest.size()) return "~";
    return "~" + std::string(rest.substr(i));
  }
  return std::string(p);
}

std::string hmac_path(const PathSalt& salt, std::string_view kind, std::string_view path) {
  if (salt.org_key) {
    const std::string norm = normalize_home(path);
    unsigned char d[32];
    unsigned int len = 32;
    HMAC(EVP_sha256(), salt.org_key->data(), 32, reinterpret_cast<const unsigned char*>(norm.data()), norm.size(), d,
         &len);
    return hex(d, 32);
  }
  return account_key(salt.device_salt, kind, path);
}

}  // namespace rdl::redact::standin
