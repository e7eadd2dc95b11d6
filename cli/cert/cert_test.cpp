#include "cli/cert/cert.h"

#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "platform/linux/test_support.h"
#include "platform/secret_protect.h"

namespace {

namespace fs = std::filesystem;
using platform::testing::mode_of;
using platform::testing::TempDir;

constexpr std::int64_t kDay = 86'400'000;
constexpr std::int64_t kToday = 20'000;  // 2024-10-04

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}
std::string ascii_upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}
void write_text(const fs::path& p, std::string_view s) { std::ofstream(p, std::ios::binary) << s; }

// Output and exit code of a command line built only from test-owned paths.
std::pair<std::string, int> run(const std::string& command) {
  std::string out;
  FILE* f = ::popen((command + " 2>&1").c_str(), "r");
  if (f == nullptr) return {"", -1};
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, f)) out.append(buf, n);
  const int status = ::pclose(f);
  return {out, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

std::string date_text(std::int64_t day) {
  static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const cert::CivilDate d = cert::civil_date_from_days(day);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s %2u 00:00:00 %lld GMT", months[d.month - 1], d.day,
                static_cast<long long>(d.year));
  return buf;
}

class Ca : public ::testing::Test {
 protected:
  Ca() : protector_(tmp_.path() / "keys", ::geteuid()), clock_(kToday * kDay + 3'600'000) {
    folder_ = tmp_.path() / "home" / "ca";
    fs::create_directories(tmp_.path() / "home");
    env_.clock = &clock_;
    env_.ops = secure_store::StoreOps{
        [] { return secure_store::production_ops().user_sid(); },
        [this](std::span<const std::uint8_t> b) -> base::Result<secure_store::Bytes> {
          auto r = protector_.protect(b);
          if (!r) return base::fail("protect failed");
          return *r;
        },
        [this](std::span<const std::uint8_t> b) -> base::Result<secure_store::Bytes> {
          auto r = protector_.unprotect(b);
          if (!r) return base::fail("unprotect failed");
          return *r;
        }};
    env_.roots = [this] { return roots_; };
  }

  void set_day(std::int64_t day) { clock_.set_now_ms(day * kDay + 7'200'000); }
  // openssl verify at the test's "today".
  std::string verify_at() const { return "openssl verify -attime " + std::to_string(clock_.now_ms() / 1000) + " "; }
  std::string text(const fs::path& p) { return run("openssl x509 -noout -text -in " + p.string()).first; }

  TempDir tmp_;
  secret_protect::MasterKeyProtector protector_;
  base::FakeClock clock_;
  cert::Env env_;
  root_store::PemCertificates roots_;
  fs::path folder_;
};

TEST_F(Ca, MadeWithTheFieldsAndFilesOfTheLocalCa) {
  auto ca = cert::load_or_create_ca(folder_, env_);
  ASSERT_TRUE(ca) << ca.error().message;
  EXPECT_EQ(ca->cert_path, folder_ / "ca.pem");
  EXPECT_EQ(ca->key_path, folder_ / "ca.key.dpapi");
  EXPECT_EQ(mode_of(folder_), 0700u);
  EXPECT_EQ(mode_of(ca->key_path), 0600u);
  EXPECT_EQ(read_file(ca->key_path).find("PRIVATE KEY"), std::string::npos);
  EXPECT_FALSE(fs::exists(folder_ / "ca.pem.tmp"));
  const std::string pem = read_file(ca->cert_path);
  EXPECT_TRUE(pem.starts_with("-----BEGIN CERTIFICATE-----\r\n"));
  EXPECT_TRUE(pem.ends_with("-----END CERTIFICATE-----\r\n"));

  const std::string t = text(ca->cert_path);
  EXPECT_NE(t.find("Issuer: CN = Morvenet CLI Local CA"), std::string::npos) << t;
  EXPECT_NE(t.find("Subject: CN = Morvenet CLI Local CA"), std::string::npos);
  EXPECT_NE(t.find("CA:TRUE, pathlen:0"), std::string::npos);
  EXPECT_NE(t.find("Certificate Sign, CRL Sign"), std::string::npos);
  EXPECT_NE(t.find("ecdsa-with-SHA256"), std::string::npos);
  EXPECT_NE(t.find("NIST CURVE: P-256"), std::string::npos);
  EXPECT_NE(t.find("Not Before: " + date_text(kToday)), std::string::npos) << t;
  EXPECT_NE(t.find("Not After : " + date_text(kToday + 825)), std::string::npos) << t;

  // The SKI is the leftmost 20 bytes of the SHA-256 of the public key bits.
  auto info = cert::read_ca_certificate(ca->cert_path);
  ASSERT_TRUE(info);
  const auto [pub, rc] = run("openssl x509 -in " + ca->cert_path.string() +
                             " -noout -pubkey | openssl ec -pubin -outform DER 2>/dev/null | tail -c 65 | "
                             "openssl dgst -sha256 -hex | sed 's/.*= //'");
  ASSERT_EQ(rc, 0);
  std::string ski_hex;
  for (std::size_t i = 0; i < 40; i += 2) ski_hex += (i ? ":" : "") + ascii_upper(pub.substr(i, 2));
  EXPECT_NE(t.find(ski_hex), std::string::npos) << ski_hex << "\n" << t;
}

