// The built morvenet's capture proxy under abuse from the agent's side: clients that hold
// unfinished CONNECT heads, and clients that stop reading large answers. The agent is a
// shell script that tells the test the proxy's address and waits for its turn; the host is
// the Node.js upstream of testdata/.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "cli/proxy/proxy_testing.h"

namespace {

using proxy::testing::Child;
using proxy::testing::RawClient;
namespace fs = std::filesystem;

const std::string kSource = TARVIK_TEST_SOURCE_DIR;
const std::string kUpstream = kSource + "/cli/capture/testdata/upstream.js";
const std::string kStall = kSource + "/cli/proxy/testdata/stall.js";

#if defined(__SANITIZE_ADDRESS__)
constexpr std::uint64_t kStalledGrowth = 96ull << 20;
#else
// About 1.2 MiB a stalled connection; without a bound per connection each held 4 MiB
// and more (its recording's copy of what passed).
constexpr std::uint64_t kStalledGrowth = 24ull << 20;
#endif

// The resident set of process `pid` in bytes (VmRSS), 0 when it cannot be read.
std::uint64_t resident_bytes_of(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with("VmRSS:")) return std::stoull(line.substr(6)) * 1024;
  return 0;
}

class CaptureBounds : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("capture-bounds-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "home");
    fs::create_directories(dir_ / "tmp");
    proxy::testing::write_text(dir_ / "roots.pem", root_.cert_pem());
    const auto leaf = root_.leaf({"IP:127.0.0.1"});
    proxy::testing::write_text(dir_ / "good.pem", leaf.cert_pem);
    proxy::testing::write_text(dir_ / "good.key", leaf.key_pem);
    host_ = std::make_unique<Child>(std::vector<std::string>{"node", kUpstream, (dir_ / "good.pem").string(),
                                                             (dir_ / "good.key").string(), "h2"});
    auto line = host_->line();
    ASSERT_TRUE(line && line->starts_with("port "));
    host_port_ = static_cast<std::uint16_t>(std::stoi(line->substr(5)));
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Runs `morvenet capture demo -- <agent>`, the agent being: write the proxy's port to
  // "port", wait for the file "go", then `turn`.
  std::unique_ptr<Child> capture(const std::string& turn) {
    const fs::path agent = dir_ / "agent";
    proxy::testing::write_text(
        agent, "#!/bin/sh\nif [ \"$1\" = --version ]; then echo 'fake 1.2.3'; exit 0; fi\ncd '" + dir_.string() +
                   "'\necho \"${HTTPS_PROXY##*:}\" > port.new && mv port.new port\n"
                   "while [ ! -e go ]; do sleep 0.02; done\n" +
                   turn + "\n");
    fs::permissions(agent, fs::perms::owner_all);
    // env execs the tool in its place: the child's process is the tool's.
    return std::make_unique<Child>(std::vector<std::string>{
        "/usr/bin/env", "HOME=" + (dir_ / "home").string(), "TMPDIR=" + (dir_ / "tmp").string(),
        "SSL_CERT_FILE=" + (dir_ / "roots.pem").string(), MORVENET_PROGRAM, "capture", "demo", "--out",
        (dir_ / "out").string(), "--", agent.string()});
  }
  // The proxy's port once the agent told it, 0 after 60 s without.
  std::uint16_t proxy_port() {
    for (int i = 0; i < 3000; ++i) {
      const std::string text = proxy::testing::read_text(dir_ / "port");
      if (!text.empty()) return static_cast<std::uint16_t>(std::stoi(text));
      ::usleep(20'000);
    }
    return 0;
  }
  void go() { proxy::testing::write_text(dir_ / "go", ""); }
  // The first line of file `name` once it has one, within 120 s.
  std::string first_line(const std::string& name) {
    for (int i = 0; i < 6000; ++i) {
      const std::string text = proxy::testing::read_text(dir_ / name);
      if (auto nl = text.find('\n'); nl != std::string::npos) return text.substr(0, nl);
      ::usleep(20'000);
    }
    return "(nothing)";
  }
  std::string origin() const { return "https://127.0.0.1:" + std::to_string(host_port_); }

  fs::path dir_;
  proxy::testing::TestCa root_{"Capture Bounds Root"};
  std::unique_ptr<Child> host_;
  std::uint16_t host_port_ = 0;
};

TEST_F(CaptureBounds, UnfinishedHeadsNeverLockAGoodRequestOut) {
  auto tool = capture("curl -sS --proxy \"$HTTPS_PROXY\" --cacert \"$SSL_CERT_FILE\" -o answer -w '%{http_code}\\n' " +
                      origin() + "/headers > code 2>&1");
  const std::uint16_t port = proxy_port();
  ASSERT_NE(port, 0);
  // More unfinished heads than the proxy has slots, each one begun and left.
  std::vector<std::unique_ptr<RawClient>> heads;
  for (int i = 0; i < 300; ++i) {
    heads.push_back(std::make_unique<RawClient>("127.0.0.1", port));
    ASSERT_TRUE(heads.back()->connected());
    heads.back()->send("CONNECT 127.0.0.1:");
  }
  // With every slot held by an unfinished head (the agent's connection comes after all of
  // them), its request is served, long before a head's time is up.
  go();
  EXPECT_EQ(first_line("code"), "200");
  EXPECT_NE(proxy::testing::read_text(dir_ / "answer").find("user-agent"), std::string::npos);
  // The oldest heads gave their slots to later connections.
  EXPECT_EQ(heads.front()->read_to_end(), "");
  EXPECT_TRUE(heads.front()->closed_by_peer());
  EXPECT_EQ(tool->wait_exit(), 0);
}

TEST_F(CaptureBounds, TwentyStalledDownloadsOfAGigabyteKeepTheProxySmall) {
  for (const std::string version : {"h1", "h2"}) {
    SCOPED_TRACE(version);
    fs::remove(dir_ / "port");
    fs::remove(dir_ / "go");
    fs::remove(dir_ / "stall");
    // The clients hold their connections until the agent's input ends.
    auto tool = capture("node '" + kStall + "' \"${HTTPS_PROXY##*:}\" 127.0.0.1 " + std::to_string(host_port_) +
                        " '/bytes?n=1073741824' 20 " + version + " \"$NODE_EXTRA_CA_CERTS\" > stall");
    ASSERT_NE(proxy_port(), 0);
    const std::uint64_t before = resident_bytes_of(tool->pid());
    ASSERT_GT(before, 0u);
    go();
    ASSERT_EQ(first_line("stall"), "heads 20");
    // The bytes already on their way settle in the buffers, then nothing moves.
    std::uint64_t most = 0;
    for (int i = 0; i < 20; ++i) {
      ::usleep(100'000);
      most = std::max(most, resident_bytes_of(tool->pid()));
    }
    EXPECT_LT(most, before + kStalledGrowth) << "grew by " << (most - before) / 1024 << " KiB";
    EXPECT_EQ(tool->wait_exit(), 0);
  }
}

}  // namespace
