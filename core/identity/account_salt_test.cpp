#include "core/identity/account_salt.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <stdexcept>
#include <sstream>
#include <thread>
#include <vector>

namespace account_salt {
namespace {

namespace fs = std::filesystem;

class AccountSaltTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/account-salt-test-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    folder_ = root_ / "state" / "ai.welvi.tarvik-desktop";
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  fs::path salt_path() const { return folder_ / kFileName; }
  std::string read_file() const {
    std::ifstream in(salt_path(), std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  void write_file(const std::string& text) {
    fs::create_directories(folder_);
    std::ofstream(salt_path(), std::ios::binary) << text;
  }
  static unsigned mode_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0);
    return st.st_mode & 07777;
  }
  std::size_t files_in_folder() const {
    std::size_t n = 0;
    for (const auto& e : fs::directory_iterator(folder_)) {
      if (e.path().filename() != kLockFileName) ++n;
    }
    return n;
  }
  fs::path root_, folder_;
};

bool lower_hex64(const std::string& s) {
  return s.size() == 64 && s.find_first_not_of("0123456789abcdef") == std::string::npos;
}

TEST_F(AccountSaltTest, CreatesOwnerOnlyFolderAndFile) {
  mode_t old = ::umask(0);
  auto salt = load_or_create(folder_);
  ::umask(old);
  ASSERT_TRUE(salt);
  EXPECT_TRUE(lower_hex64(*salt));
  EXPECT_EQ(read_file(), *salt);
  EXPECT_EQ(mode_of(salt_path()), 0600u);
  EXPECT_EQ(mode_of(folder_), 0700u);
  EXPECT_EQ(mode_of(folder_.parent_path()), 0700u);
  EXPECT_EQ(load_or_create(folder_), salt);  // read back, not rewritten
  EXPECT_EQ(files_in_folder(), 1u);          // no temporary file left behind
}

TEST_F(AccountSaltTest, AcceptsTrimmedAndUpperCaseSalts) {
  const std::string upper = std::string(32, 'A') + std::string(32, 'f');
  write_file("  " + upper + "\r\n");
  EXPECT_EQ(load_or_create(folder_), upper);
  EXPECT_EQ(read_file(), "  " + upper + "\r\n");  // not rewritten
}

TEST_F(AccountSaltTest, ReplacesInvalidSalts) {
  const std::string cases[] = {std::string(63, 'a'), std::string(65, 'a'), std::string(63, 'a') + "g", "",
                               std::string(10000, 'a'), "\xff\xfe"};
  for (const auto& bad : cases) {
    write_file(bad);
    auto salt = load_or_create(folder_);
    ASSERT_TRUE(salt) << bad.size();
    EXPECT_TRUE(lower_hex64(*salt));
    EXPECT_EQ(read_file(), *salt);
    EXPECT_EQ(mode_of(salt_path()), 0600u);
  }
}

TEST_F(AccountSaltTest, FolderInPlaceOfTheFileGivesNothing) {
  fs::create_directories(salt_path());
  EXPECT_FALSE(load_or_create(folder_));
  EXPECT_TRUE(fs::is_directory(salt_path()));
}

TEST_F(AccountSaltTest, SymlinkInPlaceOfTheFileIsNotFollowed) {
  fs::create_directories(folder_);
  const fs::path target = root_ / "elsewhere";
  std::ofstream(target) << std::string(64, 'b');
  fs::create_symlink(target, salt_path());
  EXPECT_FALSE(load_or_create(folder_));
  EXPECT_TRUE(fs::is_symlink(salt_path()));
}

TEST_F(AccountSaltTest, RelativeFolderGivesNothing) { EXPECT_FALSE(load_or_create("relative/state")); }

TEST_F(AccountSaltTest, RandomFailureGivesNothing) {
  auto failing = [](std::span<std::uint8_t>) { throw std::runtime_error("no entropy"); };
  EXPECT_FALSE(load_or_create(folder_, failing));
  EXPECT_FALSE(fs::exists(salt_path()));
}

TEST_F(AccountSaltTest, ConcurrentFirstCallsAgree) {
  for (int round = 0; round < 20; ++round) {
    std::error_code ec;
    fs::remove_all(root_ / "state", ec);
    std::vector<std::optional<std::string>> got(8);
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) threads.emplace_back([&, i] { got[i] = load_or_create(folder_); });
    for (auto& t : threads) t.join();
    for (const auto& g : got) {
      ASSERT_TRUE(g);
      EXPECT_EQ(*g, *got[0]);
    }
    EXPECT_EQ(read_file(), *got[0]);
    EXPECT_EQ(mode_of(salt_path()), 0600u);
    EXPECT_EQ(files_in_folder(), 1u);
  }
}

TEST_F(AccountSaltTest, ConcurrentRepairsOfAnInvalidFileAgree) {
  for (int round = 0; round < 20; ++round) {
    write_file("not a salt");
    std::vector<std::optional<std::string>> got(8);
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) threads.emplace_back([&, i] { got[i] = load_or_create(folder_); });
    for (auto& t : threads) t.join();
    for (const auto& g : got) {
      ASSERT_TRUE(g);
      EXPECT_EQ(*g, *got[0]);
    }
    EXPECT_EQ(read_file(), *got[0]);
  }
}

TEST_F(AccountSaltTest, ConcurrentProcessesAgree) {
  // Children write the salt they got into a file each; the parent compares.
  std::vector<pid_t> kids;
  for (int i = 0; i < 4; ++i) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      auto salt = load_or_create(folder_);
      std::ofstream(root_ / ("kid" + std::to_string(i))) << (salt ? *salt : std::string("none"));
      std::_Exit(0);
    }
    kids.push_back(pid);
  }
  for (pid_t pid : kids) ::waitpid(pid, nullptr, 0);
  std::set<std::string> salts;
  for (int i = 0; i < 4; ++i) {
    std::ifstream in(root_ / ("kid" + std::to_string(i)));
    std::string s;
    in >> s;
    salts.insert(s);
  }
  ASSERT_EQ(salts.size(), 1u);
  EXPECT_TRUE(lower_hex64(*salts.begin()));
  EXPECT_EQ(read_file(), *salts.begin());
}

}  // namespace
}  // namespace account_salt