TEST_F(Ca, KeptWhileMoreThanThirtyDaysAreLeft) {
  // The CA made on day T ends on T + 825: it is kept on every day before T + 795.
  struct Case {
    std::int64_t day;
    bool kept;
  };
  const Case cases[] = {{kToday, true}, {kToday + 825 - 31, true}, {kToday + 825 - 30, false},
                        {kToday + 825, false}, {kToday - 1, false}};
  for (const Case& c : cases) {
    set_day(kToday);
    fs::remove_all(folder_);
    ASSERT_TRUE(cert::load_or_create_ca(folder_, env_));
    const std::string before = read_file(folder_ / "ca.pem");
    set_day(c.day);
    auto again = cert::load_or_create_ca(folder_, env_);
    ASSERT_TRUE(again) << again.error().message;
    EXPECT_EQ(read_file(folder_ / "ca.pem") == before, c.kept) << c.day - kToday;
  }
}

TEST_F(Ca, MissingKeyOrUnreadableCertificateMakesANewCa) {
  ASSERT_TRUE(cert::load_or_create_ca(folder_, env_));
  const std::string first = read_file(folder_ / "ca.pem");
  fs::remove(folder_ / "ca.key.dpapi");
  ASSERT_TRUE(cert::load_or_create_ca(folder_, env_));
  EXPECT_NE(read_file(folder_ / "ca.pem"), first);
  EXPECT_TRUE(fs::exists(folder_ / "ca.key.dpapi"));

  // A first block that is not a certificate is skipped.
  const std::string second = read_file(folder_ / "ca.pem");
  write_text(folder_ / "ca.pem", "-----BEGIN PUBLIC KEY-----\r\nAAAA\r\n-----END PUBLIC KEY-----\r\n" + second);
  ASSERT_TRUE(cert::load_or_create_ca(folder_, env_));
  EXPECT_TRUE(read_file(folder_ / "ca.pem").ends_with(second));

  write_text(folder_ / "ca.pem", "garbage");
  ASSERT_TRUE(cert::load_or_create_ca(folder_, env_));
  EXPECT_TRUE(cert::read_ca_certificate(folder_ / "ca.pem"));
}

TEST_F(Ca, FolderErrors) {
  auto empty = cert::load_or_create_ca("", env_);
  ASSERT_FALSE(empty);
  EXPECT_TRUE(empty.error().message.starts_with("the CA folder : ")) << empty.error().message;
  clock_.set_now_ms(-5);
  auto early = cert::load_or_create_ca(folder_, env_);
  ASSERT_FALSE(early);
  EXPECT_EQ(early.error().message, "the clock is before 1970");
}

