#include "core/logging/logging.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/logging/rotating_file.h"

namespace logging {
namespace {

// 2025-01-02T03:04:05Z
constexpr std::int64_t kT = 1735787045;

TEST(LogLine, LayoutAndLevelNames) {
  EXPECT_EQ(format_log_line(kT, "tarvik_desktop_lib::update", Level::Info, "ok"),
            "[2025-01-02T03:04:05Z][tarvik_desktop_lib::update][INFO] ok");
  EXPECT_EQ(format_log_line(kT, "t", Level::Trace, "x"), "[2025-01-02T03:04:05Z][t][TRACE] x");
  EXPECT_EQ(format_log_line(kT, "t", Level::Error, ""), "[2025-01-02T03:04:05Z][t][ERROR] ");
  EXPECT_EQ(level_name(Level::Warn), "WARN");
  EXPECT_EQ(level_name(Level::Debug), "DEBUG");
}

TEST(LogLine, MessageIsScrubbedTargetIsNot) {
  const std::string line = format_log_line(kT, "ann@example.com", Level::Warn, "sent to ann@example.com");
  EXPECT_EQ(line, "[2025-01-02T03:04:05Z][ann@example.com][WARN] sent to [EMAIL]");
}

TEST(LogLine, ClockBeforeEpochGivesTimeZero) {
  base::FakeClock clock(-5'000);
  EXPECT_EQ(unix_secs(clock), 0);
  EXPECT_EQ(format_record(clock, "t", Level::Info, "m"), "[1970-01-01T00:00:00Z][t][INFO] m");
  base::FakeClock later(kT * 1000 + 999);
  EXPECT_EQ(unix_secs(later), kT);
}

class FacadeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sink = std::make_shared<CapturingSink>();
    install(sink, agent_config(), &clock);
  }
  void TearDown() override { uninstall(); }
  std::shared_ptr<CapturingSink> sink;
  base::FakeClock clock{kT * 1000};
};

TEST_F(FacadeTest, DefaultLevelsDropDebugAndHttpInfo) {
  info("tarvik_desktop_lib", "device enrolled: true");
  debug("tarvik_desktop_lib", "hidden");
  info("http::client", "hidden too");
  info("http::client::pool", "and this");
  warn("http::client", "shown");
  info("http::clientele", "not an http target");
  info("tls", "hidden");
  error("tls", "shown tls");
  const auto lines = sink->lines();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "[2025-01-02T03:04:05Z][tarvik_desktop_lib][INFO] device enrolled: true");
  EXPECT_EQ(lines[1], "[2025-01-02T03:04:05Z][http::client][WARN] shown");
  EXPECT_EQ(lines[2], "[2025-01-02T03:04:05Z][http::clientele][INFO] not an http target");
  EXPECT_EQ(lines[3], "[2025-01-02T03:04:05Z][tls][ERROR] shown tls");
}

TEST_F(FacadeTest, SetLogLevelChangesTheRunningLevel) {
  struct Case {
    const char* word;
    bool ok;
  };
  for (const Case c : {Case{"DEBUG", false}, Case{"trace", false}, Case{"", false}, Case{"info ", false}}) {
    auto r = set_log_level(c.word);
    ASSERT_FALSE(r) << c.word;
    EXPECT_EQ(r.error().message, "invalid_value");
    EXPECT_EQ(max_level(), Level::Info);
  }
  auto r = set_log_level("debug");
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, "debug");
  EXPECT_EQ(current_level_word(), "debug");
  debug("tarvik_desktop_lib", "now visible");
  debug("http2", "still hidden");
  ASSERT_TRUE(set_log_level("error"));
  warn("tarvik_desktop_lib", "hidden at error");
  error("tarvik_desktop_lib", "visible at error");
  EXPECT_TRUE(sink->contains("now visible"));
  EXPECT_FALSE(sink->contains("still hidden"));
  EXPECT_FALSE(sink->contains("hidden at error"));
  EXPECT_TRUE(sink->contains("visible at error"));
  EXPECT_TRUE(enabled(Level::Error, "x"));
  EXPECT_FALSE(enabled(Level::Warn, "x"));
}

TEST(Facade, NothingIsWrittenWithoutASink) {
  uninstall();
  EXPECT_FALSE(enabled(Level::Error, "x"));
  error("x", "dropped");  // must not crash
}

class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/tarvik-log-XXXXXX";
    path_ = ::mkdtemp(tmpl);
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

