// The built morvenet's capture subcommand with fake agents (shell scripts running curl)
// and the real Codex CLI, against a Node.js host whose root reaches the tool through
// SSL_CERT_FILE.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>

#include "base/json.h"
#include "cli/capture/capture.h"
#include "cli/proxy/proxy_testing.h"

namespace capture {
namespace {

using proxy::testing::Child;
namespace fs = std::filesystem;

const std::string kUpstream = std::string(TARVIK_TEST_SOURCE_DIR) + "/cli/capture/testdata/upstream.js";
const std::string kUsageLine =
    "morvenet: usage: morvenet capture <agent> [--out <dir>] -- <command> [args\u2026]\n";

class CaptureProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("capture-program-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "home");
    fs::create_directories(dir_ / "tmp");
    proxy::testing::write_text(dir_ / "roots.pem", root_.cert_pem());
    const auto leaf = root_.leaf({"IP:127.0.0.1"});
    proxy::testing::write_text(dir_ / "good.pem", leaf.cert_pem);
    proxy::testing::write_text(dir_ / "good.key", leaf.key_pem);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // A fake agent: "fake 1.2.3" for --version, else `body`.
  fs::path agent(const std::string& name, const std::string& body, const std::string& version = "echo 'fake 1.2.3'") {
    const fs::path path = dir_ / name;
    proxy::testing::write_text(path, "#!/bin/sh\nif [ \"$1\" = --version ]; then " + version + "; exit 0; fi\n" + body +
                                         "\n");
    fs::permissions(path, fs::perms::owner_all);
    return path;
  }
  static std::string curl_line(std::uint16_t port) {
    return "curl -sS --proxy \"$HTTPS_PROXY\" --cacert \"$SSL_CERT_FILE\" https://127.0.0.1:" + std::to_string(port) +
           "/ > /dev/null";
  }

  // The tool in a session of its own, with standard error in its output.
  std::string run(const std::vector<std::string>& args, int* code, const std::vector<std::string>& env = {}) {
    std::vector<std::string> argv = {"/usr/bin/env", "HOME=" + (dir_ / "home").string(),
                                     "TMPDIR=" + (dir_ / "tmp").string(),
                                     "SSL_CERT_FILE=" + (dir_ / "roots.pem").string()};
    for (const auto& e : env) argv.push_back(e);
    for (const std::string a : {"setsid", "-w", "sh", "-c", "exec \"$0\" \"$@\" 2>&1", MORVENET_PROGRAM, "capture"})
      argv.push_back(a);
    for (const auto& a : args) argv.push_back(a);
    return proxy::testing::run_output(argv, code);
  }

  struct Host {
    std::unique_ptr<Child> child;
    std::uint16_t port = 0;
  };
  // The test host, speaking HTTP/1.1 ("h1") or HTTP/2 as well ("h2").
  Host host(const std::string& mode = "h1", const std::vector<std::string>& env = {}) {
    Host h;
    h.child = std::make_unique<Child>(std::vector<std::string>{"node", kUpstream, (dir_ / "good.pem").string(),
                                                               (dir_ / "good.key").string(), mode},
                                      env);
    auto line = h.child->line();
    EXPECT_TRUE(line && line->starts_with("port "));
    if (line && line->starts_with("port ")) h.port = static_cast<std::uint16_t>(std::stoi(line->substr(5)));
    return h;
  }

  base::Json capture_json(const fs::path& folder) {
    return base::Json::parse(proxy::testing::read_text(folder / "capture.json"), nullptr, false);
  }
  bool ca_folder_left() const {
    for (const auto& e : fs::directory_iterator(dir_ / "tmp"))
      if (e.path().filename().string().starts_with("morvenet-capture-")) return true;
    return false;
  }

  fs::path dir_;
  proxy::testing::TestCa root_{"Capture Program Root"};
};

TEST_F(CaptureProgramTest, UsageErrorsPrintTheUsageLine) {
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"Demo", "--", "true"},
      {std::string(65, 'a'), "--", "true"},
      {"-demo", "--", "true"},
      {"demo", "--out", "a", "--out", "b", "--", "true"},
      {"demo", "--out"},
      {"demo", "--out", "--", "true"},
      {"demo", "--out", "", "--", "true"},
      {"demo", "--"},
      {"demo", "--", ""},
      {"demo", "--other", "--", "true"},
  };
  for (const auto& args : cases) {
    int code = -1;
    EXPECT_EQ(run(args, &code), kUsageLine) << ::testing::PrintToString(args);
    EXPECT_EQ(code, 2);
  }
  EXPECT_FALSE(fs::exists(dir_ / "home" / "morvenet-captures"));
}

