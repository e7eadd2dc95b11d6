// The built program, run as the AI tools run it: payload on standard input, HOME and the
// XDG folders pointed at a temporary folder.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/observe/hook_bridge/frame_sink.h"
#include "app/observe/hook_bridge/pipe_server.h"
#include "base/json.h"
#include "platform/identity.h"
#include "platform/pipe.h"
#include "platform/process.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The program sits beside this test program in the build tree.
std::string hook_program() {
  if (const char* p = std::getenv("TARVIK_HOOK")) return p;
  return (fs::read_symlink("/proc/self/exe").parent_path() / "tarvik-hook").string();
}

struct Ran {
  int exit_code = -1;
  std::string out, err;
  std::size_t input_written = 0;
  int input_error = 0;
};

std::string read_all(int fd) {
  std::string s;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) s.append(buf, static_cast<std::size_t>(n));
  return s;
}

// Runs the program with `args`, `input` on standard input and exactly `env`.
Ran run_hook(const std::vector<std::string>& args, const std::string& input, const std::vector<std::string>& env) {
  std::signal(SIGPIPE, SIG_IGN);
  int in[2], out[2], err[2];
  if (::pipe2(in, O_CLOEXEC) || ::pipe2(out, O_CLOEXEC) || ::pipe2(err, O_CLOEXEC)) std::abort();
  std::vector<std::string> argv_s{hook_program()};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<char*> argv, envp;
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_s = env;
  for (auto& e : env_s) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child < 0) std::abort();
  if (child == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  Ran ran;
  std::thread writer([&] {
    std::size_t off = 0;
    while (off < input.size()) {
      const ssize_t n = ::write(in[1], input.data() + off, std::min<std::size_t>(65536, input.size() - off));
      if (n < 0) {
        ran.input_error = errno;
        break;
      }
      off += static_cast<std::size_t>(n);
    }
    ran.input_written = off;
    ::close(in[1]);
  });
  std::thread err_reader([&] { ran.err = read_all(err[0]); });
  ran.out = read_all(out[0]);
  err_reader.join();
  writer.join();
  int status = 0;
  ::waitpid(child, &status, 0);
  ran.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  ::close(out[0]);
  ::close(err[0]);
  return ran;
}

// A temporary home with a runtime folder; the state folder is made 0700 unless told not to.
struct Home {
  fs::path root;
  fs::path state;
  fs::path spool;
  fs::path run;
  explicit Home(bool with_state = true) {
    std::string tmpl = "/tmp/tarvik-hook-XXXXXX";
    if (!::mkdtemp(tmpl.data())) std::abort();
    root = tmpl;
    state = root / ".local/share/ai.welvi.tarvik-desktop";
    spool = state / "hook-spool.jsonl";
    run = root / "run";
    fs::create_directory(run);
    ::chmod(run.c_str(), 0700);
    if (with_state) {
      fs::create_directories(state);
      ::chmod(state.c_str(), 0700);
    }
  }
  ~Home() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  std::vector<std::string> env() const {
    return {"HOME=" + root.string(), "XDG_RUNTIME_DIR=" + run.string(), "PATH=/usr/bin:/bin"};
  }
  fs::path socket() const {
    return platform::pipe::hook_pipe_path(run, app_identity::per_user_object_name().value());
  }
  std::string spooled() const {
    std::ifstream f(spool, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
  }
  Ran hook(const std::string& input, const std::vector<std::string>& args = {}) const {
    return run_hook(args, input, env());
  }
};

void expect_silent(const Ran& r) {
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
}

const std::string kStop = R"({"session_id":"s1","hook_event_name":"Stop"})";

// A server on the hook socket that reads one line (or, with `read` false, never reads).
struct Server {
  platform::UniqueFd listener;
  std::thread thread;
  std::string got;
  std::atomic<bool> done{false};

