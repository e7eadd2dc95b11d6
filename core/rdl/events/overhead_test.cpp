#include "core/rdl/events/overhead.h"

#include <cmath>

#include <gtest/gtest.h>

#include "core/hook_frame/hook_frame.h"
#include "core/rdl/events/hook_wire.h"

namespace rdl::overhead {
namespace {

ProcessUsage usage(std::uint64_t cpu_ms, std::uint64_t rss) {
  // CPU time in 100-nanosecond units, split between kernel and user time.
  const std::uint64_t units = cpu_ms * 10'000;
  return ProcessUsage{units / 3, units - units / 3, rss};
}

TEST(OverheadMeter, CpuSamplesNeedMoreThan999Ms) {
  OverheadMeter m;
  m.record_process_usage(usage(0, 100), 10'000, 0);      // baseline
  m.record_process_usage(usage(100, 300), 10'500, 500);  // too soon: no CPU sample
  m.record_process_usage(usage(300, 200), 11'200, 1'200);
  auto report = m.take_report(11'500);
  ASSERT_TRUE(report);
  EXPECT_DOUBLE_EQ(report->cpu_pct_p95, 25.0);  // 300 ms over 1,200 ms
  EXPECT_EQ(report->rss_bytes_max, 300u);
  EXPECT_FALSE(report->hook_ms_p95);
  EXPECT_EQ(report->window_s, 1u);
  // The baseline survives the report: the next sample measures from the last reading.
  m.record_process_usage(usage(600, 50), 12'200, 2'200);
  report = m.take_report(20'000);
  ASSERT_TRUE(report);
  EXPECT_DOUBLE_EQ(report->cpu_pct_p95, 30.0);
  EXPECT_EQ(report->rss_bytes_max, 50u);
  EXPECT_EQ(report->window_s, 7u);
}

TEST(OverheadMeter, ReportsNeedCpuAndMemory) {
  OverheadMeter m;
  m.record_hook_sample(5, 1);
  EXPECT_FALSE(m.take_report(2));
  m.record_process_usage(usage(0, 1), 1, 0);  // memory and a baseline, no CPU sample
  EXPECT_FALSE(m.take_report(2));
  EXPECT_FALSE(m.take_report(3));  // empty window
}

TEST(OverheadMeter, HookSamplesRingAndInvalidValues) {
  OverheadMeter m;
  m.record_hook_sample(-1, 1'000);  // not counted, but starts the window
  m.record_hook_sample(std::nan(""), 5'000);
  m.record_hook_sample(INFINITY, 5'000);
  m.record_hook_sample(-0.0, 5'000);
  for (int i = 0; i < 5000; ++i) m.record_hook_sample(i < 904 ? 1000.0 : 1.0, 6'000);
  m.record_process_usage(usage(0, 1), 6'000, 0);
  m.record_process_usage(usage(10, 1), 6'000, 2'000);
  auto report = m.take_report(500);  // earlier than the window start: counts as 0
  ASSERT_TRUE(report);
  // The first 905 samples (-0.0 and 904 x 1000) fell out of the 4,096-sample ring.
  EXPECT_EQ(report->hook_ms_p95, 1.0);
  EXPECT_EQ(report->window_s, 1u);
}

TEST(Percentile, NearestRank) {
  EXPECT_FALSE(percentile({}));
  EXPECT_EQ(percentile({7}), 7);
  std::vector<double> twenty;
  for (int i = 1; i <= 20; ++i) twenty.push_back(21 - i);
  EXPECT_EQ(percentile(twenty), 19);
  std::vector<double> many;
  for (int i = 1; i <= 4096; ++i) many.push_back(i);
  EXPECT_EQ(percentile(many), 3892);
}

TEST(ProcessWideMeter, UsesTheInstalledReader) {
  sample_process_usage(1, 0);  // no reader: nothing
  set_process_usage_reader([] { return std::optional<ProcessUsage>(usage(0, 9)); });
  sample_process_usage(1, 0);
  set_process_usage_reader([] { return std::optional<ProcessUsage>(usage(100, 9)); });
  sample_process_usage(2, 1'000);
  set_process_usage_reader([] { return std::optional<ProcessUsage>(); });  // a failed query records nothing
  sample_process_usage(3, 5'000);
  record_hook_sample(3.5, 2);
  auto report = take_report(10);
  ASSERT_TRUE(report);
  EXPECT_DOUBLE_EQ(report->cpu_pct_p95, 10.0);
  EXPECT_EQ(report->hook_ms_p95, 3.5);
  set_process_usage_reader(nullptr);
}

}  // namespace
}  // namespace rdl::overhead

namespace hook_wire {
namespace {

TEST(ParseFrame, TheHookProgramsLine) {
  auto frame = parse_frame(
      "{\"at_ms\":1767225600123,\"hook_ms\":12.5,\"record\":{\"hook_event_name\":\"Stop\",\"session_id\":\"s1\"},"
      "\"runtime\":\"claude_code\",\"v\":1}\n");
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->runtime, "claude_code");
  EXPECT_EQ(frame->at_ms, 1767225600123);
  EXPECT_EQ(frame->hook_ms, 12.5);
  EXPECT_EQ(base::dump_compact(frame->record), R"({"hook_event_name":"Stop","session_id":"s1"})");
}

TEST(ParseFrame, ReadsWhatTheFrameWriterWrites) {
  const base::Json record = *base::parse_strict(R"({"prompt__len":18,"session_id":"s\n1","x":"\u001f"})");
  for (std::optional<double> hook_ms : {std::optional<double>(0.25), std::optional<double>(3.0), std::optional<double>()}) {
    auto line = build_frame("gemini_cli", -5, record, hook_ms);
    ASSERT_TRUE(line);
    auto frame = parse_frame(*line);
    ASSERT_TRUE(frame) << *line;
    EXPECT_EQ(frame->runtime, "gemini_cli");
    EXPECT_EQ(frame->at_ms, -5);
    EXPECT_EQ(frame->hook_ms, hook_ms);
    EXPECT_TRUE(base::json_equal(frame->record, record));
  }
  // The longest line the writer produces is accepted.
  base::Json padded = base::Json::object();
  padded["p"] = "";
  const std::size_t empty_size = build_frame("codex", 1, padded, std::nullopt)->size();
  padded["p"] = std::string(kMaxFrameBytes - empty_size, 'a');
  auto line = build_frame("codex", 1, padded, std::nullopt);
  ASSERT_TRUE(line);
  EXPECT_EQ(line->size(), kMaxFrameBytes);
  EXPECT_TRUE(parse_frame(*line));
  padded["p"] = std::string(kMaxFrameBytes - empty_size + 1, 'a');
  EXPECT_FALSE(build_frame("codex", 1, padded, std::nullopt));
}

TEST(ParseFrame, RefusalsAndDefaults) {
  struct Case {
    std::string text;
    bool ok;
    std::int64_t at_ms = 0;
    std::optional<double> hook_ms = std::nullopt;
  } cases[] = {
      {R"({"v":1.0,"runtime":"r","record":{}})", false},
      {R"({"v":2,"runtime":"r","record":{}})", false},
      {R"({"runtime":"r","record":{}})", false},
      {R"({"v":1,"runtime":3,"record":{}})", false},
      {R"({"v":1,"runtime":"r"})", false},
      {R"([1])", false},
      {R"({"v":1,"runtime":"r","record":{}} x)", false},
      {R"({"v":1,"runtime":"r","record":{},"record":{}})", false},
      {R"(  {"v":1,"runtime":"r","record":null}  )", true},
      {R"({"v":1,"runtime":"r","record":{},"at_ms":1.5})", true, 0},
      {R"({"v":1,"runtime":"r","record":{},"at_ms":-5})", true, -5},
      {R"({"v":1,"runtime":"r","record":{},"at_ms":9223372036854775808})", true, 0},
      {R"({"v":1,"runtime":"r","record":{},"hook_ms":3})", true, 0, 3.0},
      {R"({"v":1,"runtime":"r","record":{},"hook_ms":"3"})", true, 0, std::nullopt},
  };
  for (const auto& c : cases) {
    auto frame = parse_frame(c.text);
    ASSERT_EQ(frame.has_value(), c.ok) << c.text;
    if (!frame) continue;
    EXPECT_EQ(frame->at_ms, c.at_ms) << c.text;
    EXPECT_EQ(frame->hook_ms, c.hook_ms) << c.text;
  }
}

TEST(ParseFrame, SizeBound) {
  const std::string head = R"({"v":1,"runtime":"r","record":")";
  const std::string tail = R"("})";
  std::string exact = head + std::string(kMaxFrameBytes - head.size() - tail.size(), 'a') + tail;
  ASSERT_EQ(exact.size(), kMaxFrameBytes);
  EXPECT_TRUE(parse_frame(exact));
  EXPECT_FALSE(parse_frame(exact + " "));
  // Nesting beyond the strict reader's limit is refused.
  std::string deep = R"({"v":1,"runtime":"r","record":)" + std::string(200, '[') + std::string(200, ']') + "}";
  EXPECT_FALSE(parse_frame(deep));
}

}  // namespace
}  // namespace hook_wire
