#include "core/usage/collector.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>

#include "platform/read_file.h"

namespace usage_collector {
namespace {

namespace fs = std::filesystem;
constexpr std::int64_t kNow = 1'700'000'000;

std::string claude_line(const std::string& id, std::uint64_t input, const std::string& req = "r") {
  return R"({"type":"assistant","requestId":")" + req + R"(","timestamp":"2023-11-14T20:00:00Z","message":{"id":")" + id +
         R"(","model":"claude-x","usage":{"input_tokens":)" + std::to_string(input) + "}}}\n";
}

class UsageScanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/usage-scan-XXXXXX";
    ASSERT_TRUE(::mkdtemp(tmpl));
    root_ = tmpl;
    home_ = root_ / "home";
    fs::create_directories(home_ / ".claude/projects/p");
    fs::create_directories(home_ / ".codex/sessions");
    checkpoint_ = root_ / "state/rdl-usage-checkpoint.json";
  }
  void TearDown() override { fs::remove_all(root_); }

  EnvLookup env() const {
    return [vars = env_](const char* name) -> std::optional<std::string> {
      auto it = vars.find(name);
      if (it == vars.end()) return std::nullopt;
      return it->second;
    };
  }
  UsageCollector open(CollectorConfig cfg = {}) { return open_ledger(home_, checkpoint_, cfg, env()); }

  static void write(const fs::path& p, const std::string& text, bool append = false) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, append ? std::ios::app | std::ios::binary : std::ios::trunc | std::ios::binary) << text;
  }
  static void set_mtime(const fs::path& p, std::int64_t secs) {
    struct timespec ts[2] = {{secs, 0}, {secs, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), ts, 0), 0);
  }
  static std::uint64_t input_total(const UsageCollector& c) {
    std::uint64_t n = 0;
    for (const auto& b : usage::all_buckets(c.ledger)) n += b.input_tokens;
    return n;
  }
  ScanReport scan(UsageCollector& c, std::int64_t now = kNow) {
    auto r = scan_logs(c, now, [](UsageTool) { return std::string("unknown"); }, nullptr);
    EXPECT_TRUE(r) << (r ? "" : r.error().message);
    return r ? *r : ScanReport{};
  }

  fs::path root_, home_, checkpoint_;
  std::map<std::string, std::string> env_;
};

using UsageScan = UsageScanTest;