TEST_F(CaptureProgramTest, FakeAgentRunIsCapturedAndItsCodeReturned) {
  Host h = host();
  const fs::path out = dir_ / "out";
  const fs::path fake = agent("fake-agent", curl_line(h.port) + "\nexit 3");
  int code = -1;
  const std::string output = run({"demo", "--out", out.string(), "--", fake.string()}, &code);
  EXPECT_EQ(code, 3) << output;
  EXPECT_NE(output.find("morvenet: capturing demo into " + out.string() +
                        "; the agent gets HTTPS_PROXY, https_proxy, NODE_EXTRA_CA_CERTS, SSL_CERT_FILE, "
                        "MORVENET_SHIM_ACTIVE\n"),
            std::string::npos)
      << output;
  EXPECT_NE(output.find("morvenet: capture written to " + out.string() + " (capture.json, summary.md)\n"),
            std::string::npos)
      << output;
  const auto doc = capture_json(out);
  ASSERT_TRUE(doc.is_object());
  EXPECT_EQ(doc["agent_version"], "1.2.3");
  EXPECT_EQ(doc["system"], "linux x86_64");
  ASSERT_EQ(doc["connections"].size(), 1u);
  const auto& c = doc["connections"][0];
  EXPECT_EQ(c["outcome"], "accepted");
  EXPECT_EQ(c["client_selected_alpn"], "http/1.1");
  ASSERT_EQ(c["exchanges"].size(), 1u);
  EXPECT_EQ(c["exchanges"][0]["request"]["method"], "GET");
  EXPECT_TRUE(fs::exists(out / "summary.md"));
  EXPECT_FALSE(ca_folder_left());
}

TEST_F(CaptureProgramTest, AnHttp2AnswerOfManyWindowsReachesTheAgentWholeAndIsRecordedWhole) {
  // 1 MiB of events, four times a stream's window: the host sends on while the agent takes
  // each relayed chunk, and the agent and the record both get every byte.
  Host h = host("h2");
  const fs::path out = dir_ / "out";
  const fs::path body = dir_ / "body";
  const std::size_t total = 1 << 20;
  const fs::path fake = agent("fake-agent", "curl -sS --http2 --proxy \"$HTTPS_PROXY\" --cacert \"$SSL_CERT_FILE\" -o '" +
                                                body.string() + "' 'https://127.0.0.1:" + std::to_string(h.port) +
                                                "/events?batch=64&total=" + std::to_string(total) + "'");
  int code = -1;
  const std::string output = run({"demo", "--out", out.string(), "--", fake.string()}, &code);
  EXPECT_EQ(code, 0) << output;
  ASSERT_TRUE(fs::exists(body)) << output;
  EXPECT_EQ(fs::file_size(body), total);
  const auto doc = capture_json(out);
  ASSERT_TRUE(doc.is_object()) << output;
  ASSERT_EQ(doc["connections"].size(), 1u);
  const auto& c = doc["connections"][0];
  EXPECT_EQ(c["client_selected_alpn"], "h2");
  ASSERT_EQ(c["exchanges"].size(), 1u);
  const auto& answer = c["exchanges"][0]["response_body"];
  EXPECT_EQ(answer["format"], "sse");
  EXPECT_EQ(answer["size_bytes"], total);
  EXPECT_EQ(answer["non_json_events"], total / 1024);
}

