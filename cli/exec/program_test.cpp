// The built morvenet, run as a user runs it: fake agents are shell scripts on PATH, a shim
// is a copy of the program named like the agent.
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/exec/exec_testing.h"

namespace {

namespace fs = std::filesystem;
using exec_testing::env_value;
using exec_testing::read_text;
using exec_testing::Ran;
using exec_testing::RunOptions;
using exec_testing::TempDir;
using exec_testing::write_script;

const std::string kExecUsage = "morvenet: usage: morvenet exec <agent> [args\u2026]\n";
const std::string kUtf8Line = "morvenet: an argument is not valid UTF-8 - nothing started\n";

// A fake agent: writes its arguments and environment beside itself, then exits 3. It
// needs no PATH.
const std::string kFakeAgent =
    "printf '%s\\n' \"$@\" > \"$0.args\"\n/usr/bin/env > \"$0.env\"\nexit 3\n";

class Program : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = tmp_.sub("home");
    t_ = tmp_.sub("T");
    s_ = tmp_.sub("S");
  }

  std::vector<std::string> env_with_path(const std::string& path, std::vector<std::string> more = {}) {
    std::vector<std::string> env{"HOME=" + home_.string(), "PATH=" + path, "TARVIK_CLI_NO_RDL=1"};
    env.insert(env.end(), more.begin(), more.end());
    return env;
  }

  Ran morvenet(const std::vector<std::string>& args, const std::vector<std::string>& env) {
    return exec_testing::run_program(exec_testing::morvenet_program(), args, RunOptions{env, false, {}});
  }

  // A copy of the program named `name` in `dir`.
  fs::path shim(const fs::path& dir, const std::string& name) {
    const fs::path p = dir / name;
    fs::copy_file(exec_testing::morvenet_program(), p, fs::copy_options::overwrite_existing);
    fs::permissions(p, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    return p;
  }

  TempDir tmp_;
  fs::path home_, t_, s_;
};

TEST_F(Program, SubcommandTable) {
  struct Case {
    std::vector<std::string> args;
    std::string out, err;
    int code;
  };
  const std::string shim_usage = "morvenet: usage: morvenet install-shims | uninstall-shims | shims-status\n";
  const std::string path_usage = "morvenet: usage: morvenet install-path | uninstall-path\n";
  const std::vector<Case> cases = {
      {{}, "", kExecUsage, 2},
      {{"-help"}, "", kExecUsage, 2},
      {{"Exec"}, "", kExecUsage, 2},
      {{"exec"}, "", kExecUsage, 2},
      {{"version", "x"}, "morvenet-cli 0.1.129\n", "", 0},
      {{"--version"}, "morvenet-cli 0.1.129\n", "", 0},
      {{"shims-status", "x"}, "", shim_usage, 2},
      {{"install-shims", "a", "b"}, "", shim_usage, 2},
      {{"install-path", "x"}, "", path_usage, 2},
      {{"uninstall-path", "--help"}, "", path_usage, 2},
      {{"\xff"}, "", kUtf8Line, 2},
      {{"exec", "claude", "ok", "\xed\xa0\x80"}, "", kUtf8Line, 2},
      {{"exec", "Claude"},
       "",
       "morvenet: no adapter for 'Claude' in the cli-agent-adapters contract (have: claude, gemini, codex, "
       "cursor-agent)\n",
       2},
      {{"capture", "demo", "x"}, "", "morvenet: usage: morvenet capture <agent> [--out <dir>] -- <command> [args\u2026]\n", 2},
      {{"shims-status"},
       "{\"installed\":false,\"dir\":\"" + home_.string() +
           "/.local/share/Morvenet/bin\",\"agents\":[{\"agent\":\"claude\",\"shim\":false},{\"agent\":\"cursor-"
           "agent\",\"shim\":false}],\"rc_files\":[{\"path\":\"HKCU\\\\Environment\\\\Path\",\"block\":false}],"
           "\"system_path_agents\":[]}\n",
       "",
       0},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (const auto& a : c.args) shown += "[" + a + "]";
    Ran r = morvenet(c.args, env_with_path(t_.string()));
    EXPECT_EQ(r.exit_code(), c.code) << shown;
    EXPECT_EQ(r.out, c.out) << shown;
    EXPECT_EQ(r.err, c.err) << shown;
  }
}

// Whether `text` holds `word` on its own: after the start or a space, before a space or
// the end of a line.
bool names_word(const std::string& text, const std::string& word) {
  for (std::size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
    const bool starts = at == 0 || text[at - 1] == ' ' || text[at - 1] == '\n';
    const std::size_t after = at + word.size();
    const bool ends = after == text.size() || text[after] == ' ' || text[after] == '\n';
    if (starts && ends) return true;
  }
  return false;
}

