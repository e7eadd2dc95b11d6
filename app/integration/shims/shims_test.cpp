#include "app/integration/shims/shims.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace shims {
namespace {

namespace fs = std::filesystem;

// Lets the manager run `cycles` cycles, then stops it.
class CountingSleeper final : public base::Sleeper {
 public:
  explicit CountingSleeper(int cycles) : left_(cycles) {}
  bool sleep_ms(std::int64_t ms, base::StopSignal*) override {
    slept.push_back(ms);
    return --left_ > 0;
  }
  std::vector<std::int64_t> slept;

 private:
  int left_;
};

std::string read_all(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A fixture folder with a fake `cli/morvenet` script that appends its argument and
// environment to calls.txt and prints `body`.
class Tool {
 public:
  explicit Tool(const std::string& body) {
    char tmpl[] = "/tmp/shims-test-XXXXXX";
    root = mkdtemp(tmpl);
    fs::create_directories(root / "cli");
    fs::create_directories(root / "data");
    fs::create_directories(root / "home");
    script = root / "cli" / "morvenet";
    std::ofstream(script) << "#!/bin/sh\n"
                          << "echo \"$1 $(env | sort | tr '\\n' ' ')\" >> '" << (root / "calls.txt").string() << "'\n"
                          << body << "\n";
    ::chmod(script.c_str(), 0755);
  }
  ~Tool() { fs::remove_all(root); }
  Deps deps() const {
    Deps d;
    d.find_cli = [s = script] { return std::optional<fs::path>(s); };
    d.user_folder = [r = root] {
      return std::optional<UserFolders>(UserFolders{{"XDG_DATA_HOME", (r / "data").string()}, {"HOME", (r / "home").string()}});
    };
    d.info = [this](std::string_view line) { lines.emplace_back(line); };
    return d;
  }
  std::vector<std::string> calls() const {
    std::vector<std::string> out;
    std::istringstream in(read_all(root / "calls.txt"));
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
  }
  fs::path root;
  fs::path script;
  mutable std::vector<std::string> lines;
};

void set_situation(Deps& d, bool enrolled, bool policy, bool ingest, bool not_found) {
  d.is_enrolled = [=] { return enrolled; };
  d.policy_applied = [=] { return policy; };
  d.ingest_enabled = [=] { return ingest; };
  d.session_not_found = [=] { return not_found; };
}

TEST(ShimsDecision, Table) {
  struct Case {
    Situation s;
    std::optional<Action> want;
  };
  const Case cases[] = {
      {{true, false, true, true, false}, std::nullopt},       // enrolled, no policy yet
      {{true, true, true, true, false}, Action::install},     // policy applied, ingest on
      {{true, true, false, true, false}, Action::uninstall},  // ingest off
      {{false, false, false, true, false}, Action::uninstall},  // signed out
      {{false, false, false, false, true}, Action::uninstall},  // never enrolled, no stored session
      {{false, false, false, false, false}, std::nullopt},      // stored session unreadable, never enrolled
  };
  for (const auto& c : cases) {
    EXPECT_EQ(desired_action(c.s), c.want) << c.s.enrolled << c.s.policy_applied << c.s.ingest_on << c.s.was_enrolled
                                           << c.s.session_not_found;
  }
}

TEST(ShimsAnswer, LinesAndNames) {
  EXPECT_FALSE(answer_of("no json\n").has_value());
  EXPECT_FALSE(answer_of("{not json\n{\"ok\":true}").has_value());  // the first "{" line decides
  auto a = answer_of("warming up\n   {\"ok\":true,\"changed\":true,\"agents\":[\"claude\",\"Codex\",\"x_y\",\"gemini\"]}\nlater\n");
  ASSERT_TRUE(a.has_value());
  const RunOutcome o = run_outcome(a, {});
  EXPECT_EQ(o.kind, RunOutcome::Kind::done);
  EXPECT_TRUE(o.changed);
  EXPECT_EQ(o.agents, (std::vector<std::string>{"claude", "gemini"}));
  EXPECT_EQ(run_outcome(answer_of("{\"changed\":true}"), {}).kind, RunOutcome::Kind::no_answer);
  EXPECT_EQ(run_outcome(answer_of("{\"ok\":\"yes\"}"), {}).kind, RunOutcome::Kind::no_answer);
  EXPECT_EQ(run_outcome(answer_of("{\"ok\":false}"), {}).reason, "no reason given");
  EXPECT_TRUE(is_agent_name(std::string(32, 'a')));
  EXPECT_FALSE(is_agent_name(std::string(33, 'a')));
  EXPECT_FALSE(is_agent_name(""));
}

TEST(ShimsStatus, Answers) {
  struct Case {
    std::string answer;
    TerminalAgentsStatus want;
  };
  using S = TerminalAgentsState;
  const Case cases[] = {
      {R"({"installed":true,"agents":[{"agent":"claude","shim":true},{"agent":"codex","shim":false},{"agent":"claude","shim":true},{"agent":"Bad","shim":true}],"system_path_agents":[{"agent":"gemini","path":"/usr/bin"},"codex",{"agent":"gemini","path":"/bin"}]})",
       {S::installed, {"claude"}, {"gemini", "codex"}}},
      {R"({"installed":false,"agents":[],"system_path_agents":[]})", {S::not_installed, {}, {}}},
      {R"({"agents":[{"agent":"claude","shim":true}]})", {S::unavailable, {}, {}}},  // no "installed"
      {R"({"ok":false,"error":"x","installed":true})", {S::unavailable, {}, {}}},
      {R"({"ok":"maybe","installed":true})", {S::installed, {}, {}}},  // a non-boolean "ok" is accepted
  };
  for (const auto& c : cases) EXPECT_EQ(status_of(answer_of(c.answer)), c.want) << c.answer;
}

TEST(ShimsManager, NeverEnrolledUninstallsOnceWithExactEnvironment) {
  Tool t(R"(echo '{"ok":true,"changed":false,"agents":[]}')");
  Deps d = t.deps();
  set_situation(d, false, false, false, true);
  base::FakeClock clock;
  base::StopSignal stop;
  CountingSleeper sleeper(4);
  run_manager(d, clock, sleeper, stop);
  const auto calls = t.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0], "uninstall-shims HOME=" + (t.root / "home").string() + " LC_ALL=C PWD=" + fs::current_path().string() +
                          " XDG_DATA_HOME=" + (t.root / "data").string() + " ");
  EXPECT_EQ(t.lines, (std::vector<std::string>{"shims: uninstall-shims ok (changed: false, agents: none)"}));
  EXPECT_EQ(sleeper.slept, (std::vector<std::int64_t>{10'000, 10'000, 10'000, 10'000}));
}