// The Codex CLI that scripts/install-deps.sh installs; empty when it is not there.
std::string real_codex() {
  const char* dir = std::getenv("TARVIK_AI_CLI_DIR");
  const fs::path codex = fs::path(dir != nullptr && *dir != '\0' ? dir : "/var/cache/tarvik/ai-clis") /
                         "node_modules/.bin/codex";
  return fs::exists(codex) ? codex.string() : "";
}

TEST_F(CaptureProgramTest, CodexOverHttp2GetsAnAnswerOfManyWindowsAndItIsRecordedWhole) {
  const std::string codex = real_codex();
  if (codex.empty()) GTEST_SKIP() << "codex is not installed (scripts/install-deps.sh)";
  // The answer's events come after 1 MiB of comment lines: four stream windows, each given
  // back to the host as Codex's session takes the relayed bytes.
  const std::size_t pad = 1 << 20;
  Host h = host("h2", {"RESPONSES_PAD=" + std::to_string(pad)});
  fs::create_directories(dir_ / "home/.codex");
  fs::create_directories(dir_ / "proj");
  proxy::testing::write_text(dir_ / "home/.codex/config.toml",
                             "model = \"gpt-stub\"\nmodel_provider = \"stub\"\n\n[model_providers.stub]\n"
                             "name = \"stub\"\nbase_url = \"https://127.0.0.1:" +
                                 std::to_string(h.port) +
                                 "/v1\"\nwire_api = \"responses\"\nenv_key = \"STUB_API_KEY\"\n");
  // Codex in a folder of its own, as a user starts it there, with no more input than its
  // prompt.
  const fs::path in_project = dir_ / "codex";
  proxy::testing::write_text(in_project, "#!/bin/sh\ncd '" + (dir_ / "proj").string() + "' && exec '" + codex +
                                             "' \"$@\" < /dev/null\n");
  fs::permissions(in_project, fs::perms::owner_all);
  const fs::path out = dir_ / "out";
  int code = -1;
  const std::string output =
      run({"codex", "--out", out.string(), "--", in_project.string(), "exec", "--skip-git-repo-check", "say hi"}, &code,
          {"STUB_API_KEY=x"});
  EXPECT_EQ(code, 0) << output;
  // Codex read the whole answer: its message and the usage at its end.
  EXPECT_NE(output.find("codex\nhi\n"), std::string::npos) << output;
  EXPECT_NE(output.find("tokens used\n12\n"), std::string::npos) << output;

  const auto doc = capture_json(out);
  ASSERT_TRUE(doc.is_object()) << output;
  // The one exchange with the model, on a connection that both sides spoke HTTP/2 on.
  base::Json answer;
  for (const auto& c : doc["connections"]) {
    if (!c.contains("exchanges")) continue;
    for (const auto& e : c["exchanges"])
      if (e["request"]["path"] == "/v1/responses") {
        EXPECT_TRUE(answer.is_null()) << doc.dump();
        EXPECT_EQ(c["client_selected_alpn"], "h2");
        EXPECT_EQ(c["upstream_alpn"], "h2");
        answer = e["response_body"];
      }
  }
  ASSERT_TRUE(answer.is_object()) << doc.dump();
  EXPECT_EQ(answer["format"], "sse");
  // The comment lines and the three events after them.
  EXPECT_GT(answer["size_bytes"].get<std::size_t>(), pad);
  EXPECT_LT(answer["size_bytes"].get<std::size_t>(), pad + 4096);
  ASSERT_EQ(answer["events"].size(), 3u) << answer.dump();
  EXPECT_EQ(answer["events"][2]["shape"]["keys"]["response"]["keys"]["usage"]["keys"]["total_tokens"]["value"], 12)
      << answer.dump();
}

