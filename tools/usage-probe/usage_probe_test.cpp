// The probe on the fixture HOME of testdata/: totals by tool, model and UTC day, resuming
// after appends, the environment's roots and bad input. The fixture holds a Claude session
// resumed into a second file that repeats a message, one message written as two
// content-block lines, thinking tokens, a "<synthetic>" line and a user line that mentions
// usage, a Codex rollout with session_meta, turn_context, a repeated token_count, one
// with "info":null, cached and reasoning tokens, and a Gemini CLI session log (read with
// --gemini) that writes one message twice.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/json.h"

namespace {

namespace fs = std::filesystem;
constexpr const char* kNow = "1741564800";  // 2025-03-10T00:00:00Z

struct ProbeRun {
  int status = -1;
  std::vector<std::string> lines;
};

class UsageScanProbe : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/usage-probe-XXXXXX";
    ASSERT_TRUE(::mkdtemp(tmpl));
    root_ = tmpl;
    home_ = root_ / "home";
    fs::copy(TARVIK_USAGE_FIXTURE, home_, fs::copy_options::recursive);
    checkpoint_ = root_ / "state/cp.json";
  }
  void TearDown() override { fs::remove_all(root_); }

  // Runs the probe with a clean environment plus `env` (NAME=value words), in `cwd`.
  ProbeRun probe(const std::string& args, const std::string& env = "", const fs::path& cwd = "/") {
    const std::string cmd = "cd '" + cwd.string() + "' && env -i HOME='" + home_.string() + "' " + env + " '" +
                            TARVIK_USAGE_PROBE + "' " + args + " --checkpoint '" + checkpoint_.string() + "' 2>&1";
    ProbeRun r;
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return r;
    char buf[4096];
    std::string out;
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    const int st = ::pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) r.lines.push_back(line);
    return r;
  }
  base::Json scan(const std::string& extra = "", const std::string& env = "") {
    auto r = probe("scan --now " + std::string(kNow) + extra, env);
    EXPECT_EQ(r.status, 0);
    if (r.lines.size() != 1) return base::Json();
    auto j = base::parse_strict(r.lines[0]);
    return j ? *j : base::Json();
  }

  fs::path root_, home_, checkpoint_;
};

const char* kClaudeDay1 =
    R"({"cache_read_tokens":3000,"cache_write_1h_tokens":50,"cache_write_5m_tokens":190,"day":"2025-03-01","input_tokens":110,"model":"claude-sonnet-4-5","output_tokens":305,"reasoning_tokens":30,"requests":2,"tool":"claude-code"})";
const char* kClaudeDay2 =
    R"({"cache_read_tokens":0,"cache_write_1h_tokens":90,"cache_write_5m_tokens":30,"day":"2025-03-02","input_tokens":7,"model":"claude-sonnet-4-5","output_tokens":70,"reasoning_tokens":0,"requests":1,"tool":"claude-code"})";
const char* kCodexDay1 =
    R"({"cache_read_tokens":400,"cache_write_1h_tokens":0,"cache_write_5m_tokens":0,"day":"2025-03-01","input_tokens":1100,"model":"gpt-5-codex","output_tokens":75,"reasoning_tokens":20,"requests":2,"tool":"codex-cli"})";

TEST_F(UsageScanProbe, TotalsOfTheFixtureAreExactAndSurviveARestart) {
  // Claude, 2025-03-01: msg_A once (two content-block lines): input 100, output 5, cache
  // read 1000, cache writes 150 + (200 - 200) and 50, thinking 30; msg_B once (also in the
  // resumed file): input 10, output 300, cache read 2000, 40 five-minute writes.
  // 2025-03-02: msg_C: 7, 70, cache writes 30 and 90. Codex: the repeated token_count
  // (total 1070) once: input 1000 - 400, output 50, cache read 400, reasoning 20; then
  // input 500, output 25.
  const std::vector<std::string> want = {kClaudeDay1, kClaudeDay2, kCodexDay1};
  auto r = probe(std::string("totals --now ") + kNow);
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.lines, want);
  auto again = probe(std::string("totals --now ") + kNow);
  EXPECT_EQ(again.lines, want);
}

