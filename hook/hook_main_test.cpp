#include "hook/hook_main.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include "base/json.h"
#include "platform/process.h"

namespace {

using Args = std::vector<std::string_view>;

TEST(Arguments, Runtime) {
  struct Case {
    Args args;
    const char* runtime;
  } cases[] = {
      {{}, "claude_code"},
      {{"--runtime", "gemini-cli"}, "gemini_cli"},
      {{"--runtime", "Claude-Code"}, "Claude_Code"},
      {{"--runtime", "a", "--runtime", "b"}, "a"},
      {{"x", "--runtime"}, "claude_code"},
      {{"--runtime=codex"}, "claude_code"},
      {{"--event", "Stop", "--runtime", "copilot"}, "copilot"},
  };
  for (const auto& c : cases) EXPECT_EQ(tarvik_hook::runtime_from_args(c.args), c.runtime);
}

TEST(Arguments, Event) {
  const std::string e64(64, 'e'), e65(65, 'e');
  EXPECT_EQ(tarvik_hook::event_from_args(Args{"--event", e64}).value_or("none"), e64);
  EXPECT_FALSE(tarvik_hook::event_from_args(Args{"--event", e65}));
  EXPECT_FALSE(tarvik_hook::event_from_args(Args{"--event", e65, "--event", "Stop"}));
  EXPECT_FALSE(tarvik_hook::event_from_args(Args{"--event"}));
  EXPECT_EQ(tarvik_hook::event_from_args(Args{"x", "--event", "Stop"}).value_or("none"), "Stop");
}

TEST(CopilotSessionKey, Format) {
  EXPECT_EQ(tarvik_hook::copilot_session_key(4312, 1767225600), "copilot-4312-1767225600");
  EXPECT_EQ(tarvik_hook::copilot_session_key(0, 0), "copilot-0-0");
  EXPECT_EQ(tarvik_hook::process_start_time(0), 0u);
  EXPECT_EQ(tarvik_hook::parent_process_id(), static_cast<std::uint32_t>(::getppid()));
}

// The frame for an input, with the clock at 2026-01-01T00:00:00.123Z.
std::optional<std::string> frame(Args args, std::string_view input, std::int64_t now_ms = 1767225600123) {
  base::FakeClock clock(now_ms);
  return tarvik_hook::frame_for_input(args, input, std::chrono::steady_clock::now(), clock);
}

// The frame's record.
base::Json record_of(const std::string& line) { return base::parse_strict(line).value()["record"]; }

TEST(FrameForInput, StopLine) {
  auto line = frame({}, R"({"session_id":"s1","hook_event_name":"Stop"})");
  ASSERT_TRUE(line);
  const std::string head = "{\"at_ms\":1767225600123,\"hook_ms\":";
  const std::string tail = ",\"record\":{\"hook_event_name\":\"Stop\",\"session_id\":\"s1\"},\"runtime\":\"claude_code\",\"v\":1}\n";
  EXPECT_EQ(line->substr(0, head.size()), head);
  EXPECT_EQ(line->substr(line->size() - tail.size()), tail);
}

TEST(FrameForInput, EventKey) {
  auto r = record_of(*frame({"--event", "Stop"}, R"({"hook_event_name":"SessionStart"})"));
  EXPECT_EQ(r["hook_event_name"], "SessionStart");
  r = record_of(*frame({"--event", "Stop"}, R"({"session_id":"s"})"));
  EXPECT_EQ(r["hook_event_name"], "Stop");
}

TEST(FrameForInput, PayloadsThatAreNotObjects) {
  for (const char* input : {"[1,2]", "\"text\"", "42", " {\"a\":1}\n\t "}) {
    auto line = frame({"--event", "Stop"}, input);
    ASSERT_TRUE(line) << input;
    if (std::string_view(input).find('{') == std::string_view::npos) {
      EXPECT_EQ(record_of(*line), base::Json::object()) << input;
    }
  }
}

TEST(FrameForInput, NothingForInvalidInputOrAClockBefore1970) {
  for (const char* input : {"", "  \n", "{} x", "{\"a\":1,\"a\":2}", "{"}) EXPECT_FALSE(frame({}, input)) << input;
  EXPECT_FALSE(frame({}, "{}", -1));
  EXPECT_TRUE(frame({}, "{}", 0));
}

TEST(FrameForInput, CopilotSessionReplacesThePayloads) {
  auto line = frame({"--runtime", "copilot"}, R"({"__session__":"forged","hook_event_name":"sessionStart"})");
  ASSERT_TRUE(line);
  const auto parent = static_cast<std::uint32_t>(::getppid());
  const auto start = platform::process::process_start_time(parent).value_or(0);
  EXPECT_EQ(record_of(*line)["__session__"], "copilot-" + std::to_string(parent) + "-" + std::to_string(start));
  EXPECT_NE(start, 0u);
}

TEST(FrameForInput, OversizedFrameIsDropped) {
  // The prompt is reduced, so only a long runtime name can make the frame too big.
  EXPECT_FALSE(frame({"--runtime", std::string(17000, 'r')}, "{}"));
}

}  // namespace

