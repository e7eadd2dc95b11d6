#include "platform/secret_protect.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>

#include "platform/linux/test_support.h"

namespace {

namespace fs = std::filesystem;
using platform::testing::TempDir;
using secret_protect::Bytes;
using secret_protect::MasterKeyProtector;

Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }

Bytes file_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

std::uint32_t mode_of(const fs::path& p) {
  struct stat st {};
  ::lstat(p.c_str(), &st);
  return st.st_mode & 07777;
}

TEST(SecretProtect, RoundTripAndBlobLayout) {
  TempDir tmp;
  const fs::path folder = tmp.path() / "keys";
  MasterKeyProtector p(folder, ::geteuid());
  auto blob = p.protect(bytes_of("secret text"));
  ASSERT_TRUE(blob) << secret_protect::status_hex(blob.error());
  ASSERT_EQ(blob->size(), 22u + 12u + 11u + 16u);
  EXPECT_EQ(std::string(blob->begin(), blob->begin() + 4), "TVDP");
  EXPECT_EQ((*blob)[4], 1);
  EXPECT_EQ((*blob)[5], 0);
  const Bytes key_file = file_bytes(folder / "master.key");
  ASSERT_EQ(key_file.size(), 54u);
  EXPECT_EQ(std::string(key_file.begin(), key_file.begin() + 4), "TVMK");
  EXPECT_TRUE(std::equal(key_file.begin() + 6, key_file.begin() + 22, blob->begin() + 6));  // key id
  EXPECT_EQ(mode_of(folder), 0700u);
  EXPECT_EQ(mode_of(folder / "master.key"), 0600u);
  auto plain = p.unprotect(*blob);
  ASSERT_TRUE(plain);
  EXPECT_EQ(std::string(plain->begin(), plain->end()), "secret text");
  // The same key serves the next blob; nonces differ.
  auto again = p.protect(bytes_of("secret text"));
  ASSERT_TRUE(again);
  EXPECT_NE(*again, *blob);
  EXPECT_EQ(file_bytes(folder / "master.key"), key_file);
  auto empty = p.protect({});
  ASSERT_TRUE(empty);
  EXPECT_TRUE(p.unprotect(*empty).value().empty());
}

TEST(SecretProtect, ForeignChangedAndKeylessBlobs) {
  TempDir tmp;
  MasterKeyProtector mine(tmp.path() / "mine", ::geteuid());
  auto blob = mine.protect(bytes_of("v"));
  ASSERT_TRUE(blob);

  // Another user's key: the key id differs, the key counts as lost.
  MasterKeyProtector theirs(tmp.path() / "theirs", ::geteuid());
  ASSERT_TRUE(theirs.protect(bytes_of("x")));
  EXPECT_EQ(theirs.unprotect(*blob).error(), secret_protect::kBadKeyset);
  EXPECT_TRUE(secret_protect::is_lost_key(secret_protect::kBadKeyset));


  Bytes changed = *blob;
  changed.back() ^= 1;
  EXPECT_EQ(mine.unprotect(changed).error(), secret_protect::kBadData);
  Bytes bad_magic = *blob;
  bad_magic[0] = 'X';
  EXPECT_EQ(mine.unprotect(bad_magic).error(), secret_protect::kBadData);
  Bytes bad_version = *blob;
  bad_version[4] = 2;
  EXPECT_EQ(mine.unprotect(bad_version).error(), secret_protect::kBadData);
  EXPECT_EQ(mine.unprotect(Bytes(49, 0)).error(), secret_protect::kBadData);

  // Without a master key nothing opens, and none is made by reading.
  MasterKeyProtector none(tmp.path() / "none", ::geteuid());
  EXPECT_EQ(none.unprotect(*blob).error(), secret_protect::kBadKeyset);
  EXPECT_FALSE(fs::exists(tmp.path() / "none" / "master.key"));
  // A replaced master key loses the old blobs.
  fs::remove(tmp.path() / "mine" / "master.key");
  ASSERT_TRUE(mine.protect(bytes_of("new")));
  EXPECT_EQ(mine.unprotect(*blob).error(), secret_protect::kBadKeyset);
}

