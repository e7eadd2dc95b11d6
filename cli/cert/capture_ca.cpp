// The capture CA: made for one capture run, its key kept in memory only.
#include <openssl/crypto.h>

#include "cli/cert/cert.h"

namespace cert {
namespace {

// The files the capture CA writes into its folder.
bool is_own_file(const std::string& name) {
  if (name == "ca.pem" || name == "ca-bundle.pem") return true;
  return name.starts_with("ca-bundle.pem.") && name.ends_with(".tmp");
}

// A folder that is missing, empty or holds only the capture CA's own regular files.
base::Status check_capture_folder(const fs::path& folder) {
  std::error_code ec;
  const auto st = fs::symlink_status(folder, ec);
  if (ec || !fs::exists(st)) return {};
  if (!fs::is_directory(st)) return base::fail("the capture folder " + folder.string() + " is not a folder");
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!is_own_file(name) || !fs::is_regular_file(it->symlink_status()))
      return base::fail("the capture folder " + folder.string() + " holds other files (" + name +
                        "); it must be new or empty");
  }
  if (ec) return base::fail("the capture folder " + folder.string() + ": " + ec.message());
  return {};
}

}  // namespace

CertParams capture_ca_params() {
  CertParams p = ca_params();
  p.common_name = std::string(kCaptureCaName);
  return p;
}

base::Result<CaptureCa> make_capture_ca(const Env& env) {
  auto day = today(env);
  if (!day) return std::unexpected(day.error());
  auto key = new_key();
  if (!key) return base::fail("cannot make the capture CA key: " + key.error().message);
  CertParams params = capture_ca_params();
  set_validity_days(params, *day, *day + kCaptureCaDays);
  auto der = make_certificate(params, key->get(), Issuer{params, key->get()});
  if (!der) return base::fail("cannot make the capture CA certificate: " + der.error().message);
  auto pem = key_pem(key->get());
  if (!pem) return base::fail("cannot make the capture CA key: " + pem.error().message);
  return CaptureCa{to_crlf(pem_encode_certificate(*der)), std::move(*pem), *day, *day + kCaptureCaDays};
}

base::Result<CaptureFiles> write_capture_ca_files(const CaptureCa& ca, const fs::path& folder, const Env& env) {
  if (auto c = check_capture_folder(folder); !c) return std::unexpected(c.error());
  if (auto r = secure_store::restrict_dir_to_owner(env.ops, folder); !r) return std::unexpected(r.error());
  CaptureFiles files{folder / "ca.pem", folder / "ca-bundle.pem"};
  if (auto w = write_file_flushed(files.cert_path, ca.cert_pem); !w)
    return base::fail("cannot write " + files.cert_path.string() + ": " + w.error().message);
  auto roots = env.roots();
  std::optional<std::string> first_error;
  if (!roots.errors.empty()) first_error = roots.errors.front();
  auto bundle = write_ca_bundle_file(files.cert_path, roots.certificates, first_error);
  if (!bundle) return std::unexpected(bundle.error());
  files.bundle_path = *bundle;
  return files;
}

base::Result<LeafCertificate> issue_capture_leaf(const CaptureCa& ca, std::string_view host, const Env& env) {
  auto names = leaf_names({std::string(host)});
  if (!names) return std::unexpected(names.error());
  auto day = today(env);
  if (!day) return std::unexpected(day.error());
  if (!(ca.not_before_day <= *day && *day < ca.not_after_day)) return base::fail("the capture CA is not valid today");
  auto key = load_key(ca.key_pem);
  if (!key) return base::fail("the capture CA key does not load");
  return sign_leaf(*names, Issuer{capture_ca_params(), key->get()}, *day, ca.not_after_day);
}

}  // namespace cert