TEST_F(Ca, LeafVerifiesWithNormalisedNames) {
  auto ca = cert::load_or_create_ca(folder_, env_);
  ASSERT_TRUE(ca);
  auto leaf = cert::issue_leaf_certificate(
      *ca, {"  API.Anthropic.com:443 ", "api.anthropic.com", "[::1]:8443", "127.0.0.1", "statsig.anthropic.com"}, env_);
  ASSERT_TRUE(leaf) << leaf.error().message;
  EXPECT_NE(leaf->key_pem.find("-----BEGIN PRIVATE KEY-----\r\n"), std::string::npos);
  const fs::path leaf_path = tmp_.path() / "leaf.pem";
  write_text(leaf_path, leaf->cert_pem);
  const auto [verify, rc] = run(verify_at() + "-x509_strict -purpose sslserver -CAfile " + ca->cert_path.string() +
                                " " + leaf_path.string());
  EXPECT_EQ(rc, 0) << verify;
  const std::string t = text(leaf_path);
  EXPECT_NE(t.find("Subject: CN = api.anthropic.com"), std::string::npos) << t;
  EXPECT_NE(t.find("DNS:api.anthropic.com, IP Address:0:0:0:0:0:0:0:1, IP Address:127.0.0.1, "
                   "DNS:statsig.anthropic.com"),
            std::string::npos)
      << t;
  EXPECT_NE(t.find("CA:FALSE"), std::string::npos);
  EXPECT_NE(t.find("Digital Signature"), std::string::npos);
  EXPECT_NE(t.find("TLS Web Server Authentication"), std::string::npos);
  EXPECT_NE(t.find("Not Before: " + date_text(kToday)), std::string::npos);
  EXPECT_NE(t.find("Not After : " + date_text(kToday + 30)), std::string::npos);
  EXPECT_NE(t.find("X509v3 Authority Key Identifier"), std::string::npos);

  // Near the CA's end the leaf ends with the CA.
  set_day(kToday + 820);
  auto late = cert::issue_leaf_certificate(*ca, {"api.anthropic.com"}, env_);
  ASSERT_TRUE(late) << late.error().message;
  write_text(leaf_path, late->cert_pem);
  EXPECT_NE(text(leaf_path).find("Not After : " + date_text(kToday + 825)), std::string::npos);
  set_day(kToday + 825);
  auto expired = cert::issue_leaf_certificate(*ca, {"api.anthropic.com"}, env_);
  ASSERT_FALSE(expired);
  EXPECT_EQ(expired.error().message, "the CA certificate is not valid today");
}

TEST(LeafNames, NormalisesAndRefuses) {
  struct Case {
    std::vector<std::string> hosts;
    std::vector<cert::LeafName> names;
    std::string error;
  };
  const Case cases[] = {
      {{" Example.COM:443\t"}, {{"example.com", false}}, ""},
      {{"[2001:DB8::1]:443"}, {{"2001:db8::1", true}}, ""},
      {{"[::1"}, {{"::1", true}}, ""},
      {{"a.example", "A.example", "a.example:1"}, {{"a.example", false}}, ""},
      {{"10.0.0.1:80", "b_c.example"}, {{"10.0.0.1", true}, {"b_c.example", false}}, ""},
      {{"host:https"}, {}, "not a host name: host:https"},
      {{"host:"}, {}, "not a host name: host:"},
      {{"bad host"}, {}, "not a host name: bad host"},
      {{"-x.example"}, {}, "not a host name: -x.example"},
      {{"caf\xc3\xa9.example"}, {}, "not a host name: caf\xc3\xa9.example"},
      {{}, {}, "a leaf needs at least one host"},
      {{"  "}, {}, "not a host name: "},
  };
  for (const Case& c : cases) {
    auto names = cert::leaf_names(c.hosts);
    if (c.error.empty()) {
      ASSERT_TRUE(names) << names.error().message;
      EXPECT_EQ(*names, c.names);
    } else {
      ASSERT_FALSE(names);
      EXPECT_EQ(names.error().message, c.error);
    }
  }
}

TEST_F(Ca, SwappedKeyRemovesTheCertificate) {
  auto ca = cert::load_or_create_ca(folder_, env_);
  ASSERT_TRUE(ca);
  // Another CA's key in place of this one's.
  const fs::path other = tmp_.path() / "other";
  ASSERT_TRUE(cert::load_or_create_ca(other, env_));
  fs::remove(ca->key_path);
  fs::copy_file(other / "ca.key.dpapi", ca->key_path);
  auto leaf = cert::issue_leaf_certificate(*ca, {"api.anthropic.com"}, env_);
  ASSERT_FALSE(leaf);
  EXPECT_EQ(leaf.error().message,
            "the CA key does not belong to the CA certificate; the next start makes a new CA");
  EXPECT_FALSE(fs::exists(ca->cert_path));
  ASSERT_TRUE(cert::load_or_create_ca(folder_, env_));
  EXPECT_TRUE(cert::issue_leaf_certificate(*ca, {"api.anthropic.com"}, env_));
}