TEST_F(CaptureProgramTest, UnreachableHostIsExplained) {
  const fs::path out = dir_ / "out";
  const fs::path fake = agent("fake-agent", curl_line(1));
  int code = -1;
  const std::string output = run({"demo", "--out", out.string(), "--", fake.string()}, &code);
  EXPECT_NE(output.find("morvenet: The capture proxy could not reach 127.0.0.1:1.\n"), std::string::npos) << output;
  EXPECT_EQ(capture_json(out)["connections"][0]["outcome"], "upstream_unreachable");
  EXPECT_FALSE(ca_folder_left());
}

TEST_F(CaptureProgramTest, MissingCommandIsNotStarted) {
  const fs::path out = dir_ / "out";
  int code = -1;
  const std::string output = run({"demo", "--out", out.string(), "--", "no-such-command-here"}, &code);
  EXPECT_EQ(code, 127);
  EXPECT_TRUE(output.find("morvenet: failed to exec 'no-such-command-here': ") != std::string::npos) << output;
  // The folder made for the capture goes again; one the user had stays.
  EXPECT_FALSE(fs::exists(out));
  EXPECT_FALSE(ca_folder_left());
  fs::create_directories(out);
  run({"demo", "--out", out.string(), "--", "/nonexistent"}, &code);
  EXPECT_EQ(code, 127);
  EXPECT_TRUE(fs::is_directory(out));
  // Without --out the default folder and morvenet-captures above it go too.
  run({"demo", "--", "/nonexistent"}, &code);
  EXPECT_EQ(code, 127);
  EXPECT_FALSE(fs::exists(dir_ / "home" / "morvenet-captures"));
}

TEST_F(CaptureProgramTest, DefaultFolderAndTheCommandsOwnOptions) {
  const fs::path seen = dir_ / "seen.txt";
  const fs::path fake = agent("fake-agent", "printf '%s|' \"$@\" > " + seen.string() + "; exit 0");
  int code = -1;
  const std::string output = run({"demo", "--", fake.string(), "--out", "x"}, &code);
  EXPECT_EQ(code, 0) << output;
  EXPECT_EQ(proxy::testing::read_text(seen), "--out|x|");
  std::vector<fs::path> folders;
  for (const auto& e : fs::directory_iterator(dir_ / "home" / "morvenet-captures")) folders.push_back(e.path());
  ASSERT_EQ(folders.size(), 1u);
  const std::string name = folders[0].filename().string();
  EXPECT_TRUE(name.starts_with("demo-") && name.size() == 5 + 16 && name.ends_with("Z")) << name;
  EXPECT_TRUE(capture_json(folders[0])["connections"].empty());

  // With HOME empty and without --out nothing starts.
  const std::string no_home = run({"demo", "--", fake.string()}, &code, {"HOME="});
  EXPECT_EQ(code, 2);
  EXPECT_EQ(no_home,
            "morvenet: cannot capture demo: no home folder (HOME is not set); give --out <dir>; nothing started\n");
}

TEST_F(CaptureProgramTest, InterruptOfTheGroupStillWritesTheCapture) {
  Host h = host();
  const fs::path out = dir_ / "out";
  const fs::path fake = agent("fake-agent", curl_line(h.port) + "\nkill -INT 0\nsleep 5\nexit 4");
  int code = -1;
  const std::string output = run({"demo", "--out", out.string(), "--", fake.string()}, &code);
  EXPECT_EQ(code, 130) << output;
  EXPECT_TRUE(fs::exists(out / "capture.json")) << output;
  EXPECT_TRUE(fs::exists(out / "summary.md"));
  EXPECT_EQ(capture_json(out)["connections"].size(), 1u);
  EXPECT_FALSE(ca_folder_left());
}

