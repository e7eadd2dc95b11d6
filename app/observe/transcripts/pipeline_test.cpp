// The usage pass over the real event pipeline while another thread holds the producer: the
// events of the pass wait in the side buffer, and what the queue ends up holding (what the
// control plane receives) counts every request once and each bucket once per change.
#include <gtest/gtest.h>

#include <fstream>
#include <future>

#include "app/observe/transcripts/usage_thread.h"
#include "app/pipeline/rdl/test_env.h"

namespace transcripts {
namespace {

namespace fs = std::filesystem;

constexpr std::int64_t kNowMs = 1'700'000'000'000;  // the pipeline's fake clock

std::string claude_line(const std::string& id, std::uint64_t input) {
  return R"({"type":"assistant","sessionId":"s1","requestId":"req_)" + id +
         R"(","timestamp":"2023-11-14T20:00:00Z","message":{"id":"msg_)" + id +
         R"(","model":"claude-x","usage":{"input_tokens":)" + std::to_string(input) + "}}}\n";
}

class TranscriptsOverThePipeline : public rdl::testenv::PipelineTest {
 protected:
  void SetUp() override {
    PipelineTest::SetUp();
    home_ = root_ / "home";
    fs::create_directories(home_ / ".claude/projects/p");
    state_ = new_state();
    deps_.ports = pipeline_ports();
    deps_.env = [](const char*) -> std::optional<std::string> { return std::nullopt; };
    enable();
  }

  void write(const std::string& text) { std::ofstream(home_ / ".claude/projects/p/s.jsonl", std::ios::app) << text; }

  void pass(std::int64_t minute) {
    collect_usage_pass(deps_, home_, root_ / "rdl-usage-checkpoint.json", "dev-1", *state_, {}, kNowMs + minute * 60'000,
                       false);
  }
  // A pass while this thread holds the producer mutex: the pass's events are parked.
  void pass_while_busy(std::int64_t minute) {
    auto lock = rdl::lock_slot();
    std::async(std::launch::async, [&] { pass(minute); }).get();
  }

  // The queued events of a type and the sum of one attribute over them.
  std::pair<std::size_t, std::uint64_t> queued(std::string_view type, std::string_view attribute) {
    auto lock = rdl::lock_slot();
    std::size_t n = 0;
    std::uint64_t sum = 0;
    for (const auto& e : lock.producer()->events) {
      if (e.event_type != type) continue;
      ++n;

      const base::Json j = e.json();
      const base::Json& attrs = j["attributes"];
      if (attrs.contains(attribute)) sum += attrs[std::string(attribute)].get<std::uint64_t>();
    }
    return {n, sum};
  }

  void snapshot() {
    auto lock = rdl::lock_slot();
    rdl::maybe_write_snapshot(lock.slot(), clock_.now_ms(), true);
  }

  fs::path home_;
  std::unique_ptr<TranscriptsState> state_;
  UsageDeps deps_;
};

TEST_F(TranscriptsOverThePipeline, ParkedRequestsAreCountedOnceByTheirOwnEvents) {
  write(claude_line("a", 10));
  write(claude_line("b", 20));
  pass_while_busy(0);
  EXPECT_GT(rdl::emit_detail::side_buffer_size(), 0u);
  // The next pass finds the producer free: its first emit admits the parked events.
  write(claude_line("c", 5));
  pass(1);
  pass(2);
  const auto [requests, input] = queued("ai.model_request.completed", "gen_ai.usage.input_tokens");
  EXPECT_EQ(requests, 3u);
  EXPECT_EQ(input, 35u);
  EXPECT_EQ(queued("ai.usage.hourly", "gen_ai.usage.input_tokens").first, 0u);
}

TEST_F(TranscriptsOverThePipeline, ParkedBucketIsQueuedOncePerChange) {
  // At level usage the model-request events are not admitted: the usage goes hourly.
  rdl::RedactionPolicy policy;
  policy.level = 3;
  rdl::store_redaction_policy(policy);
  write(claude_line("a", 10));
  pass_while_busy(0);
  pass(1);  // the bucket's event still waits: not sent again
  {
    auto lock = rdl::lock_slot();
    rdl::drain_side_buffer(*lock.producer());
  }
  pass(2);  // admitted, only memory holds it: not sent again either
  EXPECT_EQ(queued("ai.usage.hourly", "gen_ai.usage.input_tokens"), (std::pair<std::size_t, std::uint64_t>{1, 10}));
  snapshot();
  pass(3);
  pass(4);
  write(claude_line("b", 5));
  pass(5);
  // The grown bucket is a new revision of the same event.
  const auto [hourly, input] = queued("ai.usage.hourly", "gen_ai.usage.input_tokens");
  EXPECT_LE(hourly, 2u);
  auto lock = rdl::lock_slot();
  const auto& events = lock.producer()->events;
  ASSERT_FALSE(events.empty());
  const base::Json first = events.front().json(), last = events.back().json();
  EXPECT_EQ(last["event_type"], "ai.usage.hourly");
  EXPECT_EQ(last["attributes"]["gen_ai.usage.input_tokens"], 15);
  EXPECT_EQ(last["attributes"]["morvenet.usage.request_count"], 2);
  EXPECT_EQ(first["event_id"], last["event_id"]);
  EXPECT_GT(last["revision"].get<std::uint64_t>(), first["revision"].get<std::uint64_t>());
  (void)input;
}

}  // namespace
}  // namespace transcripts