TEST_F(Ca, BundleHasTheCaFirstAndNoDuplicates) {
  auto ca = cert::load_or_create_ca(folder_, env_);
  ASSERT_TRUE(ca);
  auto none = cert::write_ca_bundle(*ca, env_);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message, "no root certificate in the system store");
  roots_.errors = {"roots: certificate block 1 is not base64"};
  roots_.certificates = {*cert::read_first_pem_certificate(ca->cert_path)};
  EXPECT_EQ(cert::write_ca_bundle(*ca, env_).error().message,
            "no root certificate in the system store (roots: certificate block 1 is not base64)");

  const fs::path other = tmp_.path() / "other";
  ASSERT_TRUE(cert::load_or_create_ca(other, env_));
  const cert::Der root = *cert::read_first_pem_certificate(other / "ca.pem");
  roots_.certificates = {root, *cert::read_first_pem_certificate(ca->cert_path), root};
  auto bundle = cert::write_ca_bundle(*ca, env_);
  ASSERT_TRUE(bundle) << bundle.error().message;
  EXPECT_EQ(*bundle, folder_ / "ca-bundle.pem");
  EXPECT_EQ(read_file(*bundle), cert::pem_encode_certificate(*cert::read_first_pem_certificate(ca->cert_path)) +
                                    cert::pem_encode_certificate(root));
  struct stat before {}, after{};
  ASSERT_EQ(::stat(bundle->c_str(), &before), 0);
  ASSERT_TRUE(cert::write_ca_bundle(*ca, env_));
  ASSERT_EQ(::stat(bundle->c_str(), &after), 0);
  EXPECT_EQ(before.st_ino, after.st_ino);  // not rewritten through a new temporary file
  for (const auto& e : fs::directory_iterator(folder_)) EXPECT_FALSE(e.path().string().ends_with(".tmp"));
}

TEST_F(Ca, CaptureCaKeepsItsKeyInMemory) {
  auto ca = cert::make_capture_ca(env_);
  ASSERT_TRUE(ca) << ca.error().message;
  EXPECT_EQ(ca->not_after_day, kToday + 30);
  const fs::path out = tmp_.path() / "capture";
  const fs::path other = tmp_.path() / "other";
  ASSERT_TRUE(cert::load_or_create_ca(other, env_));
  roots_.certificates = {*cert::read_first_pem_certificate(other / "ca.pem")};
  auto files = cert::write_capture_ca_files(*ca, out, env_);
  ASSERT_TRUE(files) << files.error().message;
  EXPECT_EQ(read_file(files->cert_path), ca->cert_pem);
  EXPECT_EQ(mode_of(out), 0700u);
  const std::string key_body = ca->key_pem.substr(30, 40);
  for (const auto& e : fs::directory_iterator(out)) {
    EXPECT_EQ(read_file(e.path()).find("PRIVATE KEY"), std::string::npos) << e.path();
    EXPECT_EQ(read_file(e.path()).find(key_body), std::string::npos) << e.path();
  }
  EXPECT_NE(text(files->cert_path).find("Subject: CN = Morvenet CLI Capture CA"), std::string::npos);

  auto leaf = cert::issue_capture_leaf(*ca, "Chatgpt.com:443", env_);
  ASSERT_TRUE(leaf) << leaf.error().message;
  write_text(tmp_.path() / "leaf.pem", leaf->cert_pem);
  EXPECT_EQ(run(verify_at() + "-CAfile " + files->cert_path.string() + " " + (tmp_.path() / "leaf.pem").string()).second,
            0);
  EXPECT_NE(text(tmp_.path() / "leaf.pem").find("DNS:chatgpt.com"), std::string::npos);

  set_day(kToday + 29);
  EXPECT_TRUE(cert::issue_capture_leaf(*ca, "chatgpt.com", env_));
  set_day(kToday + 30);
  auto late = cert::issue_capture_leaf(*ca, "chatgpt.com", env_);
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().message, "the capture CA is not valid today");

  // A second run into the same folder replaces both files.
  set_day(kToday);
  auto second = cert::make_capture_ca(env_);
  ASSERT_TRUE(cert::write_capture_ca_files(*second, out, env_));
  EXPECT_EQ(read_file(out / "ca.pem"), second->cert_pem);
  EXPECT_TRUE(read_file(out / "ca-bundle.pem").starts_with(
      cert::pem_encode_certificate(*cert::read_first_pem_certificate(out / "ca.pem"))));
}

TEST_F(Ca, CaptureFilesRefuseAFolderOfOtherFiles) {
  auto ca = cert::make_capture_ca(env_);
  ASSERT_TRUE(ca);
  const fs::path user = tmp_.path() / "user";
  fs::create_directories(user);
  ::chmod(user.c_str(), 0755);
  write_text(user / "notes.txt", "mine");
  auto r = cert::write_capture_ca_files(*ca, user, env_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message,
            "the capture folder " + user.string() + " holds other files (notes.txt); it must be new or empty");
  EXPECT_EQ(mode_of(user), 0755u);
  EXPECT_FALSE(fs::exists(user / "ca.pem"));
}

}  // namespace
