#include "app/account/log_export/log_export.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>

#include "platform/linux/test_support.h"
#include "platform/proc.h"
#include "platform/read_file.h"

namespace export_logs {
namespace {

namespace fs = std::filesystem;
using platform::testing::TempDir;

constexpr std::int64_t kNowMs = 1'767'323'045'000;  // 2026-01-02T03:04:05Z

void write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

void set_age(const fs::path& p, int minutes_ago) {
  fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::minutes(minutes_ago));
}

std::string run_tool(const std::vector<std::string>& args) {
  proc::Command c{"/usr/bin/bsdtar", args, std::nullopt, std::nullopt};
  return proc::run_captured(std::move(c), std::chrono::seconds(30), 64 << 20, false).value_or("<failed>");
}

std::vector<std::string> listing(const fs::path& archive) {
  std::vector<std::string> out;
  std::string text = run_tool({"-tf", archive.string()});
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t nl = text.find('\n', pos);
    out.push_back(text.substr(pos, nl - pos));
    pos = nl == std::string::npos ? text.size() : nl + 1;
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::string member(const fs::path& archive, const std::string& name) {
  return run_tool({"-xOf", archive.string(), name});
}

class LogExport : public ::testing::Test {
 protected:
  void SetUp() override {
    logs_ = dir_.path() / "logs";
    downloads_ = dir_.path() / "home" / "Downloads";
    work_root_ = dir_.path() / "run";
    fs::create_directories(logs_);
    fs::create_directories(work_root_);
    deps_.downloads = [this] { return std::optional<fs::path>(downloads_); };
    deps_.work_root = [this] { return std::optional<fs::path>(work_root_); };
    deps_.clock = &clock_;
    deps_.pid = 4242;
    deps_.log_level = [this] { return level_; };
    deps_.reveal = [this](const fs::path& a, const fs::path& d) { revealed_.push_back(a.string() + " " + d.string()); };
  }
  std::string top() const { return "Morvenet-logs-20260102-030405-4242/"; }
  fs::path archive() const { return downloads_ / "Morvenet-logs-20260102-030405.zip"; }

  TempDir dir_;
  fs::path logs_, downloads_, work_root_;
  base::FakeClock clock_{kNowMs};
  std::string level_ = "info";
  std::vector<std::string> revealed_;
  ExportDeps deps_;
};

TEST_F(LogExport, SixNewestLogsScrubbedWithAbout) {
  for (int i = 0; i < 8; ++i) {
    const fs::path p = logs_ / ("agent." + std::to_string(i) + ".log");
    write(p, i == 7 ? "line one\nmail me at a.b@example.com please\n" : "log " + std::to_string(i) + "\n");
    set_age(p, 100 - i * 10);  // agent.7.log is the newest
  }
  write(logs_ / "notes.txt", "not a log\n");
  write(logs_ / "old.LOG", "upper case\n");
  fs::create_directory(logs_ / "dir.log");
  fs::create_symlink(logs_ / "agent.7.log", logs_ / "link.log");

  auto answer = run(logs_, deps_);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, "Morvenet-logs-20260102-030405.zip");
  std::vector<std::string> want = {top(), top() + "about.txt"};
  for (int i = 2; i < 8; ++i) want.push_back(top() + "agent." + std::to_string(i) + ".log");
  std::sort(want.begin(), want.end());
  EXPECT_EQ(listing(archive()), want);
  EXPECT_EQ(member(archive(), top() + "about.txt"),
            "Morvenet 0.1.129\nlog level: info\nlines are redacted: home folder, e-mail addresses, tokens\n");
  EXPECT_EQ(member(archive(), top() + "agent.7.log"), "line one\nmail me at [EMAIL] please\n");
  EXPECT_EQ(platform::testing::mode_of(archive()) & 07777, 0600u);
  // Nothing of the export is left in the working folder; the file manager was asked.
  EXPECT_TRUE(fs::is_empty(work_root_));
  ASSERT_EQ(revealed_.size(), 1u);
  EXPECT_EQ(revealed_[0], archive().string() + " " + downloads_.string());
}

TEST_F(LogExport, BigLogKeepsItsLastFiveMebibytes) {
  std::string big(6 * 1024 * 1024, 'a');
  for (std::size_t i = 0; i < big.size(); i += 1000) big[i] = '\n';
  big.replace(big.size() - 5'242'880 - 1, 3, "\xe2\x82\xac");  // a euro sign cut in two by the start
  big.replace(big.size() - 10, 5, "tail!");
  write(logs_ / "agent.log", big);
  ASSERT_TRUE(run(logs_, deps_));
  const std::string copy = member(archive(), top() + "agent.log");
  const std::string tail = big.substr(big.size() - 5'242'880);
  ASSERT_EQ(tail.substr(0, 2), "\x82\xac");
  EXPECT_EQ(copy.substr(0, 6), "\xef\xbf\xbd\xef\xbf\xbd");  // shown as two U+FFFD
  EXPECT_EQ(copy.substr(6), tail.substr(2));
}

TEST_F(LogExport, EmptyOrMissingLogFolderGivesOnlyAbout) {
  level_ = "debug";
  ASSERT_TRUE(run(logs_, deps_));
  EXPECT_EQ(listing(archive()), (std::vector<std::string>{top(), top() + "about.txt"}));
  EXPECT_EQ(member(archive(), top() + "about.txt"),
            "Morvenet 0.1.129\nlog level: debug\nlines are redacted: home folder, e-mail addresses, tokens\n");
  // A second export within the same second replaces the user's own archive.
  fs::remove_all(downloads_);
  ASSERT_TRUE(run(dir_.path() / "no-such-folder", deps_));
  ASSERT_TRUE(run(dir_.path() / "no-such-folder", deps_));
  EXPECT_EQ(listing(archive()), (std::vector<std::string>{top(), top() + "about.txt"}));
}

TEST_F(LogExport, FailuresTable) {
  write(logs_ / "agent.log", "x\n");
  // No Downloads folder.
  ExportDeps d = deps_;
  d.downloads = [] { return std::optional<fs::path>(); };
  EXPECT_EQ(run(logs_, d), std::unexpected(std::string("no_home")));
  EXPECT_TRUE(fs::is_empty(work_root_));
  // No archive tool.
  d = deps_;
  d.tool_dirs = {dir_.path() / "empty"};
  EXPECT_EQ(run(logs_, d), std::unexpected(std::string("failed")));
  EXPECT_FALSE(fs::exists(archive()));
  EXPECT_TRUE(fs::is_empty(work_root_));
  EXPECT_TRUE(revealed_.empty());
}

TEST_F(LogExport, LinkOrOtherFileAtTheArchiveNameIsLeftAlone) {
  write(logs_ / "agent.log", "x\n");
  const fs::path target = dir_.path() / "precious";
  write(target, "keep me");
  fs::create_directories(downloads_);
  fs::create_symlink(target, archive());
  EXPECT_EQ(run(logs_, deps_), std::unexpected(std::string("failed")));
  EXPECT_TRUE(fs::is_symlink(archive()));
  EXPECT_EQ(platform::read_file_bounded(target, 100), "keep me");
  fs::remove(archive());
  ASSERT_EQ(::mkfifo(archive().c_str(), 0600), 0);
  EXPECT_EQ(run(logs_, deps_), std::unexpected(std::string("failed")));
  EXPECT_TRUE(fs::is_fifo(archive()));
  EXPECT_TRUE(fs::is_empty(work_root_));
}

TEST_F(LogExport, PlantedLinkAtTheSharedStagingNameIsUntouched) {
  // Where an export without a private folder would stage: the shared temporary folder.
  const fs::path planted = fs::temp_directory_path() / "Morvenet-logs-20260102-030405-4242";
  const fs::path target = dir_.path() / "victim";
  fs::create_directories(target);
  write(target / "file", "mine");
  std::error_code ec;
  fs::remove(planted, ec);
  fs::create_symlink(target, planted);
  write(logs_ / "agent.log", "x\n");
  ASSERT_TRUE(run(logs_, deps_));
  EXPECT_TRUE(fs::is_symlink(planted));
  EXPECT_EQ(platform::read_file_bounded(target / "file", 100), "mine");
  fs::remove(planted);
}

TEST(LogExportNames, StampsAndUris) {
  EXPECT_EQ(stamp(1'767'323'045), "20260102-030405");
  EXPECT_EQ(stamp(0), "19700101-000000");
  EXPECT_EQ(stamp(-5), "19700101-000000");
  EXPECT_EQ(file_uri("/home/ann/My Downloads/a'b.zip"), "file:///home/ann/My%20Downloads/a%27b.zip");
  EXPECT_EQ(about_text("0.1.129", "warn"),
            "Morvenet 0.1.129\nlog level: warn\nlines are redacted: home folder, e-mail addresses, tokens\n");
}

}  // namespace
}  // namespace export_logs
