#include "platform/root_store/root_store.h"

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace root_store {
namespace {

constexpr std::string_view kBegin = "-----BEGIN CERTIFICATE-----";
constexpr std::string_view kEnd = "-----END CERTIFICATE-----";

int b64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Standard base64 with optional "=" padding; white space between characters is ignored.
bool decode_base64(std::string_view text, Der& out) {
  std::uint32_t acc = 0;
  int bits = 0;
  int pad = 0;
  for (char c : text) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
    if (c == '=') {
      ++pad;
      continue;
    }
    if (pad > 0) return false;
    const int v = b64_value(c);
    if (v < 0) return false;
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>((acc >> bits) & 0xFF));
    }
  }
  return pad <= 2;
}

bool is_certificate(const Der& der) {
  const unsigned char* p = der.data();
  X509* x = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
  const bool ok = x != nullptr && p == der.data() + der.size();
  X509_free(x);
  return ok;
}

}  // namespace

PemCertificates parse_pem_certificates(std::string_view text, std::string_view name) {
  PemCertificates out;
  std::size_t pos = 0;
  std::size_t block = 0;
  while (true) {
    const std::size_t begin = text.find(kBegin, pos);
    if (begin == std::string_view::npos) break;
    ++block;
    const std::size_t body = begin + kBegin.size();
    const std::size_t end = text.find(kEnd, body);
    if (end == std::string_view::npos) {
      out.errors.push_back(std::string(name) + ": certificate block " + std::to_string(block) + " has no end line");
      break;
    }
    Der der;
    if (!decode_base64(text.substr(body, end - body), der) || der.empty()) {
      out.errors.push_back(std::string(name) + ": certificate block " + std::to_string(block) + " is not base64");
    } else if (!is_certificate(der)) {
      out.errors.push_back(std::string(name) + ": certificate block " + std::to_string(block) +
                           " is not a certificate");
    } else {
      out.certificates.push_back(std::move(der));
    }
    pos = end + kEnd.size();
  }
  return out;
}

std::filesystem::path default_cert_file() {
  if (const char* env = std::getenv(X509_get_default_cert_file_env()); env != nullptr && *env != '\0') return env;
  return X509_get_default_cert_file();
}

PemCertificates read_system_roots() {
  const std::filesystem::path path = default_cert_file();
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    PemCertificates out;
    out.errors.push_back("cannot read " + path.string());
    return out;
  }
  std::stringstream ss;
  ss << in.rdbuf();
  return parse_pem_certificates(ss.str(), path.string());
}

}  // namespace root_store