TEST_F(UsageScanProbe, GeminiTotalsWithTheGeminiSwitch) {
  // 2025-03-03: g-1 once (written twice): input 1200 - 200 cached, output 40 + 15 thoughts;
  // g-2: input 300, output 7.
  const std::string gemini =
      R"({"cache_read_tokens":200,"cache_write_1h_tokens":0,"cache_write_5m_tokens":0,"day":"2025-03-03","input_tokens":1300,"model":"gemini-2.5-pro","output_tokens":62,"reasoning_tokens":15,"requests":2,"tool":"gemini"})";
  auto r = probe(std::string("totals --gemini --now ") + kNow);
  ASSERT_EQ(r.status, 0) << (r.lines.empty() ? "" : r.lines[0]);
  EXPECT_EQ(r.lines, (std::vector<std::string>{kClaudeDay1, kClaudeDay2, kCodexDay1, gemini}));
  EXPECT_EQ(probe(std::string("buckets --gemini")).status, 0);
  // Without the switch the Gemini logs are not read.
  fs::remove(checkpoint_);
  EXPECT_EQ(probe(std::string("totals --now ") + kNow).lines,
            (std::vector<std::string>{kClaudeDay1, kClaudeDay2, kCodexDay1}));
}

// The checkpoint knows a file by its canonical path: the same HOME given relatively, with
// dot segments or through a link reads nothing again.
TEST_F(UsageScanProbe, OneHomeSpelledTwoWaysSharesTheCheckpoint) {
  fs::create_directory_symlink(home_, root_ / "home-link");
  EXPECT_EQ(scan(" --home '" + home_.string() + "'")["files_read"], 3);
  for (const std::string& spelling : {std::string("home"), std::string("./state/../home"), std::string("home-link")}) {
    auto r = probe("scan --now " + std::string(kNow) + " --home " + spelling, "", root_);
    ASSERT_EQ(r.status, 0) << spelling;
    ASSERT_EQ(r.lines.size(), 1u) << spelling;
    EXPECT_EQ(base::parse_strict(r.lines[0]).value()["files_read"], 0) << spelling;
  }
  auto t = probe("totals --now " + std::string(kNow) + " --home home", "", root_);
  EXPECT_EQ(t.lines, (std::vector<std::string>{kClaudeDay1, kClaudeDay2, kCodexDay1}));
}

TEST_F(UsageScanProbe, RescanReadsOnlyWhatWasAppended) {
  EXPECT_EQ(scan()["files_read"], 3);
  EXPECT_EQ(scan()["files_read"], 0);
  const std::string line =
      R"({"type":"assistant","requestId":"req_D","timestamp":"2025-03-02T01:00:00Z","message":{"id":"msg_D","model":"claude-sonnet-4-5","usage":{"input_tokens":1000}}})";
  const fs::path b = home_ / ".claude/projects/-home-ann-proj/sess-b.jsonl";
  std::ofstream(b, std::ios::app) << line.substr(0, 50);
  auto partial = scan();
  EXPECT_EQ(partial["records"], 0);
  std::ofstream(b, std::ios::app) << line.substr(50) << "\n";
  auto grown = scan();
  EXPECT_EQ(grown["files_read"], 1);
  EXPECT_EQ(grown["bytes_read"], line.size() + 1);
  EXPECT_EQ(grown["records"], 1);
  auto t = probe(std::string("totals --now ") + kNow);
  ASSERT_EQ(t.lines.size(), 3u);
  EXPECT_NE(t.lines[1].find(R"("input_tokens":1007)"), std::string::npos) << t.lines[1];
}

TEST_F(UsageScanProbe, ReplacedTranscriptIsReadAgainWithoutCountingTwice) {
  scan();
  const fs::path a = home_ / ".claude/projects/-home-ann-proj/sess-a.jsonl";
  std::string text;
  {
    std::ifstream in(a);
    text.assign(std::istreambuf_iterator<char>(in), {});
  }
  fs::remove(a);
  std::ofstream(a) << R"({"type":"summary","summary":"compacted"})" "\n" << text;
  auto r = scan();
  EXPECT_EQ(r["files_read"], 1);
  EXPECT_EQ(r["records"], 0);
  auto t = probe(std::string("totals --now ") + kNow);
  EXPECT_EQ(t.lines, (std::vector<std::string>{kClaudeDay1, kClaudeDay2, kCodexDay1}));
}

