// The certificate authorities of morvenet and their leaf certificates.
//
// The local CA is this user's: its certificate `ca.pem` (CR LF PEM, written through
// `ca.pem.tmp`) and its key `ca.key.dpapi` (PKCS#8 PEM sealed by the user's data
// protection, written new and owner-only) live in `<CLI home>/ca`. It is valid from
// 00:00:00Z of the day it is made for 825 days and is replaced once 30 days or fewer are
// left. Each observed run issues one leaf for the adapter's hosts, kept in memory only.
// The capture CA lives in memory for one capture run (30 days at most); only its
// certificate and a bundle reach the run's folder.
//
// Keys are P-256, signatures ECDSA with SHA-256; key identifiers are the leftmost 160
// bits of the SHA-256 of the subjectPublicKey; serial numbers are 16 random bytes,
// positive and non-zero. The CA is trusted only by the child it is handed to through the
// adapter's CA variable; nothing is written to any system trust store.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/result.h"
#include "cli/cert/der.h"
#include "cli/secure_store/secure_store.h"
#include "platform/root_store/root_store.h"

typedef struct evp_pkey_st EVP_PKEY;

namespace cert {

namespace fs = std::filesystem;

// What the operations take from outside: the wall clock for "today", the protected store
// and the system's root certificates.
struct Env {
  const base::Clock* clock = &base::system_clock();
  secure_store::StoreOps ops = secure_store::production_ops();
  std::function<root_store::PemCertificates()> roots = root_store::read_system_roots;
};

struct LocalCa {
  fs::path cert_path;  // <folder>/ca.pem
  fs::path key_path;   // <folder>/ca.key.dpapi
};

struct LeafCertificate {
  std::string cert_pem;  // CR LF
  std::string key_pem;   // PKCS#8, CR LF
};

struct LeafName {
  std::string name;  // normalised
  bool ip = false;   // an IP-address alternative name, else a DNS name
  bool operator==(const LeafName&) const = default;
};

struct CertParams {
  std::string common_name;
  bool is_ca = false;
  int path_len = -1;  // -1: no path length constraint
  bool key_cert_sign = false;
  bool crl_sign = false;
  bool digital_signature = false;
  bool server_auth = false;
  std::vector<LeafName> alt_names;
  std::int64_t not_before_day = 0;
  std::int64_t not_after_day = 0;
};

struct KeyFree {
  void operator()(EVP_PKEY* key) const;
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;

struct Issuer {
  CertParams params;
  const EVP_PKEY* key = nullptr;
};

inline constexpr std::string_view kLocalCaName = "Morvenet CLI Local CA";
inline constexpr std::string_view kCaptureCaName = "Morvenet CLI Capture CA";
inline constexpr std::int64_t kCaDays = 825;
inline constexpr std::int64_t kRenewDays = 30;
inline constexpr std::int64_t kLeafDays = 30;
inline constexpr std::int64_t kCaptureCaDays = 30;

// Today's day number of the env's clock; "the clock is before 1970".
base::Result<std::int64_t> today(const Env& env);

// The local CA in `folder` (made owner-only), kept or made anew.
base::Result<LocalCa> load_or_create_ca(const fs::path& folder, const Env& env = {});
// A leaf for `hosts`, checked against the CA on disk.
base::Result<LeafCertificate> issue_leaf_certificate(const LocalCa& ca, const std::vector<std::string>& hosts,
                                                     const Env& env = {});
// `ca-bundle.pem` beside `ca.pem`: the CA, then each distinct system root.
base::Result<fs::path> write_ca_bundle(const LocalCa& ca, const Env& env = {});
base::Result<fs::path> write_ca_bundle_file(const fs::path& ca_cert_path, const std::vector<Der>& roots,
                                            const std::optional<std::string>& first_root_error);

base::Result<std::vector<LeafName>> leaf_names(const std::vector<std::string>& hosts);
base::Result<LeafCertificate> sign_leaf(const std::vector<LeafName>& names, const Issuer& issuer,
                                        std::int64_t first_day, std::int64_t last_day);
CertParams ca_params();
void set_validity_days(CertParams& params, std::int64_t first_day, std::int64_t last_day);

// A new P-256 key.
base::Result<Key> new_key();
// A certificate of `params` for `subject_key`, signed by `issuer` (self-signed when the
// issuer's key is the subject key); DER.
base::Result<Der> make_certificate(const CertParams& params, const EVP_PKEY* subject_key, const Issuer& issuer);
// PKCS#8 PEM with CR LF; the key from such a text.
base::Result<std::string> key_pem(const EVP_PKEY* key);
base::Result<Key> load_key(std::string_view pem);
// The DER of a key's subjectPublicKeyInfo, and its key identifier.
Der spki_der(const EVP_PKEY* key);
Der key_identifier(const EVP_PKEY* key);

std::optional<CaCertificateInfo> read_ca_certificate(const fs::path& path);
base::Result<Der> read_first_pem_certificate(const fs::path& path);
base::Status write_ca_pem(const fs::path& folder, std::string_view pem);
base::Status write_file_flushed(const fs::path& path, std::string_view bytes);
base::Status remove_if_exists(const fs::path& path);

// The capture CA.
struct CaptureCa {
  std::string cert_pem;
  std::string key_pem;
  std::int64_t not_before_day = 0;
  std::int64_t not_after_day = 0;
};
struct CaptureFiles {
  fs::path cert_path;
  fs::path bundle_path;
};
CertParams capture_ca_params();
base::Result<CaptureCa> make_capture_ca(const Env& env = {});
// Writes `ca.pem` and `ca-bundle.pem` into `folder`, which must be new, empty or hold
// only these files; a folder with anything else is refused untouched.
base::Result<CaptureFiles> write_capture_ca_files(const CaptureCa& ca, const fs::path& folder, const Env& env = {});
base::Result<LeafCertificate> issue_capture_leaf(const CaptureCa& ca, std::string_view host, const Env& env = {});

}  // namespace cert
