#include "platform/identity.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include <gtest/gtest.h>

#include "platform/linux/test_support.h"

namespace {

namespace fs = std::filesystem;
using platform::ErrorKind;
using platform::testing::ScopedEnv;
using platform::testing::TempDir;

std::vector<std::uint8_t> uid_sid_bytes(std::uint32_t uid) {
  return {1, 2, 0, 0, 0, 0, 0, 22, 1, 0, 0, 0, std::uint8_t(uid), std::uint8_t(uid >> 8), std::uint8_t(uid >> 16),
          std::uint8_t(uid >> 24)};
}

TEST(Sid, UidMapsToItsTextAndBinaryForm) {
  auto sid = platform::sid_for_uid(1000);
  EXPECT_EQ(platform::sid_to_string(sid), "S-1-22-1-1000");
  auto expected = uid_sid_bytes(1000);
  EXPECT_EQ(std::vector<std::uint8_t>(sid.bytes().begin(), sid.bytes().end()), expected);
  EXPECT_EQ(platform::sid_to_string(platform::sid_for_uid(4294967294u)), "S-1-22-1-4294967294");
}

TEST(Sid, RootIsLocalSystem) {
  EXPECT_EQ(platform::sid_to_string(platform::sid_for_uid(0)), "S-1-5-18");
  EXPECT_EQ(platform::sid_for_uid(0), platform::local_system_sid());
  std::vector<std::uint8_t> bytes = {1, 1, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0};
  auto sid = platform::local_system_sid();
  EXPECT_EQ(std::vector<std::uint8_t>(sid.bytes().begin(), sid.bytes().end()), bytes);
}

TEST(Sid, IdentityIsByteEquality) {
  EXPECT_EQ(platform::sid_for_uid(1000), platform::sid_for_uid(1000));
  EXPECT_FALSE(platform::sid_for_uid(1000) == platform::sid_for_uid(1001));
  EXPECT_FALSE(platform::sid_for_uid(1000) == platform::local_system_sid());
}

TEST(Sid, CurrentUserSidIsTheEffectiveUidsSid) {
  auto sid = platform::windows::util::current_user_sid();
  ASSERT_TRUE(sid.has_value());
  EXPECT_EQ(*sid, platform::sid_for_uid(::geteuid()));
}

struct SidCase {
  std::vector<std::uint8_t> bytes;
  const char* message;  // nullptr: accepted
};

std::vector<std::uint8_t> bytes_of_size(std::size_t n) {
  // A header that claims 15 sub-authorities (68 bytes) followed by zeros.
  std::vector<std::uint8_t> b(n, 0);
  if (n > 0) b[0] = 1;
  if (n > 1) b[1] = 15;
  if (n > 7) b[7] = 22;
  return b;
}

TEST(Sid, SidFromBytesChecksLengthAndForm) {
  std::vector<std::uint8_t> twelve_claims_sixteen = uid_sid_bytes(1000);
  twelve_claims_sixteen.resize(12);
  std::vector<std::uint8_t> bad_revision = uid_sid_bytes(1000);
  bad_revision[0] = 2;
  const SidCase cases[] = {
      {bytes_of_size(7), "SID length out of range"},
      {bytes_of_size(69), "SID length out of range"},
      {{}, "SID length out of range"},
      {twelve_claims_sixteen, "not a valid SID"},
      {bad_revision, "not a valid SID"},
      {bytes_of_size(68), nullptr},
      {uid_sid_bytes(1000), nullptr},
  };
  for (const auto& c : cases) {
    auto r = platform::pipe::sid_from_bytes(c.bytes);
    if (c.message == nullptr) {
      ASSERT_TRUE(r.has_value()) << c.bytes.size() << " bytes: " << r.error().message;
      EXPECT_EQ(r->size(), (c.bytes.size() + 3) / 4);
      EXPECT_EQ(std::memcmp(r->data(), c.bytes.data(), c.bytes.size()), 0);
    } else {
      ASSERT_FALSE(r.has_value()) << c.bytes.size() << " bytes";
      EXPECT_EQ(r.error().message, c.message) << c.bytes.size() << " bytes";
      EXPECT_EQ(r.error().kind, ErrorKind::invalid_data);
    }
  }
}

TEST(Sid, CopySidChecksLengthAndForm) {
  auto too_long = bytes_of_size(69);
  auto r = platform::pipe::copy_sid(too_long);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message, "SID length out of range");
  EXPECT_EQ(r.error().kind, ErrorKind::invalid_data);