TEST(SecretProtect, KeyFilesThatAreNotKeys) {
  TempDir tmp;
  const fs::path folder = tmp.path() / "keys";
  fs::create_directories(folder);
  ::chmod(folder.c_str(), 0700);
  std::ofstream(folder / "master.key") << "garbage";
  MasterKeyProtector p(folder, ::geteuid());
  auto blob = p.protect(bytes_of("v"));
  ASSERT_TRUE(blob);
  EXPECT_TRUE(fs::exists(folder / "master.key.corrupt"));
  EXPECT_EQ(file_bytes(folder / "master.key").size(), 54u);

  // A symbolic link in place of the key file is refused, not followed.
  fs::rename(folder / "master.key", folder / "real.key");
  fs::create_symlink(folder / "real.key", folder / "master.key");
  EXPECT_EQ(p.unprotect(*blob).error(), secret_protect::kAccessDenied);
  EXPECT_EQ(p.protect(bytes_of("v")).error(), secret_protect::kAccessDenied);
  // A key file of another owner is refused.
  fs::remove(folder / "master.key");
  fs::rename(folder / "real.key", folder / "master.key");
  EXPECT_EQ(MasterKeyProtector(folder, ::geteuid() + 1).unprotect(*blob).error(), secret_protect::kAccessDenied);
  EXPECT_TRUE(p.unprotect(*blob));
}

TEST(SecretProtect, UserProtectorUsesTheLocalDataFolder) {
  TempDir tmp;
  platform::testing::ScopedEnv home("HOME", tmp.path().string());
  platform::testing::ScopedEnv data("XDG_DATA_HOME", (tmp.path() / "data").string());
  EXPECT_EQ(secret_protect::user_key_folder(), tmp.path() / "data" / "ai.welvi.tarvik-desktop.protect");
  auto blob = secret_protect::user_protector().protect(bytes_of("x"));
  ASSERT_TRUE(blob);
  EXPECT_TRUE(fs::exists(tmp.path() / "data" / "ai.welvi.tarvik-desktop.protect" / "master.key"));
  EXPECT_TRUE(secret_protect::user_protector().unprotect(*blob));
}

int g_refusals = 0;
int g_calls = 0;
int refusing_rename(int dir_fd, const char* from, const char* to) {
  ++g_calls;
  if (g_refusals > 0) {
    --g_refusals;
    errno = EBUSY;
    return -1;
  }
  return ::renameat(dir_fd, from, dir_fd, to);
}

TEST(SecretProtect, ReplaceFileRetriesThreeTimes) {
  TempDir tmp;
  const fs::path from = tmp.path() / "a.tmp", to = tmp.path() / "a";
  base::FakeSleeper sleeper;
  std::ofstream(from) << "new";
  std::ofstream(to) << "old";
  g_refusals = 3;
  g_calls = 0;
  ASSERT_TRUE(secret_protect::detail::replace_file_with(from, to, sleeper, refusing_rename));
  EXPECT_EQ(g_calls, 4);
  EXPECT_EQ(sleeper.calls(), (std::vector<std::int64_t>{50, 100, 200}));
  EXPECT_EQ(file_bytes(to), bytes_of("new"));

  std::ofstream(from) << "newer";
  g_refusals = 4;
  g_calls = 0;
  auto st = secret_protect::detail::replace_file_with(from, to, sleeper, refusing_rename);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().os_code, EBUSY);
  EXPECT_EQ(g_calls, 4);
  EXPECT_EQ(file_bytes(to), bytes_of("new"));
  EXPECT_TRUE(secret_protect::replace_file(from, to));
  EXPECT_EQ(file_bytes(to), bytes_of("newer"));
  EXPECT_FALSE(secret_protect::replace_file(tmp.path() / "missing", to));
}

}  // namespace
