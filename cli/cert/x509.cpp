// Keys and certificates through OpenSSL 3.
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <arpa/inet.h>

#include <cstring>

#include "cli/cert/cert.h"

namespace cert {

void KeyFree::operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }

namespace {

std::string ssl_reason() {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return "unknown error";
  char buf[256];
  ERR_error_string_n(code, buf, sizeof buf);
  return buf;
}

template <class T, void (*F)(T*)>
struct Free {
  void operator()(T* p) const { F(p); }
};
using X509Ptr = std::unique_ptr<X509, Free<X509, X509_free>>;
using BioPtr = std::unique_ptr<BIO, Free<BIO, BIO_free_all>>;
using NamePtr = std::unique_ptr<X509_NAME, Free<X509_NAME, X509_NAME_free>>;

std::string bio_text(BIO* bio) {
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio, &data);
  return std::string(data, n > 0 ? static_cast<std::size_t>(n) : 0);
}

NamePtr name_of(const std::string& cn) {
  NamePtr name(X509_NAME_new());
  if (!name || X509_NAME_add_entry_by_txt(name.get(), "CN", MBSTRING_UTF8,
                                          reinterpret_cast<const unsigned char*>(cn.data()),
                                          static_cast<int>(cn.size()), -1, 0) != 1)
    return nullptr;
  return name;
}

bool add_ext(X509* x, int nid, void* value, bool critical) {
  return X509_add1_ext_i2d(x, nid, value, critical ? 1 : 0, X509V3_ADD_DEFAULT) == 1;
}

bool set_serial(X509* x) {
  unsigned char bytes[16];
  do {
    if (RAND_bytes(bytes, sizeof bytes) != 1) return false;
    bytes[0] &= 0x7F;  // positive
  } while (std::all_of(std::begin(bytes), std::end(bytes), [](unsigned char b) { return b == 0; }));
  BIGNUM* bn = BN_bin2bn(bytes, sizeof bytes, nullptr);
  if (bn == nullptr) return false;
  const bool ok = BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(x)) != nullptr;
  BN_free(bn);
  return ok;
}

bool add_extensions(X509* x, const CertParams& p, const EVP_PKEY* subject_key, const EVP_PKEY* issuer_key) {
  BASIC_CONSTRAINTS* bc = BASIC_CONSTRAINTS_new();
  bc->ca = p.is_ca ? 0xFF : 0;
  if (p.is_ca && p.path_len >= 0) {
    bc->pathlen = ASN1_INTEGER_new();
    ASN1_INTEGER_set(bc->pathlen, p.path_len);
  }
  bool ok = add_ext(x, NID_basic_constraints, bc, true);
  BASIC_CONSTRAINTS_free(bc);

  ASN1_BIT_STRING* ku = ASN1_BIT_STRING_new();
  if (p.digital_signature) ASN1_BIT_STRING_set_bit(ku, 0, 1);
  if (p.key_cert_sign) ASN1_BIT_STRING_set_bit(ku, 5, 1);
  if (p.crl_sign) ASN1_BIT_STRING_set_bit(ku, 6, 1);
  ok = ok && add_ext(x, NID_key_usage, ku, true);
  ASN1_BIT_STRING_free(ku);

  if (p.server_auth) {
    EXTENDED_KEY_USAGE* eku = sk_ASN1_OBJECT_new_null();
    sk_ASN1_OBJECT_push(eku, OBJ_nid2obj(NID_server_auth));
    ok = ok && add_ext(x, NID_ext_key_usage, eku, false);
    sk_ASN1_OBJECT_free(eku);
  }

  if (!p.alt_names.empty()) {
    GENERAL_NAMES* names = GENERAL_NAMES_new();
    for (const LeafName& n : p.alt_names) {
      GENERAL_NAME* g = GENERAL_NAME_new();
      if (n.ip) {
        unsigned char addr[16];
        int len = 0;
        if (inet_pton(AF_INET, n.name.c_str(), addr) == 1) len = 4;
        else if (inet_pton(AF_INET6, n.name.c_str(), addr) == 1) len = 16;
        ASN1_OCTET_STRING* os = ASN1_OCTET_STRING_new();
        ASN1_OCTET_STRING_set(os, addr, len);
        GENERAL_NAME_set0_value(g, GEN_IPADD, os);
      } else {
        ASN1_IA5STRING* s = ASN1_IA5STRING_new();
        ASN1_STRING_set(s, n.name.data(), static_cast<int>(n.name.size()));
        GENERAL_NAME_set0_value(g, GEN_DNS, s);
      }
      sk_GENERAL_NAME_push(names, g);
    }
    ok = ok && add_ext(x, NID_subject_alt_name, names, false);
    GENERAL_NAMES_free(names);
  }

  const Der ski = key_identifier(subject_key);
  ASN1_OCTET_STRING* ski_os = ASN1_OCTET_STRING_new();
  ASN1_OCTET_STRING_set(ski_os, ski.data(), static_cast<int>(ski.size()));
  ok = ok && add_ext(x, NID_subject_key_identifier, ski_os, false);
  ASN1_OCTET_STRING_free(ski_os);

  const Der aki = key_identifier(issuer_key);
  AUTHORITY_KEYID* akid = AUTHORITY_KEYID_new();
  akid->keyid = ASN1_OCTET_STRING_new();
  ASN1_OCTET_STRING_set(akid->keyid, aki.data(), static_cast<int>(aki.size()));
  ok = ok && add_ext(x, NID_authority_key_identifier, akid, false);
  AUTHORITY_KEYID_free(akid);
  return ok;
}

}  // namespace

