#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/linux/test_support.h"

namespace {

namespace fs = std::filesystem;
using owner_only_fs::Access;
using owner_only_fs::PathKind;
using platform::ErrorKind;
using platform::testing::has_acl;
using platform::testing::mode_of;
using platform::testing::TempDir;

const std::string kReparseTail = " is a reparse point (a junction or a symbolic link); an owner-only path never goes through one";

// "" when `r` failed with `message` and `kind`, else what happened instead.
template <class R>
std::string failed_with(const R& r, const std::string& message, ErrorKind kind) {
  if (r.has_value()) return "succeeded, expected \"" + message + "\"";
  if (r.error().message != message) return "failed with \"" + r.error().message + "\", expected \"" + message + "\"";
  if (r.error().kind != kind) return "\"" + message + "\" has the wrong kind";
  return "";
}

template <class R>
std::string reparse_at(const R& r, const fs::path& p) {
  std::string s = failed_with(r, p.string() + kReparseTail, ErrorKind::other);
  if (s.empty() && (!r.error().reparse_point || r.error().path != p.string())) s = "not marked as a reparse point";
  return s;
}

void make_dir(const fs::path& p, mode_t mode = 0700) {
  ASSERT_EQ(::mkdir(p.c_str(), 0700), 0) << p;
  ASSERT_EQ(::chmod(p.c_str(), mode), 0) << p;
}

void make_file(const fs::path& p) {
  int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0) << p;
  ::close(fd);
}

