#include "app/pipeline/rdl/queue_files.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <iterator>

#include "app/pipeline/rdl/test_env.h"
#include "core/rdl/producer/journal.h"
#include "core/rdl/producer/snapshot.h"

namespace rdl {
namespace {

using testenv::PipelineTest;
using Kind = EmitOutcome::Kind;
namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class QueueFilesTest : public PipelineTest {
 protected:
  // Closes the producer (as a restart would, without a snapshot) and opens it again.
  void reopen() {
    {
      auto lock = lock_slot();
      close_producer(lock.slot());
    }
    apply_policy_flags(producer::fixture::all_on());
  }
  std::vector<std::string> queued_types() {
    auto lock = lock_slot();
    std::vector<std::string> out;
    if (!lock.producer()) return out;
    for (const auto& e : lock.producer()->events) out.push_back(e.event_type);
    return out;
  }
  std::string collector_error_code() {
    auto lock = lock_slot();
    return lock.producer()->events.front().json()["attributes"]["morvenet.health.error_code"].get<std::string>();
  }
};

TEST(QueueKeyHex, DecodesExactly64HexCharacters) {
  std::string ok(64, 'a');
  ok[0] = 'F';
  auto key = decode_queue_key_hex(ok);
  ASSERT_TRUE(key.has_value());
  EXPECT_EQ((*key)[0], 0xfa);
  for (std::string bad : {std::string(63, 'a'), std::string(65, 'a'), std::string(63, 'a') + "g",
                          std::string(62, 'a') + "\xC3\xA4", std::string()}) {
    EXPECT_FALSE(decode_queue_key_hex(bad).has_value()) << bad;
  }
}

TEST_F(QueueFilesTest, NoStateFolderOpensInMemory) {
  install(false);
  enable();
  ASSERT_TRUE(producer_open());
  EXPECT_EQ(emit(ev("policy.deter.succeeded", "queue")).kind, Kind::queued);
  write_snapshot_now();
  EXPECT_FALSE(fs::exists(state_));
  EXPECT_FALSE(store_->peek(kQueueKeyEntry).has_value());
}

TEST_F(QueueFilesTest, FirstStartMakesTheKeyAndNoFiles) {
  enable();
  ASSERT_TRUE(producer_open());
  auto key = store_->peek(kQueueKeyEntry);
  ASSERT_TRUE(key.has_value());
  EXPECT_TRUE(decode_queue_key_hex(*key).has_value());
  EXPECT_EQ(*key, [&] {
    std::string lower = *key;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower;
  }());
  EXPECT_FALSE(fs::exists(queue_file()));
  EXPECT_FALSE(fs::exists(journal_file()));
  EXPECT_FALSE(fs::exists(corrupt_file()));
  EXPECT_TRUE(queued_types().empty());
  // The account salt of the state folder became the device salt.
  EXPECT_EQ(lock_slot().producer()->path_salt.device_salt, std::string(64, 'a'));
}

TEST_F(QueueFilesTest, JournalHoldsSealedPolicyEvents) {
  enable();
  EXPECT_EQ(emit(ev("ai.prompt.submitted")).kind, Kind::queued);
  EXPECT_FALSE(fs::exists(journal_file()));
  EXPECT_EQ(emit(ev("policy.deter.succeeded", "queue")).kind, Kind::queued);
  ASSERT_TRUE(fs::exists(journal_file()));
  std::string bytes = slurp(journal_file());
  EXPECT_EQ(bytes.find("policy.deter.succeeded"), std::string::npos);
  EXPECT_EQ(bytes.find("policy"), std::string::npos);
  EXPECT_EQ(fs::status(journal_file()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(lock_slot()->journal_bytes, bytes.size());
  // A restart without a snapshot keeps the journaled event only.
  reopen();
  EXPECT_EQ(queued_types(), std::vector<std::string>{"policy.deter.succeeded"});
  // Its sequence continues above the journaled one.
  auto next = emit(ev("policy.decision", "queue"));
  EXPECT_EQ(next.sequence, 2u);
}

TEST_F(QueueFilesTest, KilledRightAfterAdmissionKeepsTheEvent) {
  enable();
  write_snapshot_now();
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto r = emit(ev("policy.deter.succeeded", "queue"));
    if (r.kind == Kind::queued) ::kill(::getpid(), SIGKILL);
    ::_exit(3);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGKILL);
  reopen();
  EXPECT_EQ(queued_types(), std::vector<std::string>{"policy.deter.succeeded"});
}

TEST_F(QueueFilesTest, SnapshotSurvivesARestartAndRemovesTheJournal) {
  enable();
  emit(ev("ai.prompt.submitted"));
  emit(ev("policy.deter.succeeded", "queue"));
  ASSERT_TRUE(fs::exists(journal_file()));
  write_snapshot_now();
  EXPECT_TRUE(fs::exists(queue_file()));
  EXPECT_FALSE(fs::exists(journal_file()));
  EXPECT_EQ(slurp(queue_file()).find("ai.prompt"), std::string::npos);
  reopen();
  EXPECT_EQ(queued_types(), (std::vector<std::string>{"ai.prompt.submitted", "policy.deter.succeeded"}));
  EXPECT_EQ(emit(ev("ai.prompt.submitted")).sequence, 2u);
}

TEST_F(QueueFilesTest, LostKeySetsTheFilesAsideWithOneCollectorError) {
  enable();
  emit(ev("policy.deter.succeeded", "queue"));
  write_snapshot_now();
  emit(ev("policy.decision", "queue"));
  ASSERT_TRUE(fs::exists(queue_file()));
  ASSERT_TRUE(fs::exists(journal_file()));
  store_->lose(kQueueKeyEntry);
  reopen();
  ASSERT_TRUE(producer_open());
  EXPECT_EQ(queued_types(), std::vector<std::string>{"system.collector.error"});
  EXPECT_EQ(collector_error_code(), "key_lost");
  EXPECT_TRUE(fs::exists(corrupt_file()));
  EXPECT_TRUE(fs::exists(state_ / "rdl-queue.journal.corrupt"));
  EXPECT_FALSE(fs::exists(queue_file()));
  EXPECT_TRUE(sink_->contains("rdl: queue snapshot lost (key_lost); starting a new queue"));
  EXPECT_TRUE(store_->peek(kQueueKeyEntry).has_value());
  // Numbering continues above the lost state.
  EXPECT_GT(emit(ev("ai.prompt.submitted")).sequence, 1'700'000'000'000u);
}

TEST_F(QueueFilesTest, LostKeyWithOnlyAJournal) {
  enable();
  emit(ev("policy.deter.succeeded", "queue"));
  ASSERT_TRUE(fs::exists(journal_file()));
  store_->lose(kQueueKeyEntry);
  reopen();
  EXPECT_TRUE(queued_types().empty());
  EXPECT_TRUE(fs::exists(corrupt_file()));
  EXPECT_FALSE(fs::exists(journal_file()));
}

TEST_F(QueueFilesTest, SnapshotUnderAnotherKeyIsUnreadableAndTheJournalIsReplayed) {
  enable();
  emit(ev("ai.prompt.submitted"));
  write_snapshot_now();
  emit(ev("policy.deter.succeeded", "queue"));
  // Replace the snapshot by one sealed under another key.
  QueueKey other{};
  other.fill(7);
  producer::Producer fake = producer::new_producer({}, {}, {}, producer::fixture::counting_random());
  auto sealed = producer::seal_snapshot(fake, QueueCipher(other));
  {
    std::ofstream out(queue_file(), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(sealed.data()), static_cast<std::streamsize>(sealed.size()));
  }
  reopen();
  EXPECT_EQ(queued_types(), (std::vector<std::string>{"system.collector.error", "policy.deter.succeeded"}));
  EXPECT_EQ(collector_error_code(), "snapshot_unreadable");
  EXPECT_TRUE(fs::exists(corrupt_file()));
}

TEST_F(QueueFilesTest, UnusableOrUnreadableKeyKeepsTheProducerClosed) {
  for (std::string bad : {std::string(63, 'a'), std::string(65, 'a'), std::string(63, 'a') + "g"}) {
    store_->seed(kQueueKeyEntry, bad);
    enable();
    EXPECT_FALSE(producer_open()) << bad;
    EXPECT_EQ(store_->peek(kQueueKeyEntry), bad);
  }
  EXPECT_TRUE(sink_->contains("rdl: queue key in the Keychain is unusable; leaving it alone"));
  store_->lose();
  store_->fail_next(secrets::FakeOp::get);
  apply_policy_flags(producer::fixture::all_on());
  EXPECT_FALSE(producer_open());
  EXPECT_TRUE(sink_->contains("rdl: Keychain read failed (OSStatus -4)"));
  EXPECT_FALSE(store_->peek(kQueueKeyEntry).has_value());
  store_->fail_next(secrets::FakeOp::put);
  apply_policy_flags(producer::fixture::all_on());
  EXPECT_FALSE(producer_open());
}

TEST_F(QueueFilesTest, MissingOrgIdLogsOnceAtInfo) {
  org_id_.reset();
  enable();
  apply_policy_flags(producer::fixture::all_on());
  EXPECT_FALSE(producer_open());
  std::size_t n = 0;
  for (const auto& line : sink_->lines())
    if (line.find("the server sent no org_id") != std::string::npos) ++n;
  EXPECT_LE(n, 1u);  // once per process (an earlier test may have logged it)
}

TEST_F(QueueFilesTest, SnapshotInterval) {
  enable();
  auto lock = lock_slot();
  ProducerSlot& slot = lock.slot();
  producer::Producer& p = *slot.producer;
  // Nothing changed: not even a forced write.
  maybe_write_snapshot(slot, 10, true);
  EXPECT_FALSE(fs::exists(queue_file()));
  // Two events of about 50,000 bytes (a text is cut at 65,536 bytes by the scrub).
  producer::enqueue(p, producer::fixture::padded("ai.prompt.submitted", 50'000), 1);
  producer::enqueue(p, producer::fixture::padded("ai.prompt.submitted", 50'000), 1);
  ASSERT_GE(p.queued_bytes, 100'000u);
  std::int64_t interval = static_cast<std::int64_t>(p.queued_bytes / 100);
  slot.snapshot_time_ms = 5'000;
  maybe_write_snapshot(slot, 5'000 + interval - 1, false);
  EXPECT_FALSE(fs::exists(queue_file()));
  maybe_write_snapshot(slot, 5'000 + interval, false);
  EXPECT_TRUE(fs::exists(queue_file()));
  EXPECT_EQ(slot.snapshot_change_count, p.change_count);
  // A journal of 4,194,304 bytes forces the next write, which removes it.
  producer::enqueue(p, ev("policy.deter.succeeded", "queue"), 2);
  append_journal(slot);
  ASSERT_TRUE(fs::exists(journal_file()));
  slot.journal_bytes = kJournalSnapshotBytes;
  maybe_write_snapshot(slot, slot.snapshot_time_ms + 1, false);
  EXPECT_FALSE(fs::exists(journal_file()));
  EXPECT_EQ(slot.journal_bytes, 0u);
}

TEST_F(QueueFilesTest, WriteFailuresAreLoggedOncePerKindAndCounted) {
  enable();
  emit(ev("ai.prompt.submitted"));
  {
    auto lock = lock_slot();
    // A state folder path that goes through a regular file cannot be written.
    std::ofstream(root_ / "blocker") << "x";
    lock->queue_path = root_ / "blocker" / "rdl-queue.bin";
    for (int i = 0; i < 2; ++i) {
      producer::enqueue(*lock.producer(), ev("policy.deter.succeeded", "queue"), 2);
      append_journal(lock.slot());
      maybe_write_snapshot(lock.slot(), 10, true);
    }
    EXPECT_EQ(lock.producer()->collector_anomalies.at("queue_journal_write_failed"), 2u);
    EXPECT_EQ(lock.producer()->collector_anomalies.at("queue_snapshot_write_failed"), 2u);
    EXPECT_TRUE(lock.producer()->journal_pending.empty());  // not retried; the snapshot carries them
  }
  std::size_t journal_lines = 0, snapshot_lines = 0;
  for (const auto& line : sink_->lines()) {
    if (line.find("rdl: queue journal write failed") != std::string::npos) ++journal_lines;
    if (line.find("rdl: queue snapshot write failed") != std::string::npos) ++snapshot_lines;
  }
  EXPECT_EQ(journal_lines, 1u);
  EXPECT_EQ(snapshot_lines, 1u);
}

TEST_F(QueueFilesTest, SignOutRemovesFilesAndKey) {
  enable();
  emit(ev("ai.prompt.submitted"));
  emit(ev("policy.deter.succeeded", "queue"));
  write_snapshot_now();
  emit(ev("policy.decision", "queue"));
  ASSERT_TRUE(fs::exists(queue_file()));
  ASSERT_TRUE(fs::exists(journal_file()));
  std::string old_key = *store_->peek(kQueueKeyEntry);
  // One event waits in the side buffer.
  {
    auto lock = lock_slot();
    std::async(std::launch::async, [] { EXPECT_EQ(emit(ev("ai.prompt.submitted")).kind, Kind::buffered); }).get();
  }
  EXPECT_TRUE(reset_queue());
  EXPECT_FALSE(producer_open());
  EXPECT_FALSE(policy_applied());
  EXPECT_FALSE(fs::exists(queue_file()));
  EXPECT_FALSE(fs::exists(journal_file()));
  EXPECT_FALSE(store_->peek(kQueueKeyEntry).has_value());
  EXPECT_EQ(emit_detail::side_buffer_size(), 0u);
  // The next sign-in makes a new key and starts empty.
  apply_policy_flags(producer::fixture::all_on());
  ASSERT_TRUE(producer_open());
  EXPECT_NE(*store_->peek(kQueueKeyEntry), old_key);
  EXPECT_TRUE(queued_types().empty());
  store_->fail_next(secrets::FakeOp::remove);
  EXPECT_FALSE(reset_queue());
}

}  // namespace
}  // namespace rdl