  auto null = platform::pipe::copy_sid(std::span<const std::uint8_t>());
  ASSERT_FALSE(null.has_value());
  EXPECT_EQ(null.error().message, "not a valid SID");

  std::vector<std::uint8_t> bad_count = uid_sid_bytes(5);
  bad_count[1] = 16;
  bad_count.resize(68);
  EXPECT_EQ(platform::pipe::copy_sid(bad_count).error().message, "not a valid SID");

  auto good = uid_sid_bytes(1000);
  auto copy = platform::pipe::copy_sid(good);
  ASSERT_TRUE(copy.has_value());
  EXPECT_EQ(*copy, platform::sid_for_uid(1000));
  EXPECT_EQ(copy->length(), 16u);
}

TEST(Sid, BytesToAlignedWordsPadsTheLastWord) {
  std::vector<std::uint8_t> ten = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  auto words = platform::pipe::bytes_to_aligned_words(ten);
  ASSERT_EQ(words.size(), 3u);
  std::uint8_t last[4];
  std::memcpy(last, &words[2], 4);
  EXPECT_EQ(last[0], 9);
  EXPECT_EQ(last[1], 10);
  EXPECT_EQ(last[2], 0);
  EXPECT_EQ(last[3], 0);
  EXPECT_TRUE(platform::pipe::bytes_to_aligned_words({}).empty());
}

TEST(PipeNames, ToWideNulRefusesAnInteriorNul) {
  auto r = platform::pipe::to_wide_nul(std::string_view("a\0b", 3));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message, "a NUL in the pipe name");
  EXPECT_EQ(r.error().kind, ErrorKind::invalid_input);

  auto ok = platform::pipe::to_wide_nul("a\xC3\xA9\xF0\x9F\x98\x80");
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(*ok, std::u16string(u"a\u00E9\U0001F600") + u'\0');
  EXPECT_TRUE(platform::pipe::has_interior_nul(*ok));
  EXPECT_FALSE(platform::pipe::has_interior_nul(u"abc"));
}

TEST(PipeNames, BoolResultCarriesErrno) {
  EXPECT_TRUE(platform::pipe::bool_result(1).has_value());
  errno = EACCES;
  auto r = platform::pipe::bool_result(0);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, ErrorKind::os);
  EXPECT_EQ(r.error().os_code, EACCES);
  EXPECT_EQ(r.error().message, "permission denied (os error 13)");
}

TEST(WideToString, ConvertsAndRefuses) {
  using platform::windows::util::wide_to_string;
  EXPECT_EQ(wide_to_string(nullptr).error().message, "no string");
  EXPECT_EQ(wide_to_string(nullptr).error().kind, ErrorKind::invalid_data);
  const char16_t lone_high[] = {u'a', 0xD800, u'b', 0};
  EXPECT_EQ(wide_to_string(lone_high).error().message, "not UTF-16");
  const char16_t lone_low[] = {0xDC00, 0};
  EXPECT_EQ(wide_to_string(lone_low).error().message, "not UTF-16");
  EXPECT_EQ(*wide_to_string(u"a\u00E9\U0001F600"), "a\xC3\xA9\xF0\x9F\x98\x80");
  // The text ends at the first NUL.
  const char16_t stops[] = {u'x', 0, u'y', 0};
  EXPECT_EQ(*wide_to_string(stops), "x");
}

