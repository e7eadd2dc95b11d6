#include "cli/secure_store/secure_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "platform/linux/test_support.h"
#include "platform/secret_protect.h"

namespace {

namespace fs = std::filesystem;
using platform::testing::has_acl;
using platform::testing::mode_of;
using platform::testing::run_as_user;
using platform::testing::run_program;
using platform::testing::running_as_root;
using platform::testing::TempDir;
using secure_store::Bytes;
using secure_store::StoreOps;

const std::string kReparse =
    " is a reparse point (a junction or a symbolic link); an owner-only path never goes through one";

Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The store over a master key of its own below the test folder.
class Store : public ::testing::Test {
 protected:
  Store() : protector_(tmp_.path() / "keys", ::geteuid()) { root_ = tmp_.path() / "ca"; }

  StoreOps ops() {
    return StoreOps{[] { return secure_store::production_ops().user_sid(); },
                    [this](std::span<const std::uint8_t> b) -> base::Result<Bytes> {
                      auto r = protector_.protect(b);
                      if (!r) return base::fail("protect failed " + secret_protect::status_hex(r.error()));
                      return *r;
                    },
                    [this](std::span<const std::uint8_t> b) -> base::Result<Bytes> {
                      auto r = protector_.unprotect(b);
                      if (!r) return base::fail("unprotect failed " + secret_protect::status_hex(r.error()));
                      return *r;
                    }};
  }

  std::string error_of(const base::Status& s) { return s ? "" : s.error().message; }

  TempDir tmp_;
  secret_protect::MasterKeyProtector protector_;
  fs::path root_;
};

TEST_F(Store, RestrictCreatesAndRepairsTheFolder) {
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> prepare;
  };
  const std::vector<Case> cases = {
      {"missing, with a missing parent", [](const fs::path&) {}},
      {"existing 0755", [](const fs::path& p) { fs::create_directories(p), ::chmod(p.c_str(), 0755); }},
      {"existing 0700 with an ACL entry",
       [](const fs::path& p) {
         fs::create_directories(p);
         ::chmod(p.c_str(), 0700);
         ASSERT_EQ(run_program({"setfacl", "-m", "u:65534:rwx", p.string()}), 0);
         ASSERT_TRUE(has_acl(p));
       }},
      {"existing with a default ACL",
       [](const fs::path& p) {
         fs::create_directories(p);
         ASSERT_EQ(run_program({"setfacl", "-d", "-m", "u:65534:rx", p.string()}), 0);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path folder = tmp_.path() / c.name / "home" / "ca";
    c.prepare(folder);
    ASSERT_EQ(error_of(secure_store::restrict_dir_to_owner(ops(), folder)), "");
    EXPECT_EQ(mode_of(folder), 0700u);
    EXPECT_FALSE(has_acl(folder));
    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, ::geteuid());
  }
}

TEST_F(Store, RestrictLeavesACorrectFolderUnwritten) {
  ASSERT_EQ(error_of(secure_store::restrict_dir_to_owner(ops(), root_)), "");
  struct stat before {
  }, after{};
  ASSERT_EQ(::stat(root_.c_str(), &before), 0);
  ASSERT_EQ(error_of(secure_store::restrict_dir_to_owner(ops(), root_)), "");
  ASSERT_EQ(::stat(root_.c_str(), &after), 0);
  // A chmod or chown would have moved the change time.
  EXPECT_EQ(before.st_ctim.tv_sec, after.st_ctim.tv_sec);
  EXPECT_EQ(before.st_ctim.tv_nsec, after.st_ctim.tv_nsec);
}

TEST_F(Store, RestrictRefusals) {
  const fs::path target = tmp_.path() / "real";
  fs::create_directories(target);
  ::chmod(target.c_str(), 0755);
  const fs::path link = tmp_.path() / "link";
  fs::create_directory_symlink(target, link);
  const fs::path file = tmp_.path() / "file";
  std::ofstream(file) << "x";
  StoreOps no_sid = ops();
  no_sid.user_sid = []() -> base::Result<platform::pipe::SidBytes> { return base::fail("no token"); };

  struct Case {
    std::string name;
    StoreOps ops;
    fs::path folder;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"link", ops(), link, "the CA folder " + link.string() + ": " + link.string() + kReparse},
      {"file", ops(), file, "the CA folder " + file.string() + ": " + file.string() + " exists and is not a folder"},
      {"relative", ops(), "rel/ca", "the CA folder rel/ca: the root must be an absolute path without . or .."},
      {"dot-dot", ops(), tmp_.path() / "a" / ".." / "ca",
       "the CA folder " + (tmp_.path() / "a" / ".." / "ca").string() +
           ": the root must be an absolute path without . or .."},
      {"no SID", no_sid, root_,
       "cannot read the Windows user SID (no token): the CA folder cannot be restricted to this user"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_of(secure_store::restrict_dir_to_owner(c.ops, c.folder)), c.message) << c.name;
  }
  EXPECT_EQ(mode_of(target), 0755u);  // the link's target was not touched
  EXPECT_FALSE(fs::exists(root_));
}

