#include "app/ui/update/bench_testing.h"

namespace update {
namespace {

using namespace update::testing;

using UpdateInstallTest = UpdaterBench;

TEST_F(UpdateInstallTest, SignedPackageIsInstalledAndTheOldFolderKept) {
  for (bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "Ed" : "ED");
    const std::string version = legacy ? "0.1.131" : "0.1.130";
    rec_.auto_update = false;
    Settings s = settings();
    s.required_files = {"lib/data.txt"};
    if (legacy) s.running_version = "0.1.130";
    Updater& u = make(s);
    serve_update(version, legacy);
    ASSERT_TRUE(check_once());
    const auto before = snapshot(install_);
    ASSERT_TRUE(u.install_update()) << sink_->lines().back();
    EXPECT_EQ(rec_.restarts.load(), legacy ? 2 : 1);  // step 6: restart at once
    EXPECT_EQ(read_all(install_ / "manifest.json"), R"({"name":"tarvik-desktop","version":")" + version + "\"}");
    EXPECT_EQ(read_all(install_ / "tarvik_desktop"), "#!/bin/sh\necho " + version + "\n");
    EXPECT_EQ(snapshot(install_.string() + ".previous"), before);
    EXPECT_TRUE(staging_folders().empty());
    const auto seen = server_.seen("/pkg/" + version);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].second, "application/octet-stream");
  }
}

TEST_F(UpdateInstallTest, RefusedPackagesLeaveTheInstallationAlone) {
  const Keys other = make_keys(dir_.path(), "other");
  // Packages that tar itself will not write come from Python's tarfile.
  auto crafted = [&](const std::string& name, const std::string& entries) {
    const fs::path out = dir_.path() / (name + ".tar.gz");
    write_all(dir_.path() / (name + ".py"),
              "import tarfile,io\nt=tarfile.open('" + out.string() + "','w:gz')\n"
              "def f(n,d):\n i=tarfile.TarInfo(n); i.size=len(d); i.mode=0o755; t.addfile(i,io.BytesIO(d))\n"
              "f('manifest.json', b'{\"name\":\"tarvik-desktop\",\"version\":\"0.1.130\"}')\n"
              "f('tarvik_desktop', b'#!/bin/sh\\n')\n" + entries + "\nt.close()\n");
    EXPECT_TRUE(sh("python3 " + quote((dir_.path() / (name + ".py")).string())));
    return out;
  };
  const fs::path good = make_package(dir_.path(), "0.1.130");
  const fs::path other_version = make_package(dir_.path() / "o", "0.1.131");
  const fs::path no_program = [&] {
    const fs::path root = dir_.path() / "np";
    write_all(root / "manifest.json", R"({"name":"tarvik-desktop","version":"0.1.130"})");
    const fs::path pkg = dir_.path() / "np.tar.gz";
    EXPECT_TRUE(sh("tar -C " + quote(root.string()) + " -czf " + quote(pkg.string()) + " ."));
    return pkg;
  }();
  const fs::path dotdot = crafted("dotdot", "f('../x', b'escape')");
  const fs::path link = crafted("link", "i=tarfile.TarInfo('lib'); i.type=tarfile.SYMTYPE; i.linkname='/etc'; t.addfile(i)");
  const std::string good_bytes = read_all(good);
  std::string tampered = good_bytes;
  tampered[tampered.size() / 2] ^= 0x20;

  struct Row {
    std::string name;
    std::string package;    // the bytes served
    std::string signature;  // the signature in the feed
    Answer answer;          // status and stall; the body is `package`
    std::uint64_t cap = kMaxPackageBytes;
    std::string error;
    std::vector<std::string> required_files = {};
  };
  const Row rows[] = {
      {"tampered package", tampered, sign(keys_, good), {}, kMaxPackageBytes,
       "the package signature does not match the updater's public key"},
      {"another key", good_bytes, sign(other, good), {}, kMaxPackageBytes,
       "the signature was made with another key than the updater's public key"},
      {"manifest of another version", read_all(other_version), sign(keys_, other_version), {}, kMaxPackageBytes,
       "the update package's manifest names version 0.1.131, not 0.1.130"},
      {"no program", read_all(no_program), sign(keys_, no_program), {}, kMaxPackageBytes,
       "the update package lacks the program tarvik_desktop"},
      {"no windowed shell", good_bytes, sign(keys_, good), {}, kMaxPackageBytes,
       "the update package lacks the file tarvik_windowed.so", {"lib/data.txt", "tarvik_windowed.so"}},
      {"a folder for a file", good_bytes, sign(keys_, good), {}, kMaxPackageBytes,
       "the update package lacks the file lib", {"lib"}},
      {"a name with ..", read_all(dotdot), sign(keys_, dotdot), {}, kMaxPackageBytes,
       "the update package was refused: the package holds a name with ..: ../x"},
      {"a link", read_all(link), sign(keys_, link), {}, kMaxPackageBytes,
       "the update package was refused: the package holds a link: lib"},
      {"over the cap", good_bytes, sign(keys_, good), {}, 100, "update package larger than 100 bytes"},
      {"not found", "", sign(keys_, good), {404}, kMaxPackageBytes, "Download request failed with status: 404 Not Found"},
      {"unknown status", "", sign(keys_, good), {599}, kMaxPackageBytes,
       "Download request failed with status: 599 <unknown status code>"},
      {"stalled server", "", sign(keys_, good), {200, "", "application/octet-stream", true}, kMaxPackageBytes,
       "the update download failed: the request failed: Timeout was reached"},
      {"no signature text", good_bytes, "not base64!", {}, kMaxPackageBytes,
       "the update signature is unusable: the signature is not valid Base64"},
  };
  rec_.auto_update = false;
  const auto before = snapshot(install_);
  for (const auto& row : rows) {
    Settings s = settings();
    s.max_package_bytes = row.cap;
    s.required_files = row.required_files;
    Updater& u = make(s);
    Answer a = row.answer;
    a.body = row.package;
    a.type = "application/octet-stream";
    server_.set("/pkg/x", a);
    server_.set("/latest.json", Answer{200, feed_json("0.1.130", server_.url("/pkg/x"), row.signature)});
    ASSERT_TRUE(check_once()) << row.name;
    auto st = u.install_update();
    ASSERT_FALSE(st) << row.name;
    EXPECT_EQ(st.error().message, row.error) << row.name;
    EXPECT_EQ(snapshot(install_), before) << row.name;
    EXPECT_TRUE(staging_folders().empty()) << row.name;
    EXPECT_FALSE(fs::exists(install_.string() + ".previous")) << row.name;
    EXPECT_TRUE(state_.copy_pending_update()) << row.name;  // the pending update stays
  }
  EXPECT_EQ(rec_.restarts.load(), 0);
  EXPECT_FALSE(fs::exists(dir_.path() / "apps" / "x"));
}