TEST(AppIdentity, PerUserNameOfUid1000) {
  if (!platform::testing::running_as_root()) GTEST_SKIP() << "needs root to drop to uid 1000";
  std::string problem = platform::testing::run_as_user(1000, [] {
    auto name = app_identity::per_user_object_name();
    if (!name) return "per_user_object_name failed: " + name.error().message;
    if (*name != "ai.welvi.tarvik-desktop-S-1-22-1-1000") return "per-user name is " + *name;
    return std::string();
  });
  EXPECT_EQ(problem, "");
}

TEST(AppIdentity, PerUserNameOfTheCurrentUser) {
  auto name = app_identity::per_user_object_name();
  ASSERT_TRUE(name.has_value());
  EXPECT_EQ(*name, "ai.welvi.tarvik-desktop-" + platform::sid_to_string(platform::sid_for_uid(::geteuid())));
}

TEST(AppIdentity, StateFolderFollowsLocalAppData) {
  TempDir t;
  ScopedEnv home("HOME", (t.path() / "home").string());
  {
    ScopedEnv data("XDG_DATA_HOME", t.path().string());
    EXPECT_EQ(app_identity::local_state_dir(), t.path() / "ai.welvi.tarvik-desktop");
  }
  for (std::optional<std::string> missing : {std::optional<std::string>("relative/data"),
                                             std::optional<std::string>(""), std::optional<std::string>()}) {
    ScopedEnv data("XDG_DATA_HOME", missing);
    EXPECT_EQ(app_identity::local_state_dir(), t.path() / "home/.local/share/ai.welvi.tarvik-desktop")
        << (missing ? *missing : "unset");
  }
}

TEST(AppIdentity, CredentialNamesPassUnchanged) {
  for (std::string_view name : {"ai.welvi.tarvik-desktop.session", "ai.welvi.tarvik-desktop", "other.name", "",
                                "ai.welvi.tarvik"}) {
    EXPECT_EQ(app_identity::scoped_credential_name(name), name);
  }
}

TEST(AppIdentity, MacSupportFolder) {
  EXPECT_EQ(app_identity::mac_support_dir("/Users/a"),
            fs::path("/Users/a/Library/Application Support/ai.welvi.tarvik-desktop"));
}

class RuntimeDir : public ::testing::Test {
 protected:
  TempDir t;
  fs::path fallback() const { return t.path() / ("ai.welvi.tarvik-desktop-" + std::to_string(::geteuid())); }
  fs::path make_folder(const char* name, mode_t mode) const {
    fs::path p = t.path() / name;
    EXPECT_EQ(::mkdir(p.c_str(), 0700), 0);
    EXPECT_EQ(::chmod(p.c_str(), mode), 0);
    return p;
  }
};

TEST_F(RuntimeDir, UsesAnOwnerOnlyXdgRuntimeDir) {
  fs::path xdg = make_folder("run", 0700);
  auto r = app_identity::detail::runtime_dir_from(xdg.string(), t.path());
  ASSERT_TRUE(r.has_value()) << r.error().message;
  EXPECT_EQ(*r, xdg);
  EXPECT_FALSE(fs::exists(fallback()));
}

TEST_F(RuntimeDir, FallsBackWhenXdgRuntimeDirIsUnfit) {
  fs::path open_dir = make_folder("run", 0755);
  fs::path link = t.path() / "link";
  fs::path target = make_folder("real", 0700);
  fs::create_directory_symlink(target, link);
  mode_t old = ::umask(0277);  // would strip the owner's write bit from a new folder
  for (std::optional<std::string> xdg :
       {std::optional<std::string>(open_dir.string()), std::optional<std::string>(link.string()),
        std::optional<std::string>("relative/run"), std::optional<std::string>()}) {
    auto r = app_identity::detail::runtime_dir_from(xdg ? std::optional<std::string_view>(*xdg) : std::nullopt, t.path());
    ASSERT_TRUE(r.has_value()) << r.error().message;
    EXPECT_EQ(*r, fallback());
    EXPECT_EQ(platform::testing::mode_of(fallback()), 0700u);
  }
  ::umask(old);
}