// The cases that must hold for any user: run as the test's user and, under root, again
// in a child dropped to uid 65534. `base` is an empty folder of the user.
std::string owner_only_cases(const fs::path& base, unsigned other_uid) {
  auto check = [](const std::string& what, const std::string& problem) {
    return problem.empty() ? std::string() : what + ": " + problem;
  };
  auto mkdir_ok = [](const fs::path& p) { return ::mkdir(p.c_str(), 0700) == 0; };
  const fs::path real = base / "real", root = base / "root";
  if (!mkdir_ok(real) || !mkdir_ok(root)) return "set-up failed";
  {
    int fd = ::open((real / "file").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return "set-up failed";
    ::close(fd);
  }

  // A symbolic link as the root.
  const fs::path link_root = base / "link-root";
  if (::symlink(real.c_str(), link_root.c_str()) != 0) return "symlink failed";
  if (auto p = check("ensure through a linked root", reparse_at(owner_only_fs::ensure_owner_only_folder(link_root, link_root / "a"), link_root)); !p.empty()) return p;
  if (auto p = check("create below a linked root", reparse_at(owner_only_fs::create_file_below_root(link_root, link_root / "f"), link_root)); !p.empty()) return p;
  if (auto p = check("open below a linked root", reparse_at(owner_only_fs::open_file_below_root(link_root, link_root / "file", Access::read), link_root)); !p.empty()) return p;

  // A symbolic link in the middle of the chain.
  const fs::path mid = root / "mid";
  if (::symlink(real.c_str(), mid.c_str()) != 0) return "symlink failed";
  if (auto p = check("ensure through a linked folder", reparse_at(owner_only_fs::ensure_owner_only_folder(root, mid / "x"), mid)); !p.empty()) return p;
  if (fs::exists(real / "x")) return "ensure made a folder through the link";
  if (auto p = check("create through a linked folder", reparse_at(owner_only_fs::create_file_below_root(root, mid / "f"), mid)); !p.empty()) return p;
  if (auto p = check("open through a linked folder", reparse_at(owner_only_fs::open_file_below_root(root, mid / "file", Access::read), mid)); !p.empty()) return p;

  // A symbolic link as the target, to a file and dangling.
  const fs::path to_file = root / "to-file", dangling = root / "dangling";
  if (::symlink((real / "file").c_str(), to_file.c_str()) != 0 ||
      ::symlink((real / "nothing").c_str(), dangling.c_str()) != 0)
    return "symlink failed";
  if (auto p = check("open a linked file", reparse_at(owner_only_fs::open_file_below_root(root, to_file, Access::read_write), to_file)); !p.empty()) return p;
  if (auto p = check("create over a link", reparse_at(owner_only_fs::create_file_below_root(root, to_file), to_file)); !p.empty()) return p;
  if (auto p = check("create over a dangling link", reparse_at(owner_only_fs::create_file_below_root(root, dangling), dangling)); !p.empty()) return p;
  if (fs::exists(real / "nothing")) return "create followed a dangling link";
  if (auto p = check("describe a link", reparse_at(owner_only_fs::handle_file_info(to_file, Access::none), to_file)); !p.empty()) return p;

  // A 0755 folder with POSIX ACL entries becomes 0700 without any.
  const fs::path acl = base / "acl";
  if (::mkdir(acl.c_str(), 0700) != 0 || ::chmod(acl.c_str(), 0755) != 0) return "set-up failed";
  std::string entry = "u:" + std::to_string(other_uid) + ":rwx";
  if (platform::testing::run_program({"setfacl", "-m", entry, "-m", "d:" + entry, acl.string()}) != 0) return "setfacl failed";
  if (!has_acl(acl)) return "setfacl left no ACL";
  if (auto r = owner_only_fs::ensure_owner_only_folder(acl, acl / "sub"); !r) return "ensure failed: " + r.error().message;
  if (mode_of(acl) != 0700 || has_acl(acl)) return "the ACL folder is not 0700 without ACL";
  if (mode_of(acl / "sub") != 0700 || has_acl(acl / "sub")) return "the new folder below it is not 0700 without ACL";

  // Creating the same file twice.
  const fs::path file = root / "lock";
  auto first = owner_only_fs::create_file_below_root(root, file);
  if (!first) return "create failed: " + first.error().message;
  if (mode_of(file) != 0600 || has_acl(file)) return "the new file is not 0600 without ACL";
  if (auto p = check("second create", failed_with(owner_only_fs::create_file_below_root(root, file), file.string() + " exists already", ErrorKind::already_exists)); !p.empty()) return p;
  if (!owner_only_fs::create_file_below_root(root, file).error().is_already_exists()) return "not an already-exists error";
  return "";
}

TEST(OwnerOnlyFs, CommonCasesAsTheCurrentUser) {
  TempDir t;
  EXPECT_EQ(owner_only_cases(t.path(), platform::testing::running_as_root() ? 65534 : 0), "");
}

TEST(OwnerOnlyFs, CommonCasesAsAnUnprivilegedUser) {
  if (!platform::testing::running_as_root()) GTEST_SKIP() << "needs root to drop to uid 65534";
  TempDir t;
  ASSERT_EQ(::chown(t.path().c_str(), 65534, 65534), 0);
  fs::path base = t.path();
  EXPECT_EQ(platform::testing::run_as_user(65534, [&] { return owner_only_cases(base, 0); }), "");
}

struct ChainCase {
  const char* root;
  const char* target;
  std::vector<const char*> chain;  // empty: fails with `message`
  const char* message;
};

TEST(OwnerOnlyFs, ChainBelowRoot) {
  const char* kRoot = "the root must be an absolute path without . or ..";
  const char* kBelow = "the path must be the root folder or lie below it";
  const char* kPlain = "only plain names below the root folder";
  const ChainCase cases[] = {
      {"/r", "/r", {"/r"}, nullptr},
      {"/r/", "/r", {"/r"}, nullptr},
      {"/r", "/r/a/b", {"/r", "/r/a", "/r/a/b"}, nullptr},
      {"/r", "/r/a/./b", {"/r", "/r/a", "/r/a/b"}, nullptr},
      {"/r", "/r//a/", {"/r", "/r/a"}, nullptr},
      {"/x/y", "/x/./y/z", {"/x/y", "/x/y/z"}, nullptr},
      {"r", "r/a", {}, kRoot},
      {"", "/a", {}, kRoot},
      {"/r/../s", "/s/a", {}, kRoot},
      {"/r/./s", "/r/s/a", {}, kRoot},
      {"/r", "/other/a", {}, kBelow},
      {"/r", "/r2/a", {}, kBelow},
      {"/r/a", "/r", {}, kBelow},
      {"/r", "r/a", {}, kBelow},
      {"/r", "/../r/a", {}, kBelow},
      {"/r", "/r/a/../b", {}, kPlain},
      {"/r", "/r/..", {}, kPlain},
  };
  for (const auto& c : cases) {
    auto r = owner_only_fs::chain_below_root(c.root, c.target);
    if (c.message == nullptr) {
      ASSERT_TRUE(r.has_value()) << c.root << " " << c.target << ": " << r.error().message;
      std::vector<fs::path> want(c.chain.begin(), c.chain.end());
      EXPECT_EQ(*r, want) << c.root << " " << c.target;
    } else {
      EXPECT_EQ(failed_with(r, c.message, ErrorKind::invalid_input), "") << c.root << " " << c.target;
    }
  }
}

TEST(OwnerOnlyFs, PathsWithNulAreRefusedEverywhere) {
  const std::string kNul = "a path with a NUL character";
  fs::path bad(std::string("/tmp/a\0b", 8));
  EXPECT_EQ(failed_with(owner_only_fs::to_wide_path(bad), kNul, ErrorKind::invalid_input), "");
  EXPECT_EQ(failed_with(owner_only_fs::chain_below_root("/tmp", bad), kNul, ErrorKind::invalid_input), "");
  EXPECT_EQ(failed_with(owner_only_fs::ensure_owner_only_folder(bad, bad), kNul, ErrorKind::invalid_input), "");
  EXPECT_EQ(failed_with(owner_only_fs::create_file_below_root("/tmp", bad), kNul, ErrorKind::invalid_input), "");
  EXPECT_EQ(failed_with(owner_only_fs::open_file_below_root(bad, "/tmp/x", Access::read), kNul, ErrorKind::invalid_input), "");
  EXPECT_EQ(failed_with(owner_only_fs::refuse_reparse_point(bad), kNul, ErrorKind::invalid_input), "");
  EXPECT_EQ(failed_with(owner_only_fs::open_no_follow(bad, Access::read), kNul, ErrorKind::invalid_input), "");
  EXPECT_EQ(failed_with(owner_only_fs::handle_file_info(bad, Access::none), kNul, ErrorKind::invalid_input), "");
}

class OwnerOnlyDir : public ::testing::Test {
 protected:
  TempDir t;
  fs::path root() const { return t.path() / "state"; }
  void SetUp() override { make_dir(root()); }
};

TEST_F(OwnerOnlyDir, CreateAndOpenRefuseTheRootAndMissingOrWrongFolders) {
  const std::string kInside = "the file must lie inside the root folder";
  EXPECT_EQ(failed_with(owner_only_fs::create_file_below_root(root(), root()), kInside, ErrorKind::invalid_input), "");
  EXPECT_EQ(failed_with(owner_only_fs::open_file_below_root(root(), root() / ".", Access::read), kInside, ErrorKind::invalid_input), "");

  EXPECT_EQ(failed_with(owner_only_fs::create_file_below_root(root(), root() / "no/f"),
                        (root() / "no").string() + " does not exist", ErrorKind::not_found), "");
  EXPECT_EQ(failed_with(owner_only_fs::open_file_below_root(root(), root() / "no/f", Access::read),
                        (root() / "no").string() + " does not exist", ErrorKind::not_found), "");
  EXPECT_FALSE(fs::exists(root() / "no"));  // folders are never made here

  make_file(root() / "plain");
  EXPECT_EQ(failed_with(owner_only_fs::create_file_below_root(root(), root() / "plain/f"),
                        (root() / "plain").string() + " exists and is not a folder", ErrorKind::already_exists), "");
  make_dir(root() / "sub");
  EXPECT_EQ(failed_with(owner_only_fs::create_file_below_root(root(), root() / "sub"),
                        (root() / "sub").string() + " exists already", ErrorKind::already_exists), "");
}

TEST_F(OwnerOnlyDir, OpenGivesTheFileAndRefusesFolders) {
  make_file(root() / "f");
  for (Access a : {Access::read, Access::write, Access::read_write, Access::append}) {
    auto fd = owner_only_fs::open_file_below_root(root(), root() / "f", a);
    ASSERT_TRUE(fd.has_value()) << fd.error().message;
    EXPECT_GE(fd->get(), 0);
    EXPECT_TRUE(::fcntl(fd->get(), F_GETFD) & FD_CLOEXEC);
    EXPECT_FALSE(::fcntl(fd->get(), F_GETFL) & O_NONBLOCK);
  }
  make_dir(root() / "d");
  for (Access a : {Access::none, Access::read, Access::read_write}) {
    EXPECT_EQ(failed_with(owner_only_fs::open_file_below_root(root(), root() / "d", a), "the file is a folder",
                          ErrorKind::invalid_input), "");
  }
  auto missing = owner_only_fs::open_file_below_root(root(), root() / "gone", Access::read);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind, ErrorKind::os);
  EXPECT_TRUE(missing.error().is_not_found());
}