TEST_F(Store, WriteThenReadBack) {
  ASSERT_EQ(error_of(secure_store::restrict_dir_to_owner(ops(), root_)), "");
  const fs::path key = root_ / "ca.key.dpapi";
  const std::string pem = "-----BEGIN PRIVATE KEY-----\nabc\n-----END PRIVATE KEY-----\n";
  ASSERT_EQ(error_of(secure_store::write_protected_file(ops(), root_, key, bytes_of(pem))), "");
  EXPECT_EQ(mode_of(key), 0600u);
  const std::string blob = read_file(key);
  EXPECT_EQ(blob.find("PRIVATE KEY"), std::string::npos);
  EXPECT_EQ(blob.substr(0, 4), "TVDP");
  auto back = secure_store::read_protected_file(ops(), key);
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(*back, pem);

  // Never replaced.
  auto again = secure_store::write_protected_file(ops(), root_, key, bytes_of("other"));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message, "cannot write the CA key " + key.string() + ": " + key.string() + " exists already");
  EXPECT_EQ(read_file(key), blob);
}

TEST_F(Store, WriteRefusals) {
  ASSERT_EQ(error_of(secure_store::restrict_dir_to_owner(ops(), root_)), "");
  const fs::path elsewhere = tmp_.path() / "elsewhere";
  fs::create_directories(elsewhere);
  fs::create_symlink(elsewhere / "k", root_ / "linked.key");
  fs::create_directory_symlink(elsewhere, root_ / "sub");
  const std::string frame = "cannot write the CA key ";
  struct Case {
    fs::path path;
    std::string error;
  };
  const std::vector<Case> cases = {
      {root_, "the file must lie inside the root folder"},
      {tmp_.path() / "outside.key", "the path must be the root folder or lie below it"},
      {root_ / "missing" / "ca.key", (root_ / "missing").string() + " does not exist"},
      {root_ / "linked.key", (root_ / "linked.key").string() + kReparse},
      {root_ / "sub" / "ca.key", (root_ / "sub").string() + kReparse},
  };
  for (const auto& c : cases) {
    auto r = secure_store::write_protected_file(ops(), root_, c.path, bytes_of("k"));
    ASSERT_FALSE(r) << c.path;
    EXPECT_EQ(r.error().message, frame + c.path.string() + ": " + c.error);
  }
  EXPECT_TRUE(fs::is_empty(elsewhere));
}