TEST_F(UpdateInstallTest, InstallOperationRules) {
  rec_.auto_update = false;
  // Nothing pending.
  Updater& u = make();
  auto st = u.install_update();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message, "no update pending");

  // A plain http download address is refused; a version that is not newer is refused.
  const auto sig = serve_update("0.1.130");
  ASSERT_TRUE(check_once());
  UpdateRecord r = *state_.copy_pending_update();
  r.download_url = "http://127.0.0.1:1/pkg";
  st = u.download_and_install(r);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message, "the update download URL http://127.0.0.1:1/pkg does not use the `https` protocol");
  UpdateRecord old = *state_.copy_pending_update();
  old.version = "0.1.129";
  old.semver = *parse_release_version("0.1.129");
  st = u.download_and_install(old);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message, "the update 0.1.129 is not newer than the running version 0.1.129");

  // One installation at a time.
  ASSERT_TRUE(state_.try_begin_install());
  st = u.install_update();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message, "an update installation is already running");
  state_.end_install();

  // With an installed version the operation restarts without any request.
  const int requests = server_.requests();
  state_.set_installed_version("0.1.130");
  ASSERT_TRUE(u.install_update());
  EXPECT_EQ(rec_.restarts.load(), 1);
  EXPECT_EQ(server_.requests(), requests);
}

TEST_F(UpdateInstallTest, MachineWideCopyRefuses) {
  Settings s = settings();
  s.machine_folders = {dir_.path()};
  Updater& u = make(s);
  serve_update("0.1.130");
  ASSERT_TRUE(check_once());
  state_.set_installed_version("0.1.130");
  const int requests = server_.requests();
  auto st = u.install_update();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message, "updates are deployed by the organization's IT");
  EXPECT_EQ(server_.requests(), requests);
  EXPECT_EQ(rec_.restarts.load(), 0);
}

}  // namespace
}  // namespace update