TEST_F(Program, HelpNamesEveryCommandOnStandardOutput) {
  const std::vector<std::vector<std::string>> asks = {{"help"}, {"--help", "exec"}, {"-h"}};
  const std::vector<std::string> commands = {"exec",         "capture",        "install-shims", "uninstall-shims",
                                             "shims-status", "install-path",   "uninstall-path", "version"};
  std::string first;
  for (const auto& args : asks) {
    std::string shown;
    for (const auto& a : args) shown += "[" + a + "]";
    Ran r = morvenet(args, env_with_path(t_.string()));
    EXPECT_EQ(r.exit_code(), 0) << shown;
    EXPECT_EQ(r.err, "") << shown;
    EXPECT_TRUE(r.out.starts_with("usage: morvenet ")) << shown << r.out;
    for (const auto& command : commands) EXPECT_TRUE(names_word(r.out, command)) << shown << " lacks " << command;
    // Every way of asking gets the same text.
    if (first.empty()) first = r.out;
    EXPECT_EQ(r.out, first) << shown;
  }
}

TEST_F(Program, ExecPassesEveryArgumentAndTheAgentsCode) {
  const fs::path agent = write_script(t_ / "claude", kFakeAgent);
  Ran r = morvenet({"exec", "claude", "--version", "--", "-h", "--help"}, env_with_path(t_.string()));
  EXPECT_EQ(r.exit_code(), 3) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(read_text(agent.string() + ".args"), "--version\n--\n-h\n--help\n");
  // One line about the proxy, whichever it is.
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  EXPECT_TRUE(r.err.rfind("morvenet: observing claude ", 0) == 0 || r.err.rfind("morvenet: cannot observe claude (", 0) == 0)
      << r.err;
  const std::string env = read_text(agent.string() + ".env");
  // exec mode filters nothing and marks nothing.
  EXPECT_EQ(env_value(env, "PATH"), t_.string());
  EXPECT_EQ(env_value(env, "MORVENET_SHIM_ACTIVE"), std::nullopt);
}

TEST_F(Program, ExecRunsAnNpmGlobalInstallThroughItsShebang) {
  if (!fs::exists("/usr/bin/node")) GTEST_SKIP() << "node is not installed";
  // <prefix>/bin/claude links to the package's script, as `npm install -g` leaves it.
  const fs::path script = tmp_.path() / "prefix/lib/node_modules/@anthropic-ai/claude-code/cli.js";
  fs::create_directories(script.parent_path());
  std::ofstream(script) << "#!/usr/bin/env node\n"
                           "require('fs').writeFileSync(__filename + '.out', JSON.stringify(process.argv.slice(2)));\n"
                           "process.exit(3);\n";
  fs::permissions(script, fs::perms::owner_all);
  fs::create_directories(tmp_.path() / "prefix/bin");
  fs::create_symlink("../lib/node_modules/@anthropic-ai/claude-code/cli.js", tmp_.path() / "prefix/bin/claude");
  Ran r = morvenet({"exec", "claude", "a b", "$(touch x)", "'\"", "*"},
                   env_with_path((tmp_.path() / "prefix/bin").string() + ":/usr/bin:/bin"));
  EXPECT_EQ(r.exit_code(), 3) << r.err;
  EXPECT_EQ(read_text(script.string() + ".out"), "[\"a b\",\"$(touch x)\",\"'\\\"\",\"*\"]");
}