TEST_F(OwnerOnlyDir, OpenDoesNotHangOnAFifo) {
  ASSERT_EQ(::mkfifo((root() / "fifo").c_str(), 0600), 0);
  auto fd = owner_only_fs::open_file_below_root(root(), root() / "fifo", Access::read);
  EXPECT_TRUE(fd.has_value());
}

TEST_F(OwnerOnlyDir, CreatedFileIsOwnerOnlyWhateverTheUmaskAndTheFolderAcl) {
  ASSERT_EQ(platform::testing::run_program({"setfacl", "-m", "d:u:65534:rwx", "-m", "d:o::rwx", root().string()}), 0);
  mode_t old = ::umask(0);
  auto fd = owner_only_fs::create_file_below_root(root(), root() / "secret");
  ::umask(old);
  ASSERT_TRUE(fd.has_value()) << fd.error().message;
  EXPECT_EQ(mode_of(root() / "secret"), 0600u);
  EXPECT_FALSE(has_acl(root() / "secret"));
  EXPECT_EQ(::write(fd->get(), "x", 1), 1);
  EXPECT_EQ(::lseek(fd->get(), 0, SEEK_SET), 0);
  char c = 0;
  EXPECT_EQ(::read(fd->get(), &c, 1), 1);  // open for reading and writing
  EXPECT_TRUE(::fcntl(fd->get(), F_GETFD) & FD_CLOEXEC);
}