TEST_F(RuntimeDir, RefusesAnUnfitFallback) {
  fs::path fb = fallback();
  ASSERT_EQ(::mkdir(fb.c_str(), 0700), 0);
  ASSERT_EQ(::chmod(fb.c_str(), 0755), 0);
  auto r = app_identity::detail::runtime_dir_from(std::nullopt, t.path());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message,
            "the runtime folder " + fb.string() + " is not a folder of the current user with mode 0700");
  EXPECT_EQ(platform::testing::mode_of(fb), 0755u);  // not ours to repair

  ASSERT_EQ(::rmdir(fb.c_str()), 0);
  fs::path real = make_folder("elsewhere", 0700);
  fs::create_directory_symlink(real, fb);
  r = app_identity::detail::runtime_dir_from(std::nullopt, t.path());
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().message.find("is not a folder of the current user"), std::string::npos);
}

TEST_F(RuntimeDir, RefusesAFallbackOfAnotherUser) {
  if (!platform::testing::running_as_root()) GTEST_SKIP() << "needs root to make a folder of another user";
  ASSERT_EQ(::chmod(t.path().c_str(), 0755), 0);
  fs::path fb = t.path() / "ai.welvi.tarvik-desktop-65534";
  ASSERT_EQ(::mkdir(fb.c_str(), 0700), 0);  // root's folder in the place of uid 65534's
  fs::path base = t.path();
  std::string problem = platform::testing::run_as_user(65534, [&] {
    auto r = app_identity::detail::runtime_dir_from(std::nullopt, base);
    if (r) return "accepted " + r->string();
    if (r.error().message.find("is not a folder of the current user") == std::string::npos) return r.error().message;
    return std::string();
  });
  EXPECT_EQ(problem, "");
}

// Another user who takes the shared folder's name first cannot stop the agent: the
// folder below the user's own state folder is used instead, by every program of the user
// alike. Without a state folder of the user's own there is no such fallback.
TEST_F(RuntimeDir, AFallbackTakenByAnotherUserGivesWayToTheStateFolder) {
  if (!platform::testing::running_as_root()) GTEST_SKIP() << "needs root to make a folder of another user";
  ASSERT_EQ(::chmod(t.path().c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((t.path() / "ai.welvi.tarvik-desktop-65534").c_str(), 0700), 0);  // root's, in 65534's place
  const fs::path state = t.path() / "state";
  ASSERT_EQ(::mkdir(state.c_str(), 0700), 0);
  ASSERT_EQ(::chown(state.c_str(), 65534, 65534), 0);
  const fs::path base = t.path();
  std::string problem = platform::testing::run_as_user(65534, [&]() -> std::string {
    auto r = app_identity::detail::runtime_dir_from(std::nullopt, base, state);
    if (!r) return r.error().message;
    if (*r != state / "run") return "took " + r->string();
    struct stat st {};
    if (::lstat(r->c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || (st.st_mode & 07777) != 0700 || st.st_uid != 65534)
      return "the folder is not 65534's own with mode 0700";
    // The same answer the second time (the hook program and the agent agree).
    auto again = app_identity::detail::runtime_dir_from(std::nullopt, base, state);
    if (!again || *again != *r) return "a second call differs";
    // A state folder that does not exist, or that is not owner-only, gives no fallback.
    for (const fs::path& other : {base / "missing", base}) {
      auto refused = app_identity::detail::runtime_dir_from(std::nullopt, base, other);
      if (refused) return "accepted " + refused->string() + " beside " + other.string();
    }
    return std::string();
  });
  EXPECT_EQ(problem, "");
}

}  // namespace