TEST_F(Program, ExecOfAnAgentFoundNowhere) {
  // A claude in the current folder is not found through an empty PATH entry either.
  write_script(home_ / "claude", kFakeAgent);
  Ran r = exec_testing::run_program("/bin/sh", {"-c", "cd \"$0\" && exec \"$1\" exec claude", home_.string(),
                                               exec_testing::morvenet_program()},
                                    RunOptions{env_with_path(":" + t_.string() + ":"), false, {}});
  EXPECT_EQ(r.exit_code(), 127);
  EXPECT_NE(r.err.find("morvenet: failed to exec 'claude': no such file or directory"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(home_ / "claude.args"));
}

TEST_F(Program, AShimRunsTheAgentBehindItsFolder) {
  const fs::path agent = write_script(t_ / "claude", kFakeAgent);
  const fs::path claude_shim = shim(s_, "claude");
  Ran r = exec_testing::run_program(claude_shim.string(), {"-p", "hello world"},
                                    RunOptions{env_with_path(s_.string() + ":" + t_.string()), false, {}});
  EXPECT_EQ(r.exit_code(), 3) << r.err;
  EXPECT_EQ(read_text(agent.string() + ".args"), "-p\nhello world\n");
  const std::string env = read_text(agent.string() + ".env");
  EXPECT_EQ(env_value(env, "PATH"), t_.string());
  EXPECT_EQ(env_value(env, "MORVENET_SHIM_ACTIVE"), "1");
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
}

TEST_F(Program, AShimNeverFindsItself) {
  const fs::path claude_shim = shim(s_, "claude");
  fs::create_directory_symlink(s_, tmp_.path() / "L");
  const std::string l = (tmp_.path() / "L").string();
  struct Case {
    std::string path;
    std::string err;
  };
  const std::vector<Case> cases = {
      {s_.string(), "morvenet: 'claude' not found in PATH behind " + s_.string() + "\n"},
      {s_.string() + "/:" + s_.string(), "morvenet: 'claude' not found in PATH behind " + s_.string() + "\n"},
      // The shims folder reached through a link under another name is refused by identity.
      {l, "morvenet: 'claude' not found in PATH behind " + s_.string() + "\n"},
  };
  for (const auto& c : cases) {
    Ran r = exec_testing::run_program(claude_shim.string(), {}, RunOptions{env_with_path(c.path), false, {}});
    EXPECT_EQ(r.exit_code(), 127) << c.path;
    EXPECT_EQ(r.err, c.err) << c.path;
  }
  // With the real agent behind the link, the link's own copy is skipped and the agent runs.
  const fs::path agent = write_script(t_ / "claude", kFakeAgent);
  Ran r = exec_testing::run_program(claude_shim.string(), {}, RunOptions{env_with_path(l + ":" + t_.string()), false, {}});
  EXPECT_EQ(r.exit_code(), 3) << r.err;
  EXPECT_EQ(env_value(read_text(agent.string() + ".env"), "PATH"), l + ":" + t_.string());
}

TEST_F(Program, ShimModeByNameAndTheActiveMarker) {
  const fs::path agent = write_script(t_ / "claude", kFakeAgent);
  const std::string path = s_.string() + ":" + t_.string();
  struct Case {
    const char* what;
    std::string name;
    std::vector<std::string> args;
    std::vector<std::string> more_env;
    int code;
    std::string err;  // "*" : one line about the proxy
  };
  const std::vector<Case> cases = {
      {"already inside a shim's agent: runs directly", "claude", {}, {"MORVENET_SHIM_ACTIVE=0"}, 3, ""},
      {"an empty marker counts as absent", "claude", {}, {"MORVENET_SHIM_ACTIVE="}, 3, "*"},
      {"upper-case copy", "CLAUDE", {}, {}, 3, "*"},
      {"a .exe copy", "Claude.exe", {}, {}, 3, "*"},
      {"not UTF-8, before shim detection", "claude", {"\xff"}, {}, 2, kUtf8Line},
      {"a .cmd copy is the tool itself", "claude.cmd", {}, {}, 2, kExecUsage},
      {"gemini is no shim agent", "gemini", {}, {}, 2, kExecUsage},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(agent.string() + ".args");
    const fs::path copy = shim(s_, c.name);
    Ran r = exec_testing::run_program(copy.string(), c.args, RunOptions{env_with_path(path, c.more_env), false, {}});
    fs::remove(copy);
    EXPECT_EQ(r.exit_code(), c.code) << r.err;
    if (c.err == "*") {
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
      EXPECT_NE(r.err.find(" claude "), std::string::npos) << r.err;
    } else {
      EXPECT_EQ(r.err, c.err);
    }
    EXPECT_EQ(fs::exists(agent.string() + ".args"), c.code == 3);
  }
}

TEST_F(Program, CtrlCGoesToTheAgentAndTheToolEndsWithItsCode) {
  const fs::path ready = tmp_.path() / "ready";
  // Bounded, so that a fault ends the test instead of hanging it.
  write_script(t_ / "claude", "trap 'exit 5' INT\n: > '" + ready.string() +
                                  "'\ni=0\nwhile [ $i -lt 1200 ]; do /bin/sleep 0.05; i=$((i+1)); done\nexit 9\n");
  RunOptions options{env_with_path(t_.string()), /*own_group=*/true, [&](pid_t pid) {
                       ASSERT_TRUE(exec_testing::wait_for_file(ready));
                       ::kill(-pid, SIGINT);
                     }};
  Ran r = exec_testing::run_program(exec_testing::morvenet_program(), {"exec", "claude"}, options);
  EXPECT_TRUE(WIFEXITED(r.status)) << "the tool itself was ended by a signal: " << r.status;
  EXPECT_EQ(r.exit_code(), 5) << r.err;
}

// A fake agent that lists the descriptors it was started with (`ls` gets the lowest free
// one, 3, for the folder it lists), catches `trapped` (when not empty) to end with 7, and
// writes the tool's pid (its parent's) to "<script>.ready" once it waits. Bounded, so
// that a fault ends the test instead of hanging it.
std::string signal_agent(const std::string& trapped) {
  std::string body = "/bin/ls -1 /proc/self/fd > \"$0.fds\"\n";
  if (!trapped.empty()) body += "trap 'echo " + trapped + " >> \"$0.sig\"; exit 7' " + trapped + "\n";
  body += "echo $PPID > \"$0.tmp\" && /bin/mv \"$0.tmp\" \"$0.ready\"\n"
          "i=0\nwhile [ $i -lt 1200 ]; do /bin/sleep 0.05; i=$((i+1)); done\nexit 9\n";
  return body;
}

TEST_F(Program, SignalsToTheToolAlonePassToTheAgentWhichGetsNoOtherDescriptor) {
  struct Case {
    const char* what;
    bool through_shim;
    int signal;
    std::string trapped;  // the agent's trap; empty: the signal's default action
    int code;
  };
  const std::vector<Case> cases = {
      {"TERM, caught", false, SIGTERM, "TERM", 7},
      {"HUP, caught", false, SIGHUP, "HUP", 7},
      {"QUIT, caught", false, SIGQUIT, "QUIT", 7},
      {"TERM, not caught", false, SIGTERM, "", 143},
      {"TERM to a shim", true, SIGTERM, "TERM", 7},
      {"INT, caught", false, SIGINT, "INT", 7},
      {"INT to a shim", true, SIGINT, "INT", 7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path agent = write_script(t_ / "claude", signal_agent(c.trapped));
    for (const char* ext : {".ready", ".sig", ".fds"}) fs::remove(agent.string() + ext);
    const std::string program = c.through_shim ? shim(s_, "claude").string() : exec_testing::morvenet_program();
    const std::vector<std::string> args = c.through_shim ? std::vector<std::string>{} : std::vector<std::string>{"exec", "claude"};
    pid_t tool = -1;
    RunOptions options{env_with_path(s_.string() + ":" + t_.string()), false, [&](pid_t pid) {
                         tool = pid;
                         ASSERT_TRUE(exec_testing::wait_for_file(agent.string() + ".ready"));
                         // Its parent is the tool itself: nothing stands between them.
                         EXPECT_EQ(read_text(agent.string() + ".ready"), std::to_string(pid) + "\n");
                         ::kill(pid, c.signal);  // the tool alone, not its group
                       }};
    Ran r = exec_testing::run_program(program, args, options);
    EXPECT_TRUE(WIFEXITED(r.status)) << "the tool itself was ended by a signal: " << r.status;
    EXPECT_EQ(r.exit_code(), c.code) << r.err;
    EXPECT_EQ(read_text(agent.string() + ".sig"), c.trapped.empty() ? "" : c.trapped + "\n");
    EXPECT_EQ(read_text(agent.string() + ".fds"), "0\n1\n2\n3\n");
    fs::remove(s_ / "claude");
  }
}

TEST_F(Program, TheAgentEndsWithAToolEndedBySigkill) {
  const fs::path agent = write_script(t_ / "claude", "echo $$ > \"$0.tmp\" && /bin/mv \"$0.tmp\" \"$0.pid\"\n"
                                                     "i=0\nwhile [ $i -lt 1200 ]; do /bin/sleep 0.05; i=$((i+1)); done\nexit 9\n");
  int agent_fd = -1;
  RunOptions options{env_with_path(t_.string()), false, [&](pid_t pid) {
                       ASSERT_TRUE(exec_testing::wait_for_file(agent.string() + ".pid"));
                       const pid_t child = std::stoi(read_text(agent.string() + ".pid"));
                       agent_fd = static_cast<int>(::syscall(SYS_pidfd_open, child, 0));
                       ::kill(pid, SIGKILL);
                     }};
  Ran r = exec_testing::run_program(exec_testing::morvenet_program(), {"exec", "claude"}, options);
  EXPECT_TRUE(WIFSIGNALED(r.status) && WTERMSIG(r.status) == SIGKILL) << r.status;
  ASSERT_GE(agent_fd, 0) << "the agent was gone before the tool was killed";
  // The pidfd turns readable when the agent has ended; the bound is only there so that a
  // fault ends the test instead of hanging it.
  pollfd p{agent_fd, POLLIN, 0};
  EXPECT_EQ(::poll(&p, 1, 10000), 1) << "the agent outlived the tool";
  ::close(agent_fd);
}

TEST_F(Program, AnAgentEndedByASignalGivesOneHundredTwentyEightPlusIt) {
  write_script(t_ / "claude", "kill -TERM $$\n");
  Ran r = morvenet({"exec", "claude"}, env_with_path(t_.string()));
  EXPECT_EQ(r.exit_code(), 143) << r.err;
}

}  // namespace