TEST_F(Store, AReadBackThatDiffersLeavesNoFile) {
  ASSERT_EQ(error_of(secure_store::restrict_dir_to_owner(ops(), root_)), "");
  StoreOps liar = ops();
  liar.unprotect = [](std::span<const std::uint8_t>) -> base::Result<Bytes> { return bytes_of("something else"); };
  const fs::path key = root_ / "ca.key.dpapi";
  auto r = secure_store::write_protected_file(liar, root_, key, bytes_of("the key"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "cannot write the CA key " + key.string() + ": the protected key does not read back");
  EXPECT_FALSE(fs::exists(key));
}

TEST_F(Store, ReadRefusals) {
  ASSERT_EQ(error_of(secure_store::restrict_dir_to_owner(ops(), root_)), "");
  // Content that unprotects to bytes that are not UTF-8.
  const fs::path binary = root_ / "binary.key";
  ASSERT_EQ(error_of(secure_store::write_protected_file(ops(), root_, binary, Bytes{0xff, 0xfe, 0x00})), "");
  const fs::path loose = root_ / "loose.key";
  ASSERT_EQ(error_of(secure_store::write_protected_file(ops(), root_, loose, bytes_of("k"))), "");
  ::chmod(loose.c_str(), 0644);
  const fs::path link = root_ / "link.key";
  fs::create_symlink(binary, link);
  const fs::path garbage = root_ / "garbage.key";
  ASSERT_EQ(error_of(secure_store::write_protected_file(ops(), root_, garbage, bytes_of("k"))), "");
  {
    std::ofstream out(garbage, std::ios::binary | std::ios::trunc);
    out << "TVDP not a blob";
  }
  struct Case {
    fs::path path;
    std::string error;
  };
  std::vector<Case> cases = {
      {binary, "not text"},
      {loose, "the file is not 0600"},
      {link, link.string() + kReparse},
      {garbage, "unprotect failed " + secret_protect::status_hex(secret_protect::kBadData)},
  };
  if (running_as_root()) {
    const fs::path foreign = root_ / "foreign.key";
    ASSERT_EQ(error_of(secure_store::write_protected_file(ops(), root_, foreign, bytes_of("k"))), "");
    ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
    cases.push_back({foreign, "the file belongs to another user"});
  }
  for (const auto& c : cases) {
    auto r = secure_store::read_protected_file(ops(), c.path);
    ASSERT_FALSE(r) << c.path;
    EXPECT_EQ(r.error().message, "cannot read the CA key " + c.path.string() + ": " + c.error);
  }
}

TEST_F(Store, ABlobSealedByAnotherUsersKeyDoesNotOpen) {
  if (!running_as_root()) GTEST_SKIP() << "needs root to act as uid 65534";
  const fs::path shared = tmp_.path() / "shared";
  fs::create_directories(shared);
  ::chmod(tmp_.path().c_str(), 0755);
  ::chmod(shared.c_str(), 0777);
  const std::string problem = run_as_user(65534, [&]() -> std::string {
    secret_protect::MasterKeyProtector theirs(shared / "keys", 65534);
    const Bytes plain = bytes_of("their key");
    auto blob = theirs.protect(plain);
    if (!blob) return "protect failed " + secret_protect::status_hex(blob.error());
    std::ofstream(shared / "blob", std::ios::binary)
        .write(reinterpret_cast<const char*>(blob->data()), static_cast<std::streamsize>(blob->size()));
    return "";
  });
  ASSERT_EQ(problem, "");
  ASSERT_EQ(error_of(secure_store::restrict_dir_to_owner(ops(), root_)), "");
  // Sealed by our own key once, so that our master key exists.
  const fs::path key = root_ / "ca.key.dpapi";
  ASSERT_EQ(error_of(secure_store::write_protected_file(ops(), root_, key, bytes_of("ours"))), "");
  {
    const std::string theirs = read_file(shared / "blob");
    std::ofstream out(key, std::ios::binary | std::ios::trunc);
    out << theirs;
  }
  auto r = secure_store::read_protected_file(ops(), key);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "cannot read the CA key " + key.string() + ": unprotect failed " +
                                   secret_protect::status_hex(secret_protect::kBadKeyset));
}

}  // namespace