TEST_F(UsageScan, EmptyCollectorSavesTheFixedTextOwnerOnly) {
  auto c = open();
  ASSERT_TRUE(save_checkpoint(c));
  EXPECT_EQ(platform::read_file_bounded(checkpoint_, 1 << 20),
            R"({"version":3,"files":{},"ledger":{"buckets":[],"dirty":[],"seen":[],"dedupe_overflowed":0,"catalog_v2":true}})");
  struct stat st {};
  ASSERT_EQ(::stat(checkpoint_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(UsageScan, GrowsLineByLineAndWaitsForAPartialLine) {
  const fs::path f = home_ / ".claude/projects/p/s.jsonl";
  write(f, claude_line("m1", 10) + "{\"type\":\"user\",\"message\":\"what is usage\"}\n");
  auto c = open();
  auto r1 = scan(c);
  EXPECT_EQ(r1.files_read, 1u);
  EXPECT_EQ(r1.records, 1u);
  EXPECT_EQ(scan(c).files_read, 0u);

  const std::string added = claude_line("m2", 5);
  write(f, added, true);
  auto r3 = scan(c);
  EXPECT_EQ(r3.bytes_read, added.size());
  EXPECT_EQ(r3.records, 1u);
  EXPECT_EQ(c.files.at(f.string()).offset, fs::file_size(f));
  EXPECT_EQ(input_total(c), 15u);

  const std::string partial = claude_line("m3", 7);
  write(f, partial.substr(0, 40), true);
  auto r4 = scan(c);
  EXPECT_EQ(r4.records, 0u);
  EXPECT_EQ(r4.more_pending, false);
  write(f, partial.substr(40), true);
  EXPECT_EQ(scan(c).records, 1u);
  EXPECT_EQ(input_total(c), 22u);

  // After a restart the same lines are not read again.
  auto again = open();
  EXPECT_EQ(scan(again).files_read, 0u);
  EXPECT_EQ(input_total(again), 22u);
}

TEST_F(UsageScan, ReplacedOrCutFileIsReadFromItsStartWithoutCountingTwice) {
  const fs::path f = home_ / ".claude/projects/p/s.jsonl";
  write(f, claude_line("m1", 10) + claude_line("m2", 20));
  auto c = open();
  scan(c);
  ASSERT_EQ(input_total(c), 30u);
  // Other first bytes, same messages repeated and one new: read from 0, new one counted.
  write(f, "{\"type\":\"summary\"}\n" + claude_line("m1", 10) + claude_line("m2", 20) + claude_line("m3", 1));
  auto r = scan(c);
  EXPECT_EQ(r.bytes_read, fs::file_size(f));
  EXPECT_EQ(r.records, 1u);
  EXPECT_EQ(input_total(c), 31u);
  // Cut below the saved offset.
  write(f, claude_line("m4", 100));
  scan(c);
  EXPECT_EQ(input_total(c), 131u);
  EXPECT_EQ(c.files.at(f.string()).offset, fs::file_size(f));
}

TEST_F(UsageScan, OverLongLineIsSkippedAcrossPasses) {
  const fs::path f = home_ / ".claude/projects/p/big.jsonl";
  write(f, std::string(20u << 20, 'x'));
  auto c = open();
  auto r1 = scan(c);
  EXPECT_EQ(r1.bytes_read, 16u << 20);
  EXPECT_TRUE(r1.more_pending);
  EXPECT_TRUE(c.files.at(f.string()).skipping);
  write(f, "tail of the long line\n" + claude_line("after", 4), true);
  auto r2 = scan(c);
  EXPECT_FALSE(c.files.at(f.string()).skipping);
  EXPECT_EQ(r2.records, 1u);
  EXPECT_EQ(c.files.at(f.string()).offset, fs::file_size(f));
  EXPECT_EQ(input_total(c), 4u);
}

TEST_F(UsageScan, PassLimitsTakeTheNewestFirst) {
  for (int i = 0; i < 250; ++i) {
    const fs::path f = home_ / ".claude/projects/p" / ("s" + std::to_string(i) + ".jsonl");
    write(f, claude_line("m" + std::to_string(i), 1));
    set_mtime(f, kNow - 1000 + i);
  }
  auto c = open();
  auto r1 = scan(c);
  EXPECT_EQ(r1.files_read, 200u);
  EXPECT_TRUE(r1.more_pending);
  EXPECT_TRUE(c.files.contains((home_ / ".claude/projects/p/s249.jsonl").string()));
  EXPECT_FALSE(c.files.contains((home_ / ".claude/projects/p/s49.jsonl").string()));
  auto r2 = scan(c);
  EXPECT_EQ(r2.files_read, 50u);
  EXPECT_FALSE(r2.more_pending);
  EXPECT_EQ(input_total(c), 250u);
}

// A collector that does not save while more is pending: the scans that leave more write
// nothing (the saved checkpoint stays as it was), the one that reads the rest saves all.
TEST_F(UsageScan, SaveDeferredWhileMoreIsPendingComesWithTheNextScan) {
  for (int i = 0; i < 3; ++i) write(home_ / ".claude/projects/p" / ("s" + std::to_string(i) + ".jsonl"), claude_line("m" + std::to_string(i), 1));
  CollectorConfig cfg;
  cfg.max_files_per_pass = 1;
  cfg.save_while_pending = false;
  auto c = open(cfg);
  EXPECT_TRUE(scan(c).more_pending);
  EXPECT_TRUE(scan(c).more_pending);
  EXPECT_FALSE(fs::exists(checkpoint_));
  EXPECT_TRUE(c.unsaved);
  EXPECT_FALSE(scan(c).more_pending);
  EXPECT_FALSE(c.unsaved);
  EXPECT_EQ(open().files.size(), 3u);
  EXPECT_EQ(input_total(open()), 3u);

  // Two grown files read one scan apart: the first scan's growth waits for the second.
  write(home_ / ".claude/projects/p/s0.jsonl", claude_line("m9", 5), true);
  write(home_ / ".claude/projects/p/s1.jsonl", claude_line("m8", 5), true);
  auto d = open(cfg);
  EXPECT_TRUE(scan(d).more_pending);
  EXPECT_TRUE(d.unsaved);
  EXPECT_EQ(input_total(open()), 3u);
  d.config.max_files_per_pass = 200;
  EXPECT_FALSE(scan(d).more_pending);
  EXPECT_EQ(input_total(open()), 13u);
  EXPECT_FALSE(d.unsaved);
}

TEST_F(UsageScan, WhichFilesAreTaken) {
  const fs::path p = home_ / ".claude/projects/p";
  write(p / "a.jsonl", claude_line("a", 1));
  write(p / "b.json", claude_line("b", 2));
  write(p / "c.JSONL", claude_line("c", 4));
  write(p / "sub/s1/subagents/d.jsonl", claude_line("d", 8));
  // A link to a folder and a link to a file inside the root are not followed.
  write(root_ / "elsewhere/e.jsonl", claude_line("e", 16));
  fs::create_directory_symlink(root_ / "elsewhere", p / "linked");
  fs::create_symlink(root_ / "elsewhere/e.jsonl", p / "f.jsonl");
  // A FIFO named like a log would block a read.
  ASSERT_EQ(::mkfifo((p / "fifo.jsonl").c_str(), 0600), 0);
  // Deeper than eight folder levels below the root.
  fs::path deep = p;
  for (int i = 0; i < 8; ++i) deep /= "d";
  write(deep / "g.jsonl", claude_line("g", 32));
  auto c = open();
  auto r = scan(c);
  EXPECT_EQ(input_total(c), 1u + 8u);
  EXPECT_EQ(r.file_errors, 0u);
}

TEST_F(UsageScan, OldUnseenFileIsNotOpenedButAKnownOneThatGrewIsRead) {
  const fs::path old_file = home_ / ".claude/projects/p/old.jsonl";
  const fs::path known = home_ / ".claude/projects/p/known.jsonl";
  write(old_file, claude_line("o", 1));
  write(known, claude_line("k", 2));
  set_mtime(old_file, kNow - 36 * 86'400);
  auto c = open();
  scan(c);
  EXPECT_FALSE(c.files.contains(old_file.string()));
  write(known, R"({"type":"assistant","timestamp":"2023-11-14T21:00:00Z","message":{"id":"k2","model":"m","usage":{"input_tokens":4}}})" "\n", true);
  set_mtime(known, kNow - 36 * 86'400);
  scan(c);
  EXPECT_EQ(input_total(c), 6u);
}

TEST_F(UsageScan, BadLinesAndLineEndings) {
  const fs::path f = home_ / ".claude/projects/p/s.jsonl";
  std::string crlf = claude_line("m2", 20);
  crlf.insert(crlf.size() - 1, "\r");
  write(f, claude_line("m1", 10) + "{\"usage\":\"\xff\xfe\"}\n" + crlf);
  auto c = open();
  std::vector<std::string> lines;
  auto r = scan_logs(c, kNow, [](UsageTool) { return std::string("k"); },
                     [&](const LineContext& ctx, std::string_view line, const std::optional<usage::UsageRecord>&) {
                       EXPECT_TRUE(ctx.from_start);
                       lines.emplace_back(line);
                       return false;
                     });
  ASSERT_TRUE(r);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[1].back(), '\r');
  EXPECT_EQ(input_total(c), 30u);
  EXPECT_EQ(c.files.at(f.string()).offset, fs::file_size(f));
  EXPECT_EQ(usage::all_buckets(c.ledger)[0].account_key, "k");
}

TEST_F(UsageScan, ObserverTakesRecordsOutOfTheLedger) {
  write(home_ / ".claude/projects/p/s.jsonl", claude_line("m1", 10) + claude_line("m2", 20));
  auto c = open();
  auto r = scan_logs(c, kNow, nullptr, [](const LineContext&, std::string_view, const std::optional<usage::UsageRecord>& rec) {
    return rec && rec->input_tokens == 10;
  });
  ASSERT_TRUE(r);
  EXPECT_EQ(r->records, 2u);
  EXPECT_EQ(input_total(c), 20u);
}

TEST_F(UsageScan, BadCheckpointsGiveAFreshStart) {
  write(home_ / ".claude/projects/p/s.jsonl", claude_line("m1", 10));
  const std::string texts[] = {
      "not json",
      R"({"version":2,"files":{},"ledger":{"buckets":[],"dirty":[],"seen":[]}})",
      R"({"version":3,"files":{},"ledger":{"buckets":[{"tool":"Codex"}],"dirty":[],"seen":[]}})",
  };
  for (const auto& t : texts) {
    write(checkpoint_, t);
    auto c = open();
    EXPECT_TRUE(c.files.empty());
    EXPECT_EQ(scan(c).records, 1u) << t;
  }
  // An unreadable checkpoint (a folder in its place) gives a fresh start too; the save
  // then fails the pass with the write's error.
  fs::remove(checkpoint_);
  fs::create_directories(checkpoint_ / "x");
  auto c = open();
  EXPECT_TRUE(c.files.empty());
  EXPECT_FALSE(scan_logs(c, kNow, nullptr, nullptr));
  EXPECT_EQ(input_total(c), 10u);
}

TEST_F(UsageScan, VanishedFileIsForgottenAndSaved) {
  const fs::path f = home_ / ".claude/projects/p/s.jsonl";
  write(f, claude_line("m1", 10));
  auto c = open();
  scan(c);
  fs::remove(f);
  scan(c);
  EXPECT_TRUE(c.files.empty());
  EXPECT_EQ(open().files.size(), 0u);
}

TEST_F(UsageScan, RootsFollowTheEnvironment) {
  write(home_ / ".claude/projects/p/home.jsonl", claude_line("h", 1));
  write(home_ / ".codex/sessions/2023/11/14/rollout-home.jsonl",
        R"({"timestamp":"2023-11-14T20:00:00Z","type":"event_msg","payload":{"type":"token_count","info":{"last_token_usage":{"input_tokens":2},"total_token_usage":{"total_tokens":2}}}})" "\n");
  write(root_ / "alt-target/projects/p/alt.jsonl", claude_line("a", 4));
  fs::create_directory_symlink(root_ / "alt-target", root_ / "alt");
  write(root_ / "cx/sessions/r.jsonl",
        R"({"timestamp":"2023-11-14T20:00:00Z","type":"event_msg","payload":{"type":"token_count","info":{"last_token_usage":{"input_tokens":8},"total_token_usage":{"total_tokens":8}}}})" "\n");
  struct Case {
    std::map<std::string, std::string> env;
    std::uint64_t total;
  } cases[] = {
      {{}, 1 + 2},
      {{{"CLAUDE_CONFIG_DIR", (root_ / "alt").string()}}, 4 + 2},
      {{{"CLAUDE_CONFIG_DIR", "relative/alt"}}, 1 + 2},
      {{{"CLAUDE_CONFIG_DIR", ""}}, 1 + 2},
      {{{"CODEX_HOME", (root_ / "cx").string()}}, 1 + 8},
      {{{"CODEX_HOME", "cx"}}, 1 + 2},
  };
  for (const auto& c : cases) {
    env_ = c.env;
    fs::remove(checkpoint_);
    auto col = open();
    scan(col);
    EXPECT_EQ(input_total(col), c.total) << (c.env.empty() ? "" : c.env.begin()->first + "=" + c.env.begin()->second);
  }
}

TEST_F(UsageScan, XdgClaudeRootIsReadAndOneFolderIsWalkedOnce) {
  write(home_ / ".claude/projects/p/a.jsonl", claude_line("a", 1));
  write(home_ / ".config/claude/projects/q/b.jsonl", claude_line("b", 2));
  auto c = open();
  scan(c);
  EXPECT_EQ(input_total(c), 3u);

  // ~/.config/claude is the same folder as ~/.claude: its files appear under one key only.
  fs::remove_all(home_ / ".config/claude");
  fs::create_directory_symlink(home_ / ".claude", home_ / ".config/claude");
  fs::remove(checkpoint_);
  auto d = open();
  scan(d);
  EXPECT_EQ(d.files.size(), 1u);
}

TEST_F(UsageScan, GeminiRootOnlyWhenSetAndSessionFromTheHeader) {
  const fs::path f = home_ / ".gemini/tmp/abc/chats/session-1.jsonl";
  write(f, R"({"projectHash":"abc","sessionId":"gs-1"})" "\n"
           R"({"type":"gemini","id":"g1","timestamp":"2023-11-14T20:00:00Z","model":"gemini-2.5-pro","tokens":{"input":9}})" "\n");
  write(home_ / ".gemini/tmp/abc/chats/session-2.json", R"({"messages":[]})");
  auto c = open();
  scan(c);
  EXPECT_EQ(input_total(c), 0u);
  c.gemini_root = gemini_root(home_);
  std::optional<std::string> session;
  auto r = scan_logs(c, kNow, nullptr, [&](const LineContext& ctx, std::string_view, const std::optional<usage::UsageRecord>& rec) {
    if (rec) session = ctx.session;
    return false;
  });
  ASSERT_TRUE(r);
  EXPECT_EQ(input_total(c), 9u);
  EXPECT_EQ(session, "gs-1");
  EXPECT_EQ(c.files.at(f.string()).gemini_session, "gs-1");
}

// A first scan read on several threads gives what the same scan read file by file gives:
// the reports of every pass, the ledger, the files' states and the saved checkpoint, byte
// for byte; also with records repeated across resumed and forked sessions, Codex state
// carried through a file, lines longer than a read step or than a file's share of a pass,
// a last line still being written and lines with invalid UTF-8.
TEST_F(UsageScan, ParallelReadGivesTheSerialScan) {
  const std::string p = ".claude/projects/p/";
  std::string a;
  for (int i = 1; i <= 30; ++i) a += claude_line("m" + std::to_string(i), static_cast<std::uint64_t>(i));
  a += "{\"type\":\"user\",\"message\":{\"content\":\"no usage here\"}}\n";
  std::string crlf = claude_line("crlf", 1000);
  crlf.insert(crlf.size() - 1, "\r");
  a += crlf;
  std::string bad = claude_line("bad-utf8", 5000);
  bad.insert(bad.find("claude-x"), "\xff");
  a += bad;
  write(home_ / (p + "a.jsonl"), a + claude_line("partial", 7).substr(0, 40));
  std::string b = a;  // resumed: the earlier turns again, then new ones
  for (int i = 31; i <= 40; ++i) b += claude_line("m" + std::to_string(i), static_cast<std::uint64_t>(i));
  write(home_ / (p + "b.jsonl"), b);
  const std::string filler(600u << 10, 'y');  // longer than a read step
  write(home_ / (p + "c.jsonl"), R"({"type":"assistant","requestId":"r","timestamp":"2023-11-14T20:00:00Z","message":{"id":"big","model":"claude-x","content":")" +
                                     filler + R"(","usage":{"input_tokens":100000}}})" "\n" + claude_line("after-big", 200000));
  write(home_ / (p + "long.jsonl"), std::string(3u << 20, 'z') + "\n" + claude_line("after-long", 400000));
  for (int f = 0; f < 24; ++f) {
    std::string text;
    for (int i = 0; i < 200; ++i)
      text += claude_line("s" + std::to_string(f % 8) + "-" + std::to_string(i), 1, "q" + std::to_string(f % 8));
    write(home_ / (p + "small" + std::to_string(f) + ".jsonl"), text);
  }
  const auto codex_tokens = [](int from, int to) {
    std::string t;
    for (int i = from; i <= to; ++i)
      t += R"({"timestamp":"2023-11-14T20:00:00Z","type":"event_msg","payload":{"type":"token_count","info":{"last_token_usage":{"input_tokens":)" +
           std::to_string(10 * i) + R"(},"total_token_usage":{"total_tokens":)" + std::to_string(i) + "}}}}\n";
    return t;
  };
  const auto codex_file = [&](const std::string& session, int from, int to) {
    return R"({"timestamp":"2023-11-14T20:00:00Z","type":"session_meta","payload":{"id":")" + session +
           R"(","originator":"codex_cli_rs"}})" "\n"
           R"({"timestamp":"2023-11-14T20:00:00Z","type":"turn_context","payload":{"model":"gpt-5"}})" "\n" +
           codex_tokens(from, to);
  };
  write(home_ / ".codex/sessions/2023/11/14/rollout-1.jsonl", codex_file("cs-1", 1, 50));
  write(home_ / ".codex/sessions/2023/11/14/rollout-2.jsonl", codex_file("cs-1", 40, 60));  // forked
  write(home_ / ".codex/sessions/2023/11/14/rollout-3.jsonl", codex_file("cs-2", 1, 5));
  std::int64_t n = 0;
  for (const auto& e : fs::recursive_directory_iterator(home_))
    if (e.is_regular_file()) set_mtime(e.path(), kNow - 1000 + n++ / 3);  // some share a time: the key decides

  CollectorConfig cfg;
  cfg.max_files_per_pass = 7;
  cfg.max_bytes_per_pass = 2u << 20;
  cfg.max_bytes_per_file = 1u << 20;
  cfg.parallel_from_bytes = 0;
  struct Run {
    UsageCollector c;
    fs::path checkpoint;
    std::vector<std::string> reports;
  };
  const auto run = [&](std::size_t threads, const fs::path& checkpoint) {
    CollectorConfig k = cfg;
    k.max_read_threads = threads;
    Run r{open_ledger(home_, checkpoint, k, env()), checkpoint, {}};
    for (int i = 0; i < 100; ++i) {
      const auto rep = scan(r.c);
      r.reports.push_back(report_json(rep));
      if (!rep.more_pending) break;
    }
    return r;
  };
  const auto same = [&](Run& serial, Run& parallel) {
    EXPECT_EQ(serial.reports, parallel.reports);
    EXPECT_EQ(usage::all_buckets(serial.c.ledger), usage::all_buckets(parallel.c.ledger));
    EXPECT_EQ(serial.c.files, parallel.c.files);
    EXPECT_EQ(platform::read_file_bounded(serial.checkpoint, 1u << 24, platform::Follow::no_links).value_or("serial"),
              platform::read_file_bounded(parallel.checkpoint, 1u << 24, platform::Follow::no_links).value_or("parallel"));
  };
  Run serial = run(1, root_ / "state/serial.json");
  Run parallel = run(4, root_ / "state/parallel.json");
  ASSERT_GT(serial.reports.size(), 3u);  // several passes, each cut by a limit
  same(serial, parallel);
  // The unique records: m1..m40, crlf, big, after-big, after-long, 8 x 200 small ones; and
  // the Codex ones, once per total.
  std::uint64_t claude = 0, codex = 0;
  for (const auto& bk : usage::all_buckets(serial.c.ledger)) (bk.tool == UsageTool::claude_code ? claude : codex) += bk.input_tokens;
  EXPECT_EQ(claude, 820u + 1000 + 100000 + 200000 + 400000 + 1600);
  EXPECT_EQ(codex, 10u * (60 * 61 / 2) + 10 * 15);

  // What comes next (the partial line completed, a session grown) is read the same way.
  write(home_ / (p + "a.jsonl"), claude_line("partial", 7).substr(40), true);
  write(home_ / ".codex/sessions/2023/11/14/rollout-3.jsonl", codex_tokens(6, 9), true);
  for (Run* r : {&serial, &parallel}) {
    r->reports.clear();
    for (int i = 0; i < 100; ++i) {
      const auto rep = scan(r->c);
      r->reports.push_back(report_json(rep));
      if (!rep.more_pending) break;
    }
  }
  same(serial, parallel);
}

}  // namespace
}  // namespace usage_collector
