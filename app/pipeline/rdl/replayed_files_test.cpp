#include "app/pipeline/rdl/replayed_files.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <map>
#include <optional>
#include <thread>

#include "app/pipeline/rdl/test_env.h"

namespace rdl {
namespace {

using testenv::PipelineTest;
namespace fs = std::filesystem;

constexpr std::string_view kStem = "spool.jsonl";

class ReplayedFilesTest : public PipelineTest {
 protected:
  void SetUp() override {
    PipelineTest::SetUp();
    enable();
    fs::create_directories(state_);
  }

  // A spool of `lines` lines "line-<n>"; each becomes one event whose session id is the line.
  void write_spool(int lines, int first = 0) {
    std::ofstream out(state_ / std::string(kStem), std::ios::app);
    for (int n = first; n < first + lines; ++n) out << "line-" << n << "\n";
  }

  // Reads the file and emits one event per line, as the hook bridge's replay does.
  std::function<std::size_t()> replay_of(const std::string& name) {
    return [this, name] {
      std::ifstream in(state_ / name);
      std::size_t n = 0;
      for (std::string line; std::getline(in, line);) {
        RdlEvent e = ev("ai.prompt.submitted");
        e.session_id = line;
        emit(std::move(e));
        ++n;
      }
      return n;
    };
  }

