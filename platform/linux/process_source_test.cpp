#include "platform/process_source.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>

#include "platform/fake_process_source.h"
#include "platform/linux/test_support.h"

namespace platform::processes {
namespace {

using testing::FakeProcEntry;

TEST(ProcessSourceNames, WidenAndImageName) {
  struct Case {
    const char* comm;
    const char* argv0;
    const char* widened;
  };
  const Case widen[] = {
      {"claude", "/home/u/.local/bin/claude", "claude"},
      {"language_server", "/opt/x/language_server_linux_x64", "language_server_linux_x64"},
      {"language_server", "language_server_linux_x64", "language_server_linux_x64"},
      {"language_server", "/opt/x/other_program_name", "language_server"},
      {"language_server", "", "language_server"},
      {"language_server", "/opt/language_server", "language_server"},  // not longer: unchanged
      {"short", "/usr/bin/shortened", "short"},                          // comm under 15 bytes
  };
  for (const Case& c : widen) EXPECT_EQ(widen_comm(c.comm, c.argv0), c.widened) << c.comm << " " << c.argv0;

  EXPECT_EQ(image_file_name("/home/u/.local/share/claude/versions/2.0.14"), "2.0.14");
  EXPECT_EQ(image_file_name("/opt/cursor/cursor (deleted)"), "cursor");
  EXPECT_EQ(image_file_name("cursor"), "cursor");
}

class ProcSourceTree : public ::testing::Test {
 protected:
  void SetUp() override { testing::write_fake_boot_time(root(), 1'700'000'000); }
  const std::filesystem::path& root() const { return dir_.path(); }
  std::vector<ProcessEntry> snap(std::uint32_t own_pid = 1, std::uint32_t own_uid = 1000) {
    ProcProcessSource source(root(), own_pid, own_uid);
    auto s = source.snapshot();
    EXPECT_TRUE(s) << (s ? "" : s.error().message);
    return s ? *s : std::vector<ProcessEntry>{};
  }
  platform::testing::TempDir dir_;
};

TEST_F(ProcSourceTree, ReadsTheEntriesInPidOrder) {
  const FakeProcEntry entries[] = {
      {1, 0, 5, 1000, 3, "systemd", std::string("/sbin/init\0", 11), "/usr/lib/systemd/systemd"},
      {120, 1, 250, 1000, 3, "claude", std::string("claude\0-p\0", 10), "/home/u/.local/share/claude/versions/2.0.14"},
      {33, 1, 100, 1000, std::nullopt, "cursor", std::string("/opt/cursor/cursor\0", 19), "/opt/cursor/cursor (deleted)"},
      {40, 33, 100, 65534, 3, "sleep", std::string("sleep\0", 6), ""},
      {50, 1, 100, 1000, 3, "language_server", std::string("/x/language_server_linux\0", 25), "/x/ls"},
      {60, 1, 100, 1000, 3, "we (ir) d", std::string("a\0", 2), "/bin/\xff" "bad"},
  };
  for (const auto& e : entries) testing::write_fake_proc_entry(root(), e);
  std::filesystem::create_directories(root() / "self");  // not a pid: ignored
  const auto list = snap();
  ASSERT_EQ(list.size(), 6u);
  std::vector<std::uint32_t> pids;
  for (const auto& p : list) pids.push_back(p.pid);
  EXPECT_EQ(pids, (std::vector<std::uint32_t>{1, 33, 40, 50, 60, 120}));

  const ProcessEntry& claude = list[5];
  EXPECT_EQ(claude.parent_pid, 1u);
  EXPECT_EQ(claude.start_ticks, 250u);
  EXPECT_EQ(claude.start_time, 1'700'000'000u + 250u / static_cast<std::uint64_t>(::sysconf(_SC_CLK_TCK)));
  EXPECT_EQ(claude.session_id, 3u);
  EXPECT_EQ(claude.started_as, "claude");
  EXPECT_EQ(claude.image_name, "2.0.14");
  EXPECT_TRUE(claude.named("claude"));
  EXPECT_TRUE(claude.named("2.0.14"));
  EXPECT_FALSE(claude.named("codex"));
  EXPECT_FALSE(claude.named(""));

  EXPECT_EQ(list[1].image_name, "cursor");             // " (deleted)" cut
  EXPECT_EQ(list[1].session_id, kUnknownSession);      // no sessionid
  EXPECT_EQ(list[2].session_id, kOtherUserSession);    // another user, whatever its audit session
  EXPECT_EQ(list[2].uid, 65534u);
  EXPECT_EQ(list[2].image_name, "");                   // no exe link
  EXPECT_EQ(list[2].name(), "sleep");
  EXPECT_EQ(list[3].started_as, "language_server_linux");
  EXPECT_EQ(list[4].started_as, "we (ir) d");
  EXPECT_EQ(list[4].parent_pid, 1u);                   // a command name with ") " parses
  EXPECT_EQ(list[4].image_name, "\xef\xbf\xbd" "bad");  // not UTF-8: U+FFFD
}

TEST_F(ProcSourceTree, EntriesThatVanishOrAreDamagedAreSkipped) {
  testing::write_fake_proc_entry(root(), {10, 1, 100, 1000, 3, "a", "", ""});
  testing::write_fake_proc_entry(root(), {11, 1, 100, 1000, 3, "b", "", ""});
  testing::write_fake_proc_entry(root(), {12, 1, 100, 1000, 3, "c", "", ""});
  testing::write_fake_proc_entry(root(), {13, 1, 100, 1000, 3, "d", "", ""});
  std::filesystem::remove(root() / "11" / "stat");    // gone between the folder and its stat
  std::filesystem::remove(root() / "12" / "status");  // gone before its status
  testing::write_text(root() / "13" / "stat", "13 (d) S");
  const auto list = snap();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].pid, 10u);
}

TEST_F(ProcSourceTree, OwnSessionAndMissingRoot) {
  testing::write_fake_proc_entry(root(), {77, 1, 100, 1000, 42, "agent", "", ""});
  EXPECT_EQ(ProcProcessSource(root(), 77, 1000).own_session_id(), 42u);
  EXPECT_EQ(ProcProcessSource(root(), 78, 1000).own_session_id(), kUnknownSession);
  EXPECT_FALSE(ProcProcessSource(root() / "none", 1, 0).snapshot());
  // One entry read again, as the snapshot reads it.
  ProcProcessSource source(root(), 77, 1000);
  auto again = source.read(77);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, source.snapshot()->at(0));
  EXPECT_FALSE(source.read(78));
}

TEST(RealProc, FindsThisProcessInItsOwnSession) {
  auto source = linux_process_source();
  auto list = source->snapshot();
  ASSERT_TRUE(list);
  auto self = std::find_if(list->begin(), list->end(),
                           [](const ProcessEntry& p) { return p.pid == static_cast<std::uint32_t>(::getpid()); });
  ASSERT_NE(self, list->end());
  EXPECT_EQ(self->session_id, source->own_session_id());
  EXPECT_EQ(self->parent_pid, static_cast<std::uint32_t>(::getppid()));
  EXPECT_EQ(self->image_name, "tarvik_platform_tests");
  EXPECT_GT(self->start_time, 1'600'000'000u);
}

}  // namespace
}  // namespace platform::processes