std::string read_all(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(RotatingFile, RotatesBeforeTheLimitAndKeepsFiveRotatedFiles) {
  TempDir dir;
  auto sink = RotatingFileSink::open(dir.path(), "agent.log", 100, 5);
  ASSERT_TRUE(sink) << sink.error().message;
  const std::string line(39, 'a');  // 40 bytes with its line feed
  for (int i = 0; i < 30; ++i) (*sink)->write(Level::Info, "t", line);
  // Two lines fit into 100 bytes, the third rotates.
  EXPECT_EQ(std::filesystem::file_size(dir.path() / "agent.log"), 80u);
  int files = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
    ++files;
    EXPECT_LE(std::filesystem::file_size(e.path()), 100u) << e.path();
  }
  EXPECT_EQ(files, 6);  // the active file and five rotated ones
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "agent.log.5"));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "agent.log.6"));
  struct stat st{};
  ASSERT_EQ(::stat((dir.path() / "agent.log").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(RotatingFile, NewestRotatedFileIsOne) {
  TempDir dir;
  auto sink = RotatingFileSink::open(dir.path(), "agent.log", 10, 2);
  ASSERT_TRUE(sink);
  for (const char* l : {"first", "second", "third", "fourth"}) (*sink)->write(Level::Info, "t", l);
  EXPECT_EQ(read_all(dir.path() / "agent.log"), "fourth\n");
  EXPECT_EQ(read_all(dir.path() / "agent.log.1"), "third\n");
  EXPECT_EQ(read_all(dir.path() / "agent.log.2"), "second\n");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "agent.log.3"));
}

TEST(RotatingFile, AppendsToAnExistingFileAndCountsItsSize) {
  TempDir dir;
  {
    std::ofstream(dir.path() / "agent.log") << std::string(95, 'x') << '\n';
  }
  auto sink = RotatingFileSink::open(dir.path(), "agent.log", 100, 5);
  ASSERT_TRUE(sink);
  EXPECT_EQ((*sink)->active_size(), 96u);
  (*sink)->write(Level::Info, "t", "next");
  EXPECT_EQ(read_all(dir.path() / "agent.log"), "next\n");
  EXPECT_EQ(std::filesystem::file_size(dir.path() / "agent.log.1"), 96u);
}

TEST(RotatingFile, RefusesALinkedFileOrFolder) {
  TempDir dir;
  std::filesystem::create_directory(dir.path() / "real");
  std::filesystem::create_directory_symlink(dir.path() / "real", dir.path() / "link");
  EXPECT_FALSE(RotatingFileSink::open(dir.path() / "link", "agent.log"));
  std::ofstream(dir.path() / "elsewhere") << "";
  std::filesystem::create_symlink(dir.path() / "elsewhere", dir.path() / "real" / "agent.log");
  EXPECT_FALSE(RotatingFileSink::open(dir.path() / "real", "agent.log"));
  EXPECT_FALSE(RotatingFileSink::open(dir.path(), "../agent.log"));
}

TEST(RotatingFile, FacadeLinesReachTheFile) {
  TempDir dir;
  auto sink = RotatingFileSink::open(dir.path());
  ASSERT_TRUE(sink);
  base::FakeClock clock(kT * 1000);
  install(*sink, agent_config(), &clock);
  info("tarvik_desktop_lib", "mail from bob@example.org arrived");
  debug("tarvik_desktop_lib", "not at info");
  uninstall();
  EXPECT_EQ(read_all(dir.path() / "tarvik_desktop.log"),
            "[2025-01-02T03:04:05Z][tarvik_desktop_lib][INFO] mail from [EMAIL] arrived\n");
}

// A log on a full disk: the first lost line is said once on standard error, and the file
// holds whole lines only (a line cut off by the full disk is taken out again). The disk is
// a 16 KiB tmpfs in a mount namespace of a child process (root only).
TEST(RotatingFile, FullDiskIsReportedOnceOnStandardError) {
  TempDir dir;
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::close(out[0]);
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tarvik-full", dir.path().c_str(), "tmpfs", 0, "size=16k,mode=0700") != 0)
      ::_exit(77);
    ::dup2(out[1], STDERR_FILENO);
    auto sink = RotatingFileSink::open(dir.path(), "agent.log");
    if (!sink) ::_exit(2);
    const std::string line(1000, 'x');  // 1,001 bytes a line: 16 fit into 16 KiB
    for (int i = 0; i < 40; ++i) (*sink)->write(Level::Warn, "t", std::to_string(i % 10) + line.substr(1));
    const auto size = std::filesystem::file_size(dir.path() / "agent.log");
    ::_exit(size == 16 * 1001 ? 0 : 3);
  }
  ::close(out[1]);
  std::string said;
  char buf[4096];
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) said.append(buf, static_cast<std::size_t>(n));
  ::close(out[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "needs a mount namespace (root)";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the log file does not hold exactly the 16 whole lines";
  EXPECT_EQ(said, "Morvenet cannot write its log file agent.log (no space left on device (os error 28)); lines are lost until it "
                  "can be written. The first lost line: 6" + std::string(999, 'x') + "\n");
}

}  // namespace
}  // namespace logging