  // The names of the spool and of what replays made of it.
  std::vector<std::string> spool_files() {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(state_))
      if (is_replay_name_of(e.path().filename().string(), kStem)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

  // Replays every spool file there is, as the bridge does after a start.
  std::size_t replay_all() {
    std::size_t lines = 0;
    for (const auto& name : spool_files()) lines += replay_file_into_queue(state_, name, replay_of(name)).lines;
    return lines;
  }

  // How often each line's event is in the queue.
  std::map<std::string, int> queued_lines() {
    std::map<std::string, int> out;
    auto lock = lock_slot();
    if (!lock.producer()) return out;
    for (const auto& e : lock.producer()->events) {
      const base::Json j = e.json();
      if (j.contains("session_id")) ++out[j["session_id"].get<std::string>()];
    }
    return out;
  }

  static std::map<std::string, int> each_once(int lines) {
    std::map<std::string, int> out;
    for (int n = 0; n < lines; ++n) out["line-" + std::to_string(n)] = 1;
    return out;
  }

  // Closes the producer without a snapshot and opens it from the files: a restart.
  void restart() {
    {
      auto lock = lock_slot();
      close_producer(lock.slot());
    }
    apply_policy_flags(producer::fixture::all_on());
    ASSERT_TRUE(producer_open());
  }

  // The atomic writer's temporary file taken by a folder: the snapshot cannot be written.
  void block_snapshots(bool blocked) {
    const fs::path tmp = state_ / "rdl-queue.json.tmp";
    if (blocked) fs::create_directory(tmp);
    else fs::remove(tmp);
  }
};

TEST(HeldNames, TagsAndStems) {
  const std::string tag(32, 'c');
  const std::string id(16, '0');
  struct Case {
    std::string name;
    std::optional<std::string> tag;
    bool of_stem;
  };
  const Case cases[] = {
      {"spool.jsonl", std::nullopt, true},
      {"spool.jsonl.held-" + id + "." + tag, tag, true},
      {"other.held-" + id + "." + tag, tag, false},
      {"spool.jsonl.held-" + id + "." + tag.substr(1), std::nullopt, false},          // tag too short
      {"spool.jsonl.held-" + id + "." + std::string(32, 'C'), std::nullopt, false},   // not lower-case
      {"spool.jsonl.held-" + id.substr(1) + "x." + tag, std::nullopt, false},         // id not hex
      {"spool.jsonl.replayed-" + id, std::nullopt, false},                             // set aside
      {"spool.jsonl.other", std::nullopt, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(held_tag_of(c.name), c.tag) << c.name;
    EXPECT_EQ(is_replay_name_of(c.name, kStem), c.of_stem) << c.name;
  }
  // The last 16 bytes of a seal are its tag.
  const std::vector<std::uint8_t> sealed = {9, 9, 9, 9, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 0xfe, 0xff};
  EXPECT_EQ(seal_tag(sealed), "0102030405060708090a0b0c0d0efeff");
  EXPECT_EQ(seal_tag(std::span(sealed).first(15)), "");
}

// A kill at each step of a replay (a real SIGKILL of a forked copy of this process), then a
// restart that replays whatever files are left: every line is queued exactly once.
TEST_F(ReplayedFilesTest, KillAtEachStepLosesNothingAndDuplicatesNothing) {
  struct Case {
    const char* what;
    std::optional<ReplayStep> kill_at;
    std::vector<std::string> left;  // spool files after the kill, "held" for a held name
  };
  const Case cases[] = {
      {"before the snapshot", ReplayStep::admitted, {"spool.jsonl"}},
      {"after the snapshot, before the removal", ReplayStep::snapshot_written, {"held"}},
      {"after the removal", ReplayStep::removed, {}},
      {"no kill", std::nullopt, {}},
  };
  constexpr int kLines = 5;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    write_spool(kLines);
    // Something queued and on disk before: the snapshot changes with the replay.
    emit(ev("ai.session.started"));
    write_snapshot_now();

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      const auto r = replay_file_into_queue(state_, std::string(kStem), replay_of(std::string(kStem)), [&](ReplayStep s) {
        if (c.kill_at == s) ::kill(::getpid(), SIGKILL);
      });
      ::_exit(r.fate == ReplayFate::removed && r.lines == kLines ? 0 : 3);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    if (c.kill_at) {
      ASSERT_TRUE(WIFSIGNALED(status));
    } else {
      ASSERT_TRUE(WIFEXITED(status));
      EXPECT_EQ(WEXITSTATUS(status), 0);
    }
    std::vector<std::string> left = spool_files();
    for (auto& name : left)
      if (held_tag_of(name)) name = "held";
    EXPECT_EQ(left, c.left);

    restart();
    replay_all();
    EXPECT_EQ(queued_lines(), each_once(kLines));
    EXPECT_TRUE(spool_files().empty());
    // A second replay after one more restart finds nothing to take in.
    restart();
    EXPECT_EQ(replay_all(), 0u);
    EXPECT_EQ(queued_lines(), each_once(kLines));
  }
}

// When the snapshot cannot be written the file stays, held: replaying it again takes
// nothing in twice, a kill brings it back whole, and the next written snapshot removes it.
TEST_F(ReplayedFilesTest, UnwritableSnapshotHoldsTheFileUntilOneIsWritten) {
  constexpr int kLines = 3;
  write_spool(kLines);
  block_snapshots(true);
  auto r = replay_file_into_queue(state_, std::string(kStem), replay_of(std::string(kStem)));
  EXPECT_EQ(r.fate, ReplayFate::held);
  EXPECT_EQ(r.lines, 3u);
  ASSERT_EQ(spool_files().size(), 1u);
  EXPECT_TRUE(held_tag_of(spool_files()[0]));
  EXPECT_EQ(replay_all(), 0u);  // held: not read again
  EXPECT_EQ(queued_lines(), each_once(kLines));

  // A restart now: the snapshot on disk lacks the events, so the file is taken in again.
  restart();
  EXPECT_TRUE(queued_lines().empty());
  replay_all();
  EXPECT_EQ(queued_lines(), each_once(kLines));
  ASSERT_EQ(spool_files().size(), 1u);  // held again: still no snapshot

  // Another write of the spool meanwhile, then the sender's next snapshot succeeds.
  write_spool(2, kLines);
  block_snapshots(false);
  {
    auto lock = lock_slot();
    EXPECT_EQ(maybe_write_snapshot(lock.slot(), wall_now_ms(), true), SnapshotWrite::written);
    EXPECT_TRUE(lock->held_files.empty());
  }
  EXPECT_EQ(spool_files(), std::vector<std::string>{std::string(kStem)});  // only the new spool
  replay_all();
  restart();
  replay_all();
  EXPECT_EQ(queued_lines(), each_once(kLines + 2));
  EXPECT_TRUE(spool_files().empty());
}

TEST_F(ReplayedFilesTest, ClosedProducerLeavesTheFileUnread) {
  write_spool(2);
  {
    auto lock = lock_slot();
    close_producer(lock.slot());
  }
  bool read = false;
  auto r = replay_file_into_queue(state_, std::string(kStem), [&] {
    read = true;
    return std::size_t{0};
  });
  EXPECT_EQ(r.fate, ReplayFate::waiting);
  EXPECT_FALSE(read);
  EXPECT_EQ(spool_files(), std::vector<std::string>{std::string(kStem)});
}

TEST_F(ReplayedFilesTest, FileThatGivesNoEventsGoesWithoutASnapshot) {
  emit(ev("ai.session.started"));
  write_snapshot_now();
  std::ofstream(state_ / std::string(kStem)) << "garbage\n";
  const auto before = fs::last_write_time(queue_file());
  auto r = replay_file_into_queue(state_, std::string(kStem), [] { return std::size_t{0}; });
  EXPECT_EQ(r.fate, ReplayFate::removed);
  EXPECT_TRUE(spool_files().empty());
  EXPECT_EQ(fs::last_write_time(queue_file()), before);
}

// A thread that holds the producer mutex may lock the slot again (emit does while a
// replay runs); the inner lock does not release the mutex.
TEST_F(ReplayedFilesTest, HolderOfTheMutexLocksTheSlotAgain) {
  auto outer = lock_slot();
  {
    auto inner = try_lock_slot();
    ASSERT_TRUE(inner);
    EXPECT_NE(inner->producer(), nullptr);
    auto again = lock_slot();
  }
  std::atomic<bool> other_got_it{false};
  std::thread other([&] { other_got_it = try_lock_slot().has_value(); });
  other.join();
  EXPECT_FALSE(other_got_it.load());
}

}  // namespace
}  // namespace rdl