  Server(const fs::path& path, bool read) : listener(platform::pipe::listen_hook_socket(path).value()) {
    thread = std::thread([this, read] {
      auto c = platform::pipe::accept_client(listener.get(), 5000ms);
      if (!c || !*c) return;
      if (!read) {
        while (!done) std::this_thread::sleep_for(5ms);
      }
      char buf[4096];
      for (;;) {
        pollfd p{(*c)->fd.get(), POLLIN, 0};
        if (::poll(&p, 1, 2000) <= 0) break;
        const ssize_t n = ::read((*c)->fd.get(), buf, sizeof buf);
        if (n <= 0) break;
        got.append(buf, static_cast<std::size_t>(n));
        if (got.find('\n') != std::string::npos) break;
      }
    });
  }
  void finish() {
    done = true;
    if (thread.joinable()) thread.join();
  }
  ~Server() { finish(); }
};

TEST(HookProgram, NoAgentSpoolsTheFrame) {
  Home h;
  const Ran r = h.hook(kStop);
  expect_silent(r);
  const std::string spooled = h.spooled();
  const std::regex form(
      R"(\{"at_ms":[0-9]+,"hook_ms":[0-9]+\.[0-9]+(e-?[0-9]+)?,"record":\{"hook_event_name":"Stop","session_id":"s1"\},"runtime":"claude_code","v":1\}
)");
  EXPECT_TRUE(std::regex_match(spooled, form)) << spooled;
  struct stat st {};
  ASSERT_EQ(::stat(h.spool.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST(HookProgram, SameUserServerGetsTheLineAndNothingIsSpooled) {
  Home h;
  Server server(h.socket(), /*read=*/true);
  expect_silent(h.hook(kStop, {"--runtime", "claude-code"}));
  server.finish();
  EXPECT_NE(server.got.find("\"record\":{\"hook_event_name\":\"Stop\",\"session_id\":\"s1\"}"), std::string::npos);
  EXPECT_EQ(server.got.back(), '\n');
  EXPECT_FALSE(fs::exists(h.spool));
}

TEST(HookProgram, ServerThatNeverReadsLeadsToTheSpool) {
  Home h;
  Server server(h.socket(), /*read=*/false);
  expect_silent(h.hook(kStop));
  server.finish();
  EXPECT_EQ(h.spooled().find("{\"at_ms\":"), 0u);
  // What reached the server has no line feed, so it is not a frame for it.
  EXPECT_EQ(server.got.find('\n'), std::string::npos);
}

TEST(HookProgram, ServerOfAnotherUserGetsNothing) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a server as uid 65534";
  Home h;
  const fs::path sock = h.socket();
  platform::UniqueFd sfd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, sock.c_str());
  ASSERT_EQ(::bind(sfd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  std::fflush(nullptr);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The server: uid 65534 from before listen on, so that is the uid its clients see.
    ::alarm(10);
    if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
    if (::listen(sfd.get(), 8) != 0) ::_exit(4);
    char b = 1;
    if (::write(ready[1], &b, 1) != 1) ::_exit(5);
    platform::UniqueFd c(::accept(sfd.get(), nullptr, nullptr));
    if (!c) ::_exit(6);
    char buf[64];
    ::_exit(::read(c.get(), buf, sizeof buf) == 0 ? 0 : 1);
  }
  char b;
  ASSERT_EQ(::read(ready[0], &b, 1), 1);
  expect_silent(h.hook(kStop));
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the other user's server received bytes";
  EXPECT_EQ(h.spooled().find("{\"at_ms\":"), 0u);
  ::close(ready[0]);
  ::close(ready[1]);
}

TEST(HookProgram, CopilotGetsItsSessionValue) {
  Home h;
  expect_silent(h.hook(R"({"hook_event_name":"sessionStart","source":"new"})", {"--runtime", "copilot"}));
  auto frame = base::parse_strict(h.spooled()).value();
  const auto me = platform::process::current_process_id();
  const auto start = platform::process::process_start_time(me).value();
  EXPECT_EQ(frame["record"]["__session__"], "copilot-" + std::to_string(me) + "-" + std::to_string(start));
  EXPECT_EQ(frame["runtime"], "copilot");
}

TEST(HookProgram, FullSpoolDropsTheLine) {
  Home h;
  {
    std::ofstream f(h.spool, std::ios::binary);
    f << std::string(4194304, 'x');
  }
  ::chmod(h.spool.c_str(), 0600);
  expect_silent(h.hook(kStop));
  EXPECT_EQ(fs::file_size(h.spool), 4194304u);
}

TEST(HookProgram, LinkedSpoolIsNotWritten) {
  Home h;
  const fs::path target = h.root / "target";
  std::ofstream(target) << "";
  fs::create_symlink(target, h.spool);
  expect_silent(h.hook(kStop));
  EXPECT_EQ(fs::file_size(target), 0u);
}

TEST(HookProgram, MissingStateFolderIsNotCreated) {
  Home h(/*with_state=*/false);
  expect_silent(h.hook(kStop));
  EXPECT_FALSE(fs::exists(h.state));
}

TEST(HookProgram, InvalidInputSendsNothing) {
  Home h;
  for (const char* input : {"", "   \n", "{} x", "not json"}) expect_silent(h.hook(input));
  EXPECT_FALSE(fs::exists(h.spool));
}

TEST(HookProgram, InputLimit) {
  Home h;
  // A value complete within the first 4 MiB, white space up to the limit and anything
  // after it: the rest is never parsed, the frame goes out, the writer sees no broken pipe.
  std::string input = kStop;
  input += std::string(4194304 - input.size(), ' ');
  input += "trailing bytes that are not JSON";
  input += std::string(1 << 20, 'z');
  Ran r = h.hook(input);
  expect_silent(r);
  EXPECT_EQ(r.input_error, 0);
  EXPECT_EQ(r.input_written, input.size());
  EXPECT_EQ(h.spooled().find("{\"at_ms\":"), 0u);

  // A value that ends past the limit: nothing is sent.
  Home h2;
  std::string big = R"({"session_id":")" + std::string(4194304, 'a') + R"("})";
  r = h2.hook(big);
  expect_silent(r);
  EXPECT_EQ(r.input_error, 0);
  EXPECT_FALSE(fs::exists(h2.spool));
}

// The agent's own hook pipe server and frame handler on the home's socket; the events the
// handler hands to the emit call are kept.
struct AgentBridge {
  hook_bridge::BridgeStats stats;
  hook_bridge::ObservedMcpTools registry;
  std::mutex mu;
  std::condition_variable cv;
  std::vector<rdl::RdlEvent> events;
  std::optional<hook_bridge::HookPipeServer> server;

  explicit AgentBridge(const Home& h) : registry([state = h.state] { return std::optional<fs::path>(state); }) {
    hook_bridge::HandlerDeps d;
    d.device_id = [] { return std::optional<std::string>("dev-1"); };
    d.emit = [this](rdl::RdlEvent ev) {
      {
        std::lock_guard lock(mu);
        events.push_back(std::move(ev));
      }
      cv.notify_all();
      return rdl::EmitOutcome::queued("id", 1, 0);
    };
    d.source_enabled = [](std::string_view) { return true; };
    d.load_ai_accounts = [] { return std::optional<std::vector<hook_bridge::AccountRow>>(); };
    d.record_hook_sample = [](double, std::uint64_t) {};
    d.stats = &stats;
    d.registry = &registry;
    hook_bridge::PipeServerOptions options;
    options.path = [path = h.socket()] { return platform::Result<fs::path>(path); };
    options.stats = &stats;
    auto started =
        hook_bridge::start_pipe_server(hook_bridge::make_frame_sink(std::make_shared<hook_bridge::FrameHandler>(d)),
                                       options);
    if (started) server.emplace(std::move(*started));
  }
  ~AgentBridge() {
    if (server) hook_bridge::stop_pipe_server(*server);
  }
  // The events emitted so far, after waiting (generously) for at least `n`.
  std::vector<rdl::RdlEvent> wait_for(std::size_t n) {
    std::unique_lock lock(mu);
    cv.wait_for(lock, 10s, [&] { return events.size() >= n; });
    return events;
  }
};

// Claude Code's UserPromptSubmit with an emoji cut in half by a JavaScript tool: the real
// program hands it to the agent's real pipe server, whose frame handler maps it to a
// submitted prompt that counts the replacement character.
TEST(HookProgram, PromptWithALoneSurrogateReachesTheAgentAsASubmittedPrompt) {
  Home h;
  AgentBridge agent(h);
  ASSERT_TRUE(agent.server);
  const std::string payload =
      R"({"session_id":"9f1c2e7a","transcript_path":"/home/dev/.claude/projects/p/9f1c2e7a.jsonl",)"
      R"("cwd":"/home/dev/src","permission_mode":"default","hook_event_name":"UserPromptSubmit",)"
      R"("prompt":"ship it \ud83d\nthen tell me"})";
  // The hook's 30 ms deadline may be missed on a loaded machine; the frame then lies in the
  // spool and the next run tries the pipe again.
  bool through_pipe = false;
  for (int attempt = 0; attempt < 5 && !through_pipe; ++attempt) {
    fs::remove(h.spool);
    expect_silent(h.hook(payload));
    through_pipe = !fs::exists(h.spool);
  }
  ASSERT_TRUE(through_pipe);
  const auto events = agent.wait_for(1);
  ASSERT_EQ(events.size(), 1u);
  const rdl::RdlEvent& e = events[0];
  EXPECT_EQ(e.event_type, "ai.prompt.submitted");
  EXPECT_EQ(e.session_id, "9f1c2e7a");
  // "ship it " + U+FFFD + line feed + "then tell me": 22 characters on 2 lines.
  EXPECT_TRUE(base::json_equal(e.attributes.at("morvenet.prompt.length_chars"), base::Json(22u)))
      << base::dump_compact(e.attributes.at("morvenet.prompt.length_chars"));
  EXPECT_TRUE(base::json_equal(e.attributes.at("morvenet.prompt.line_count"), base::Json(2u)));
  const auto s = agent.stats.snapshot();
  EXPECT_EQ(s.malformed, 0u);
  EXPECT_EQ(s.mapped, 1u);
}

}  // namespace