CertParams ca_params() {
  CertParams p;
  p.common_name = std::string(kLocalCaName);
  p.is_ca = true;
  p.path_len = 0;
  p.key_cert_sign = true;
  p.crl_sign = true;
  return p;
}

void set_validity_days(CertParams& params, std::int64_t first_day, std::int64_t last_day) {
  params.not_before_day = first_day;
  params.not_after_day = last_day;
}

base::Result<Key> new_key() {
  EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
  if (key == nullptr) return base::fail(ssl_reason());
  return Key(key);
}

Der spki_der(const EVP_PKEY* key) {
  unsigned char* out = nullptr;
  const int n = i2d_PUBKEY(const_cast<EVP_PKEY*>(key), &out);
  if (n <= 0) return {};
  Der der(out, out + n);
  OPENSSL_free(out);
  return der;
}

Der key_identifier(const EVP_PKEY* key) {
  X509_PUBKEY* pub = nullptr;
  if (X509_PUBKEY_set(&pub, const_cast<EVP_PKEY*>(key)) != 1) return {};
  const unsigned char* bits = nullptr;
  int len = 0;
  X509_PUBKEY_get0_param(nullptr, &bits, &len, nullptr, pub);
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(bits, static_cast<std::size_t>(len), digest);
  X509_PUBKEY_free(pub);
  return Der(digest, digest + 20);
}

base::Result<Der> make_certificate(const CertParams& params, const EVP_PKEY* subject_key, const Issuer& issuer) {
  X509Ptr x(X509_new());
  if (!x) return base::fail(ssl_reason());
  NamePtr subject = name_of(params.common_name);
  NamePtr issuer_name = name_of(issuer.params.common_name);
  if (!subject || !issuer_name || X509_set_version(x.get(), X509_VERSION_3) != 1 || !set_serial(x.get()) ||
      X509_set_subject_name(x.get(), subject.get()) != 1 || X509_set_issuer_name(x.get(), issuer_name.get()) != 1 ||
      ASN1_TIME_set(X509_getm_notBefore(x.get()), static_cast<time_t>(params.not_before_day) * 86400) == nullptr ||
      ASN1_TIME_set(X509_getm_notAfter(x.get()), static_cast<time_t>(params.not_after_day) * 86400) == nullptr ||
      X509_set_pubkey(x.get(), const_cast<EVP_PKEY*>(subject_key)) != 1 ||
      !add_extensions(x.get(), params, subject_key, issuer.key))
    return base::fail(ssl_reason());
  if (X509_sign(x.get(), const_cast<EVP_PKEY*>(issuer.key), EVP_sha256()) <= 0) return base::fail(ssl_reason());
  unsigned char* out = nullptr;
  const int n = i2d_X509(x.get(), &out);
  if (n <= 0) return base::fail(ssl_reason());
  Der der(out, out + n);
  OPENSSL_free(out);
  return der;
}

base::Result<std::string> key_pem(const EVP_PKEY* key) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio_PrivateKey(bio.get(), const_cast<EVP_PKEY*>(key), nullptr, nullptr, 0, nullptr,
                                       nullptr) != 1)
    return base::fail(ssl_reason());
  std::string text = bio_text(bio.get());
  std::string crlf = to_crlf(text);
  OPENSSL_cleanse(text.data(), text.size());
  return crlf;
}

base::Result<Key> load_key(std::string_view pem) {
  BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  EVP_PKEY* key = bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr;
  if (key == nullptr) return base::fail(ssl_reason());
  return Key(key);
}

base::Result<LeafCertificate> sign_leaf(const std::vector<LeafName>& names, const Issuer& issuer,
                                        std::int64_t first_day, std::int64_t last_day) {
  if (names.empty()) return base::fail("a leaf needs at least one host");
  CertParams p;
  p.common_name = names.front().name;
  p.alt_names = names;
  p.digital_signature = true;
  p.server_auth = true;
  set_validity_days(p, first_day, last_day);
  auto key = new_key();
  if (!key) return base::fail("cannot make the leaf key: " + key.error().message);
  auto der = make_certificate(p, key->get(), issuer);
  if (!der) return base::fail("cannot sign the leaf: " + der.error().message);
  auto pem = key_pem(key->get());
  if (!pem) return base::fail("cannot make the leaf key: " + pem.error().message);
  return LeafCertificate{to_crlf(pem_encode_certificate(*der)), std::move(*pem)};
}

}  // namespace cert