TEST_F(OwnerOnlyDir, EnsureMakesTheWholeChainOwnerOnly) {
  mode_t old = ::umask(0277);
  auto r = owner_only_fs::ensure_owner_only_folder(root(), root() / "a/b/c");
  ::umask(old);
  ASSERT_TRUE(r.has_value()) << r.error().message;
  for (const char* p : {"", "a", "a/b", "a/b/c"}) EXPECT_EQ(mode_of(root() / p), 0700u) << p;
}

TEST_F(OwnerOnlyDir, EnsureMakesAMissingRootAndTheFoldersAboveIt) {
  fs::path deep = t.path() / "home/.local/share/ai.welvi.tarvik-desktop";
  auto r = owner_only_fs::ensure_owner_only_folder(deep, deep);
  ASSERT_TRUE(r.has_value()) << r.error().message;
  EXPECT_EQ(mode_of(deep), 0700u);
  EXPECT_EQ(mode_of(t.path() / "home/.local"), 0700u);
}

TEST_F(OwnerOnlyDir, EnsureOnTheRootAloneSecuresOnlyTheRoot) {
  make_dir(root() / "open", 0755);
  ASSERT_EQ(::chmod(root().c_str(), 0755), 0);
  ASSERT_TRUE(owner_only_fs::ensure_owner_only_folder(root(), root()).has_value());
  EXPECT_EQ(mode_of(root()), 0700u);
  EXPECT_EQ(mode_of(root() / "open"), 0755u);
}

TEST_F(OwnerOnlyDir, EnsureLeavesAMatchingFolderUnwritten) {
  struct stat before {}, after {};
  ASSERT_EQ(::stat(root().c_str(), &before), 0);
  ::usleep(20000);  // lets a write show as a later change time
  ASSERT_TRUE(owner_only_fs::ensure_owner_only_folder(root(), root()).has_value());
  ASSERT_EQ(::stat(root().c_str(), &after), 0);
  EXPECT_EQ(before.st_ctim.tv_sec, after.st_ctim.tv_sec);
  EXPECT_EQ(before.st_ctim.tv_nsec, after.st_ctim.tv_nsec);
}