TEST_F(UsageScanProbe, RootsFromTheEnvironmentAndLinksInsideThem) {
  const fs::path alt = root_ / "alt/projects/p";
  fs::create_directories(alt);
  std::ofstream(alt / "s.jsonl")
      << R"({"type":"assistant","requestId":"r","timestamp":"2025-03-05T00:00:00Z","message":{"id":"alt","model":"claude-alt","usage":{"input_tokens":3}}})"
      << "\n";
  fs::create_directories(root_ / "cx");
  fs::rename(home_ / ".codex/sessions", root_ / "cx/sessions");
  // A link inside a root to a folder of transcripts is not followed.
  fs::create_directory_symlink(root_ / "alt/projects/p", home_ / ".claude/projects/linked");

  struct Case {
    std::string env;
    std::vector<std::string> models;
  } cases[] = {
      {"", {"claude-sonnet-4-5", "claude-sonnet-4-5"}},
      {"CLAUDE_CONFIG_DIR='" + (root_ / "alt").string() + "'", {"claude-alt"}},
      {"CODEX_HOME='" + (root_ / "cx").string() + "'", {"claude-sonnet-4-5", "claude-sonnet-4-5", "gpt-5-codex"}},
  };
  for (const auto& c : cases) {
    fs::remove(checkpoint_);
    auto r = probe(std::string("totals --now ") + kNow, c.env);
    ASSERT_EQ(r.status, 0) << c.env;
    std::vector<std::string> models;
    for (const auto& l : r.lines) models.push_back(base::parse_strict(l).value()["model"].template get<std::string>());
    EXPECT_EQ(models, c.models) << c.env;
  }
}

TEST_F(UsageScanProbe, BadInputGivesAFreshStartOrASkippedLine) {
  fs::create_directories(checkpoint_.parent_path());
  const std::string checkpoints[] = {
      R"({"version":2,"files":{},"ledger":{"buckets":[],"dirty":[],"seen":[]}})",
      R"({"version":3,"files":{},"ledger":{"buckets":[{"tool":"Codex","account_key":"k","model":"m","bucket_start":0,"input_tokens":1,"output_tokens":0,"cache_read_tokens":0,"cache_write_5m_tokens":0,"cache_write_1h_tokens":0,"reasoning_tokens":0,"requests":1,"source":"transcript","exactness":"exact"}],"dirty":[],"seen":[]}})",
      "\x01\x02 not a checkpoint",
  };
  for (const auto& text : checkpoints) {
    std::ofstream(checkpoint_, std::ios::trunc) << text;
    auto r = probe(std::string("totals --now ") + kNow);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.lines, (std::vector<std::string>{kClaudeDay1, kClaudeDay2, kCodexDay1}));
  }
  // A checkpoint that is a symbolic link is not read, and the save replaces the link
  // without writing through it.
  fs::remove(checkpoint_);
  std::ofstream(root_ / "target.json") << "keep";
  fs::create_symlink(root_ / "target.json", checkpoint_);
  auto linked = probe(std::string("scan --now ") + kNow);
  EXPECT_EQ(linked.status, 0);
  EXPECT_FALSE(fs::is_symlink(checkpoint_));
  std::ifstream target(root_ / "target.json");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(target), {}), "keep");
  struct stat st {};
  ASSERT_EQ(::stat(checkpoint_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  fs::remove(checkpoint_);

  std::ofstream(home_ / ".claude/projects/-home-ann-proj/sess-b.jsonl", std::ios::app)
      << "{\"type\":\"assistant\",\"usage\":\"\xc3\x28\"}\n";
  auto r = probe(std::string("totals --now ") + kNow);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.lines, (std::vector<std::string>{kClaudeDay1, kClaudeDay2, kCodexDay1}));
  EXPECT_EQ(probe("bogus").status, 64);
}

}  // namespace