TEST(ShimsManager, EnrolledWithIngestInstallsOnceThenNothing) {
  Tool t(R"(echo '{"ok":true,"changed":true,"agents":["claude","codex"]}')");
  Deps d = t.deps();
  set_situation(d, true, true, true, false);
  base::FakeClock clock;
  base::StopSignal stop;
  CountingSleeper sleeper(3);
  run_manager(d, clock, sleeper, stop);
  ASSERT_EQ(t.calls().size(), 1u);
  EXPECT_EQ(t.calls()[0].substr(0, 14), "install-shims ");
  EXPECT_EQ(t.lines, (std::vector<std::string>{"shims: install-shims ok (changed: true, agents: claude, codex)"}));
}

TEST(ShimsManager, RefusalMasksTheUserFoldersAndIsNotRetried) {
  Tool t("");
  const std::string data = (t.root / "data").string();
  const std::string home = (t.root / "home").string();
  // The data folder lies below the home folder here, so the longer one must go first.
  fs::create_directories(t.root / "home" / "share");
  Deps d = t.deps();
  d.user_folder = [&] { return std::optional<UserFolders>(UserFolders{{"XDG_DATA_HOME", home + "/share/"}, {"HOME", home}}); };
  const std::string reason = "cannot write " + home + "/share/morvenet/bin/claude and " + home + "/.bashrc " + std::string(400, 'x');
  std::ofstream(t.root / "answer.json") << base::dump_compact(base::Json{{"ok", false}, {"error", reason}}) << "\n";
  std::ofstream(t.script, std::ios::app) << "cat '" << (t.root / "answer.json").string() << "'\n";
  set_situation(d, true, true, false, false);
  base::FakeClock clock;
  base::StopSignal stop;
  CountingSleeper sleeper(3);
  run_manager(d, clock, sleeper, stop);
  EXPECT_EQ(t.calls().size(), 1u);
  ASSERT_EQ(t.lines.size(), 1u);
  const std::string want = ("cannot write ~/morvenet/bin/claude and ~/.bashrc " + std::string(400, 'x')).substr(0, 300);
  EXPECT_EQ(t.lines[0], "shims: uninstall-shims refused: " + want);
}