TEST_F(OwnerOnlyDir, EnsureRefusesAFileInTheWay) {
  make_file(root() / "f");
  EXPECT_EQ(failed_with(owner_only_fs::ensure_owner_only_folder(root(), root() / "f/g"),
                        (root() / "f").string() + " exists and is not a folder", ErrorKind::already_exists), "");
  auto sec = owner_only_fs::owner_only_security(owner_only_fs::kFolderInheritance);
  ASSERT_TRUE(sec.has_value());
  EXPECT_EQ(failed_with(owner_only_fs::enforce_owner_only_folder(root() / "f", *sec),
                        (root() / "f").string() + " exists and is not a folder", ErrorKind::already_exists), "");
  ::symlink(root().c_str(), (root() / "l").c_str());
  EXPECT_EQ(reparse_at(owner_only_fs::enforce_owner_only_folder(root() / "l", *sec), root() / "l"), "");
}

TEST_F(OwnerOnlyDir, EnsureTakesOverAFolderOfAnotherUserOnlyAsRoot) {
  if (!platform::testing::running_as_root()) GTEST_SKIP() << "needs root";
  make_dir(root() / "theirs", 0755);
  ASSERT_EQ(::chown((root() / "theirs").c_str(), 65534, 65534), 0);
  ASSERT_TRUE(owner_only_fs::ensure_owner_only_folder(root(), root() / "theirs").has_value());
  struct stat st {};
  ASSERT_EQ(::stat((root() / "theirs").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(st.st_mode & 07777, 0700u);

  // An unprivileged user cannot, and is told so.
  ASSERT_EQ(::chown(t.path().c_str(), 65534, 65534), 0);
  ASSERT_EQ(::chown(root().c_str(), 65534, 65534), 0);
  ASSERT_EQ(::chmod((root() / "theirs").c_str(), 0755), 0);
  fs::path r = root();
  EXPECT_EQ(platform::testing::run_as_user(65534, [&] {
              auto s = owner_only_fs::ensure_owner_only_folder(r, r / "theirs");
              if (s) return std::string("took over a folder of root");
              if (s.error().kind != ErrorKind::os || s.error().os_code != EPERM) return s.error().message;
              return std::string();
            }),
            "");
  EXPECT_EQ(mode_of(root() / "theirs"), 0755u);
}

TEST_F(OwnerOnlyDir, ClassifyAndDescribe) {
  make_file(root() / "f");
  ASSERT_EQ(::link((root() / "f").c_str(), (root() / "f2").c_str()), 0);
  ::symlink("f", (root() / "l").c_str());
  EXPECT_EQ(owner_only_fs::refuse_reparse_point(root() / "f"), PathKind::other);
  EXPECT_EQ(owner_only_fs::refuse_reparse_point(root()), PathKind::folder);
  EXPECT_EQ(owner_only_fs::refuse_reparse_point(root() / "none"), PathKind::missing);
  EXPECT_EQ(reparse_at(owner_only_fs::refuse_reparse_point(root() / "l"), root() / "l"), "");
  EXPECT_EQ(reparse_at(owner_only_fs::open_no_follow(root() / "l", Access::read), root() / "l"), "");

  for (Access a : {Access::none, Access::read}) {
    auto info = owner_only_fs::handle_file_info(root() / "f", a);
    ASSERT_TRUE(info.has_value()) << info.error().message;
    EXPECT_EQ(info->links, 2u);
    EXPECT_FALSE(info->is_folder);
    EXPECT_EQ(info->owner_sid, platform::sid_for_uid(::geteuid()));
  }
  auto dir = owner_only_fs::handle_file_info(root(), Access::read);
  ASSERT_TRUE(dir.has_value());
  EXPECT_TRUE(dir->is_folder);

  ASSERT_EQ(platform::testing::run_program({"setfacl", "-m", "u:65534:r", (root() / "f").string()}), 0);
  auto fd = owner_only_fs::open_no_follow(root() / "f", Access::read);
  ASSERT_TRUE(fd.has_value());
  auto sec = owner_only_fs::read_owner_and_dacl(fd->get());
  ASSERT_TRUE(sec.has_value());
  EXPECT_TRUE(sec->has_acl);
  EXPECT_EQ(sec->owner_uid, ::geteuid());
}

}  // namespace