TEST_F(CaptureProgramTest, ASignalToTheToolAloneReachesTheCommandOnceWhichGetsNoOtherDescriptor) {
  const std::pair<int, std::string> cases[] = {{SIGTERM, "TERM"}, {SIGINT, "INT"}};
  for (const auto& [sig, name] : cases) {
    SCOPED_TRACE(name);
    const fs::path out = dir_ / ("out-" + name);
    // `ls` gets the lowest free descriptor, 3, for the folder it lists.
    const fs::path fake = agent("fake-agent-" + name,
                                "/bin/ls -1 /proc/self/fd > \"$0.fds\"\n"
                                "trap 'echo " + name + " >> \"$0.sig\"; exit 7' " + name + "\n"
                                "echo $PPID > \"$0.tmp\" && /bin/mv \"$0.tmp\" \"$0.ready\"\n"
                                "i=0\nwhile [ $i -lt 1200 ]; do /bin/sleep 0.05; i=$((i+1)); done\nexit 9");
    std::thread stopper([&] {
      for (int i = 0; i < 2000 && !fs::exists(fake.string() + ".ready"); ++i) ::usleep(10'000);
      // The command's parent is the tool: the signal goes to it alone, not to its group.
      const std::string pid = proxy::testing::read_text(fake.string() + ".ready");
      if (!pid.empty()) ::kill(std::stoi(pid), sig);
    });
    int code = -1;
    const std::string output = run({"demo", "--out", out.string(), "--", fake.string()}, &code);
    stopper.join();
    EXPECT_EQ(code, 7) << output;
    EXPECT_EQ(proxy::testing::read_text(fake.string() + ".sig"), name + "\n");
    EXPECT_EQ(proxy::testing::read_text(fake.string() + ".fds"), "0\n1\n2\n3\n");
    // The tool waited for the command and wrote the capture after it.
    EXPECT_NE(output.find("morvenet: capture written to "), std::string::npos) << output;
    EXPECT_TRUE(fs::exists(out / "capture.json"));
    EXPECT_FALSE(ca_folder_left());
  }
}

TEST_F(CaptureProgramTest, OutputIsOwnerOnlyUnderTheUsualUmask) {
  const fs::path fake = agent("fake-agent", "exit 0");
  const fs::path given = dir_ / "given" / "deeper";
  fs::permissions(dir_ / "home", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  const auto home_mode = fs::status(dir_ / "home").permissions() & fs::perms::mask;
  const mode_t old_mask = ::umask(022);
  int code = -1;
  const std::string by_default = run({"demo", "--", fake.string()}, &code);
  EXPECT_EQ(code, 0) << by_default;
  const std::string by_option = run({"demo", "--out", given.string(), "--", fake.string()}, &code);
  EXPECT_EQ(code, 0) << by_option;
  ::umask(old_mask);
  auto mode = [](const fs::path& p) { return fs::status(p).permissions() & fs::perms::mask; };
  const fs::path captures = dir_ / "home" / "morvenet-captures";
  std::vector<fs::path> folders{captures, dir_ / "given", given};
  for (const auto& e : fs::directory_iterator(captures)) folders.push_back(e.path());
  ASSERT_EQ(folders.size(), 4u);
  for (const auto& folder : folders) EXPECT_EQ(mode(folder), fs::perms::owner_all) << folder;
  for (const auto& folder : {folders[2], folders[3]})
    for (const char* name : {"capture.json", "summary.md"})
      EXPECT_EQ(mode(folder / name), fs::perms::owner_read | fs::perms::owner_write) << folder / name;
  // A folder that exists is used as it is.
  EXPECT_EQ(mode(dir_ / "home"), home_mode);
}

// Slow: the probe of a command that never ends on --version is killed after about 10 s;
// what it printed until then still counts.
TEST_F(CaptureProgramTest, SlowVersionProbeIsKilled) {
  const fs::path out = dir_ / "out";
  const fs::path fake = agent("fake-agent", "exit 0", "echo 'fake 2.0.1'; exec sleep 600");
  int code = -1;
  const std::string output = run({"demo", "--out", out.string(), "--", fake.string()}, &code);
  EXPECT_EQ(code, 0) << output;
  const auto doc = capture_json(out);
  ASSERT_TRUE(doc.is_object());
  EXPECT_EQ(doc["agent_version"], "2.0.1");
}

}  // namespace
}  // namespace capture
