#include "platform/atomic_write.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "platform/linux/test_support.h"

namespace {

namespace fs = std::filesystem;
using platform::testing::mode_of;
using platform::testing::TempDir;

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_plain(const fs::path& p, const std::string& text, mode_t mode) {
  std::ofstream(p, std::ios::binary) << text;
  ASSERT_EQ(::chmod(p.c_str(), mode), 0);
}

TEST(AtomicJson, CreatesTheFolderAndLeavesNoTemporaryFile) {
  TempDir t;
  const fs::path target = t.path() / "x/device-sync-state.json";
  mode_t old = ::umask(0);
  auto r = atomic_json::write_file_atomically(target, R"({"a":1})");
  ::umask(old);
  ASSERT_TRUE(r.has_value()) << r.error().message;
  EXPECT_EQ(read_all(target), R"({"a":1})");
  EXPECT_EQ(mode_of(t.path() / "x"), 0700u);
  EXPECT_EQ(mode_of(target), 0600u);
  EXPECT_FALSE(fs::exists(t.path() / "x/device-sync-state.json.tmp"));
  std::vector<fs::path> names;
  for (const auto& e : fs::directory_iterator(t.path() / "x")) names.push_back(e.path().filename());
  EXPECT_EQ(names, std::vector<fs::path>{"device-sync-state.json"});
}

TEST(AtomicJson, ReplacesTheTargetAndReusesAStaleTemporaryFile) {
  TempDir t;
  const fs::path target = t.path() / "state.json";
  write_plain(target, "old", 0600);
  write_plain(t.path() / "state.json.tmp", "stale content that is longer than the new one", 0644);
  ASSERT_TRUE(atomic_json::write_file_atomically(target, "new").has_value());
  EXPECT_EQ(read_all(target), "new");
  EXPECT_EQ(mode_of(target), 0600u);
  EXPECT_FALSE(fs::exists(t.path() / "state.json.tmp"));
}

TEST(AtomicJson, KeepsTheOldTargetWhenTheRenameFails) {
  TempDir t;
  const fs::path target = t.path() / "otlp-hourly.json";
  write_plain(target, "old", 0600);
  auto failing = [](int, const std::string&, const std::string&) -> platform::Status { return platform::os_error(EIO); };
  auto r = atomic_json::detail::write_file_atomically_with(target, "new", failing);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().os_code, EIO);
  EXPECT_EQ(read_all(target), "old");
  // The temporary file stays behind, owner-only, and the next write reuses it.
  EXPECT_EQ(read_all(t.path() / "otlp-hourly.json.tmp"), "new");
  EXPECT_EQ(mode_of(t.path() / "otlp-hourly.json.tmp"), 0600u);
  ASSERT_TRUE(atomic_json::write_file_atomically(target, "newer").has_value());
  EXPECT_EQ(read_all(target), "newer");
  EXPECT_FALSE(fs::exists(t.path() / "otlp-hourly.json.tmp"));
}

TEST(AtomicJson, TemporaryNameReplacesTheExtension) {
  TempDir t;
  const std::pair<const char*, const char*> cases[] = {
      {"a.b.txt", "a.b.json.tmp"},
      {"noext", "noext.json.tmp"},
      {".window-state.json", ".window-state.json.tmp"},
  };
  for (auto [name, tmp] : cases) {
    std::string seen;
    auto capture = [&](int, const std::string& from, const std::string&) -> platform::Status {
      seen = from;
      return platform::os_error(EIO);
    };
    (void)atomic_json::detail::write_file_atomically_with(t.path() / name, "{}", capture);
    EXPECT_EQ(seen, tmp) << name;
    EXPECT_TRUE(fs::exists(t.path() / tmp)) << name;
  }
}

TEST(AtomicJson, NeverWritesThroughALinkedTemporaryFile) {
  TempDir t;
  const fs::path victim = t.path() / "victim";
  write_plain(victim, "keep", 0644);
  ASSERT_EQ(::symlink(victim.c_str(), (t.path() / "s.json.tmp").c_str()), 0);
  auto r = atomic_json::write_file_atomically(t.path() / "s.json", "{}");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().os_code, ELOOP);
  EXPECT_EQ(read_all(victim), "keep");
  EXPECT_FALSE(fs::exists(t.path() / "s.json"));
}

TEST(AtomicJson, RelativeTargetAndFailuresOfTheFolder) {
  TempDir t;
  write_plain(t.path() / "file", "", 0600);
  auto r = atomic_json::write_file_atomically(t.path() / "file/x.json", "{}");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().os_code, ENOTDIR);
  EXPECT_FALSE(atomic_json::write_file_atomically(t.path() / "", "{}").has_value());
}

}  // namespace
