// The local CA's files, its renewal, its leaves and the bundle.
#include <arpa/inet.h>
#include <fcntl.h>
#include <openssl/crypto.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

#include "cli/cert/cert.h"

namespace cert {
namespace {

std::string errno_text(int err) { return std::strerror(err); }

std::span<const std::uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

std::optional<std::string> read_whole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return ss.str();
}

bool is_ip(const std::string& name) {
  unsigned char buf[16];
  return inet_pton(AF_INET, name.c_str(), buf) == 1 || inet_pton(AF_INET6, name.c_str(), buf) == 1;
}

// A host name as a TLS server name: at most 253 bytes without a final dot, labels of 1 to
// 63 letters, digits, "-" and "_", not beginning or ending with "-".
bool is_dns_name(std::string_view name) {
  if (name.empty() || name.size() > 253) return false;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = name.find('.', start);
    const std::string_view label = name.substr(start, dot == std::string_view::npos ? name.npos : dot - start);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
    for (char c : label) {
      const bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
      if (!ok) return false;
    }
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

std::string_view trim(std::string_view s) {
  const auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; };
  while (!s.empty() && ws(s.front())) s.remove_prefix(1);
  while (!s.empty() && ws(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

base::Result<std::int64_t> today(const Env& env) {
  auto day = day_of_ms(env.clock->now_ms());
  if (!day) return base::fail("the clock is before 1970");
  return *day;
}

base::Status write_file_flushed(const fs::path& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return base::fail(errno_text(errno));
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      ::close(fd);
      return base::fail(errno_text(err));
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) {
    const int err = errno;
    ::close(fd);
    return base::fail(errno_text(err));
  }
  if (::close(fd) != 0) return base::fail(errno_text(errno));
  return {};
}

base::Status remove_if_exists(const fs::path& path) {
  if (::unlink(path.c_str()) == 0 || errno == ENOENT) return {};
  const int err = errno;
  if (err == EISDIR || err == EPERM) {
    std::error_code ec;
    if (fs::is_directory(fs::symlink_status(path, ec)) && fs::remove(path, ec)) return {};
  }
  return base::fail(errno_text(err));
}

base::Status write_ca_pem(const fs::path& folder, std::string_view pem) {
  const fs::path target = folder / "ca.pem";
  const fs::path tmp = folder / "ca.pem.tmp";
  std::string reason;
  if (auto w = write_file_flushed(tmp, pem); !w) {
    reason = w.error().message;
  } else if (::rename(tmp.c_str(), target.c_str()) != 0) {
    reason = errno_text(errno);
  } else {
    return {};
  }
  (void)remove_if_exists(tmp);
  return base::fail("cannot write " + target.string() + ": " + reason);
}

base::Result<Der> read_first_pem_certificate(const fs::path& path) {
  auto text = read_whole(path);
  if (!text) return base::fail("cannot read " + path.string());
  auto blocks = root_store::parse_pem_certificates(*text, path.string());
  if (!blocks.certificates.empty()) return std::move(blocks.certificates.front());
  if (!blocks.errors.empty()) return base::fail(blocks.errors.front());
  return base::fail("no certificate block in " + path.string());
}

std::optional<CaCertificateInfo> read_ca_certificate(const fs::path& path) {
  auto der = read_first_pem_certificate(path);
  if (!der) return std::nullopt;
  return read_certificate_der(*der);
}

base::Result<LocalCa> load_or_create_ca(const fs::path& folder, const Env& env) {
  std::error_code ec;
  fs::path abs = folder.empty() ? fs::path() : fs::absolute(folder, ec);
  if (folder.empty() || ec)
    return base::fail("the CA folder " + folder.string() + ": " +
                      (folder.empty() ? std::string("the path is empty") : ec.message()));
  abs = abs.lexically_normal();
  if (auto r = secure_store::restrict_dir_to_owner(env.ops, abs); !r) return std::unexpected(r.error());
  LocalCa ca{abs / "ca.pem", abs / "ca.key.dpapi"};
  auto day = today(env);
  if (!day) return std::unexpected(day.error());

  const auto key_status = fs::symlink_status(ca.key_path, ec);
  if (!ec && fs::is_regular_file(key_status)) {
    if (auto info = read_ca_certificate(ca.cert_path);
        info && info->not_before_day <= *day && *day + kRenewDays < info->not_after_day)
      return ca;
  }
  for (const fs::path& p : {ca.cert_path, ca.key_path, abs / "ca.pem.tmp"}) {
    if (auto r = remove_if_exists(p); !r) return base::fail("cannot remove " + p.string() + ": " + r.error().message);
  }
  auto key = new_key();
  if (!key) return base::fail("cannot make the CA key: " + key.error().message);
  CertParams params = ca_params();
  set_validity_days(params, *day, *day + kCaDays);
  auto der = make_certificate(params, key->get(), Issuer{params, key->get()});
  if (!der) return base::fail("cannot make the CA certificate: " + der.error().message);
  auto pem = key_pem(key->get());
  if (!pem) return base::fail("cannot make the CA key: " + pem.error().message);
  auto written = secure_store::write_protected_file(env.ops, abs, ca.key_path, bytes_of(*pem));
  OPENSSL_cleanse(pem->data(), pem->size());
  if (!written) return std::unexpected(written.error());
  if (auto w = write_ca_pem(abs, to_crlf(pem_encode_certificate(*der))); !w) {
    (void)remove_if_exists(ca.key_path);
    return std::unexpected(w.error());
  }
  return ca;
}

base::Result<std::vector<LeafName>> leaf_names(const std::vector<std::string>& hosts) {
  std::vector<LeafName> out;
  for (const std::string& host : hosts) {
    std::string_view text = trim(host);
    std::string name;
    if (!text.empty() && text.front() == '[') {
      const std::size_t close = text.find(']');
      name = std::string(text.substr(1, close == std::string_view::npos ? text.npos : close - 1));
    } else if (const std::size_t colon = text.find(':');
               colon != std::string_view::npos && text.find(':', colon + 1) == std::string_view::npos &&
               colon + 1 < text.size() &&
               text.find_first_not_of("0123456789", colon + 1) == std::string_view::npos) {
      name = std::string(text.substr(0, colon));
    } else {
      name = std::string(text);
    }
    for (char& c : name)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (std::any_of(out.begin(), out.end(), [&](const LeafName& n) { return n.name == name; })) continue;
    if (is_ip(name)) {
      out.push_back({name, true});
    } else if (is_dns_name(name)) {
      out.push_back({name, false});
    } else {
      return base::fail("not a host name: " + name);
    }
  }
  if (out.empty()) return base::fail("a leaf needs at least one host");
  return out;
}

base::Result<LeafCertificate> issue_leaf_certificate(const LocalCa& ca, const std::vector<std::string>& hosts,
                                                     const Env& env) {
  auto names = leaf_names(hosts);
  if (!names) return std::unexpected(names.error());
  auto info = read_ca_certificate(ca.cert_path);
  if (!info) return base::fail("cannot read the CA certificate " + ca.cert_path.string());
  auto day = today(env);
  if (!day) return std::unexpected(day.error());
  if (!(info->not_before_day <= *day && *day < info->not_after_day))
    return base::fail("the CA certificate is not valid today");
  auto text = secure_store::read_protected_file(env.ops, ca.key_path);
  if (!text) return std::unexpected(text.error());
  auto key = load_key(*text);
  OPENSSL_cleanse(text->data(), text->size());
  if (!key) return base::fail("the CA key does not load");
  if (spki_der(key->get()) != info->spki) {
    (void)remove_if_exists(ca.cert_path);
    return base::fail("the CA key does not belong to the CA certificate; the next start makes a new CA");
  }
  return sign_leaf(*names, Issuer{ca_params(), key->get()}, *day, std::min(*day + kLeafDays, info->not_after_day));
}

base::Result<fs::path> write_ca_bundle_file(const fs::path& ca_cert_path, const std::vector<Der>& roots,
                                            const std::optional<std::string>& first_root_error) {
  auto ca_der = read_first_pem_certificate(ca_cert_path);
  if (!ca_der) return base::fail("cannot read the CA certificate " + ca_cert_path.string() + ": " + ca_der.error().message);
  std::string out = pem_encode_certificate(*ca_der);
  std::set<Der> seen{*ca_der};
  for (const Der& root : roots) {
    if (seen.insert(root).second) out += pem_encode_certificate(root);
  }
  if (seen.size() < 2) {
    std::string msg = "no root certificate in the system store";
    if (first_root_error) msg += " (" + *first_root_error + ")";
    return base::fail(msg);
  }
  const fs::path folder = ca_cert_path.parent_path();
  if (folder.empty()) return base::fail("no folder for " + ca_cert_path.string());
  const fs::path bundle = folder / "ca-bundle.pem";
  if (auto existing = read_whole(bundle); existing && *existing == out) return bundle;
  const fs::path tmp = folder / ("ca-bundle.pem." + std::to_string(::getpid()) + ".tmp");
  if (auto r = remove_if_exists(tmp); !r) return base::fail("cannot remove " + tmp.string() + ": " + r.error().message);
  std::string reason;
  if (auto w = write_file_flushed(tmp, out); !w) {
    reason = w.error().message;
  } else if (::rename(tmp.c_str(), bundle.c_str()) != 0) {
    reason = errno_text(errno);
  } else {
    return bundle;
  }
  (void)remove_if_exists(tmp);
  return base::fail("cannot write " + bundle.string() + ": " + reason);
}

base::Result<fs::path> write_ca_bundle(const LocalCa& ca, const Env& env) {
  auto roots = env.roots();
  std::optional<std::string> first_error;
  if (!roots.errors.empty()) first_error = roots.errors.front();
  return write_ca_bundle_file(ca.cert_path, roots.certificates, first_error);
}

}  // namespace cert