TEST(ShimsManager, MissingToolIsLoggedOnceAndNeverRun) {
  Tool t("");
  Deps d = t.deps();
  d.find_cli = [] { return std::optional<fs::path>(); };
  set_situation(d, false, false, false, true);
  base::FakeClock clock;
  base::StopSignal stop;
  CountingSleeper sleeper(3);
  run_manager(d, clock, sleeper, stop);
  EXPECT_TRUE(t.calls().empty());
  EXPECT_EQ(t.lines, (std::vector<std::string>{"shims: terminal shims not managed (no morvenet next to the app)"}));
  d = t.deps();
  d.user_folder = [] { return std::optional<UserFolders>(); };
  set_situation(d, false, false, false, true);
  t.lines.clear();
  CountingSleeper again(2);
  run_manager(d, clock, again, stop);
  EXPECT_EQ(t.lines, (std::vector<std::string>{"shims: terminal shims not managed (no user folder)"}));
}

TEST(ShimsManager, HangingToolIsKilledAndNotRetried) {
  // The child leaves a grandchild in its group; both go at the deadline.
  Tool t("sleep 60 & sleep 60");
  Deps d = t.deps();
  set_situation(d, false, false, false, true);
  base::FakeClock clock;
  base::StopSignal stop;
  CountingSleeper sleeper(2);
  run_manager(d, clock, sleeper, stop);
  EXPECT_EQ(t.calls().size(), 1u);
  EXPECT_EQ(t.lines,
            (std::vector<std::string>{"shims: uninstall-shims gave no answer (not started, over 10 s or no JSON line)"}));
}

TEST(ShimsStatus, CachedForAMinute) {
  Tool t(R"(echo '{"installed":true,"agents":[{"agent":"claude","shim":true}],"system_path_agents":[]}')");
  Deps d = t.deps();
  base::FakeClock clock;
  StatusCache cache;
  const TerminalAgentsStatus want{TerminalAgentsState::installed, {"claude"}, {}};
  EXPECT_EQ(cache.status(d, clock), want);
  clock.advance_ms(59'999);
  EXPECT_EQ(cache.status(d, clock), want);
  EXPECT_EQ(t.calls().size(), 1u);
  clock.advance_ms(1);
  EXPECT_EQ(cache.status(d, clock), want);
  EXPECT_EQ(t.calls().size(), 2u);
  EXPECT_EQ(t.calls()[0].substr(0, 13), "shims-status ");
  // No tool: unavailable, cached too.
  StatusCache empty;
  d.find_cli = [] { return std::optional<fs::path>(); };
  EXPECT_EQ(empty.status(d, clock).state, TerminalAgentsState::unavailable);
}

}  // namespace
}  // namespace shims

namespace shims {
namespace {

// The real command-line tool of this build tree, in a fixture home.
TEST(ShimsWithMorvenet, InstallStatusUninstall) {
  const fs::path tool = fs::path(TARVIK_TEST_BINARY_DIR) / "cli" / "morvenet";
  ASSERT_TRUE(fs::is_regular_file(tool));
  Tool t("");
  Deps d = t.deps();
  d.find_cli = [&] { return std::optional<fs::path>(tool); };
  set_situation(d, true, true, true, false);
  base::FakeClock clock;
  base::StopSignal stop;
  CountingSleeper sleeper(2);
  run_manager(d, clock, sleeper, stop);
  ASSERT_EQ(t.lines.size(), 1u);
  EXPECT_TRUE(t.lines[0].starts_with("shims: install-shims ok (changed: true, agents: ")) << t.lines[0];
  StatusCache cache;
  const TerminalAgentsStatus installed = cache.status(d, clock);
  EXPECT_EQ(installed.state, TerminalAgentsState::installed);
  EXPECT_FALSE(installed.agents.empty());
  for (const auto& a : installed.agents) EXPECT_TRUE(fs::exists(t.root / "data/Morvenet/bin" / a)) << a;

  set_situation(d, true, true, false, false);  // ingest switched off
  t.lines.clear();
  CountingSleeper again(2);
  run_manager(d, clock, again, stop);
  ASSERT_EQ(t.lines.size(), 1u);
  EXPECT_TRUE(t.lines[0].starts_with("shims: uninstall-shims ok (changed: true")) << t.lines[0];
  clock.advance_ms(kStatusCacheMs);
  EXPECT_EQ(cache.status(d, clock).state, TerminalAgentsState::not_installed);
}

}  // namespace
}  // namespace shims