namespace {

// A prompt with text that has no Unicode form (what a JavaScript tool writes when it cuts
// an emoji in half, or bytes that are not UTF-8) still gives its frame: each lone surrogate
// escape and each maximal ill-formed UTF-8 subpart counts as one U+FFFD.
TEST(FrameForInput, PromptWithTextThatHasNoUnicodeForm) {
  struct Case {
    const char* name;
    std::string prompt;  // the JSON text between the prompt's quotes
    std::size_t len, lines;
    bool strict_ok;  // whether the strict reader's default takes the payload
  } cases[] = {
      {"lone high surrogate", R"(cut \ud83d here)", 10, 1, false},
      {"lone low surrogate", R"(\ude00 tail)", 6, 1, false},
      {"high then a non-surrogate escape", R"(\ud83d\u0041)", 2, 1, false},
      {"high then a line feed", R"(a\ud83d\nb)", 4, 2, false},
      {"surrogate at the very end", R"(fix it \ud83d)", 8, 1, false},
      {"two highs, then a low", R"(\ud83d\ud83d\ude00)", 3, 1, false},
      {"invalid UTF-8 bytes", "a\xFF\xFE" "b", 4, 1, false},
      {"overlong encoding", "<\xC0\xAF>", 4, 1, false},
      {"cut four-byte form", "x\xF0\x9F\x98", 2, 1, false},
      {"valid surrogate pair", R"(ok \ud83d\ude00)", 5, 1, true},
  };
  for (const auto& c : cases) {
    const std::string payload =
        R"({"session_id":"s1","hook_event_name":"UserPromptSubmit","prompt":")" + c.prompt + "\"}";
    EXPECT_EQ(base::parse_strict(payload).has_value(), c.strict_ok) << c.name;
    const auto line = frame({}, payload);
    ASSERT_TRUE(line) << c.name;
    // The frame is what the agent's strict reader takes.
    auto parsed = base::parse_strict(*line);
    ASSERT_TRUE(parsed) << c.name;
    const base::Json& r = (*parsed)["record"];
    EXPECT_EQ(r["hook_event_name"], "UserPromptSubmit") << c.name;
    EXPECT_EQ(r["session_id"], "s1") << c.name;
    EXPECT_EQ(r.value("prompt__len", std::size_t{0}), c.len) << c.name;
    EXPECT_EQ(r.value("prompt__lines", std::size_t{0}), c.lines) << c.name;
    EXPECT_FALSE(r.contains("prompt")) << c.name;
  }
}

TEST(FrameForInput, CopiedTextWithALoneSurrogateCarriesTheReplacement) {
  for (const char* runtime : {"claude_code", "codex"}) {
    const auto line = frame({"--runtime", runtime}, R"({"session_id":"s\ud83d","hook_event_name":"Stop"})");
    ASSERT_TRUE(line) << runtime;
    EXPECT_EQ(base::parse_strict(*line).value()["record"]["session_id"], "s\xEF\xBF\xBD") << runtime;
  }
}

}  // namespace
