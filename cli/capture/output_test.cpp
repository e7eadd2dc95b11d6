#include "cli/capture/output.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "cli/capture_shape/heads.h"
#include "cli/capture_shape/summary.h"

namespace capture {
namespace {

namespace fs = std::filesystem;

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write(const fs::path& p, std::string_view bytes) {
  std::ofstream out(p, std::ios::binary);
  out << bytes;
}

class OutputFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/capture-output-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    ::chmod(dir_.c_str(), 0755);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

capture_shape::CaptureShape sample_run() {
  capture_shape::CaptureShape run{"linux x86_64", "2026-01-02", {}, "1.2.3"};
  capture_shape::ConnectionShape c;
  c.target = "api.example.com:443";
  c.exchanges.push_back(capture_shape::exchange_entry("GET", "/v1/models", {}, "", false));
  run.connections.push_back(std::move(c));
  return run;
}

TEST(RenderCaptureJson, WritesTheTextFormExactly) {
  base::Json doc = base::Json::object();
  doc["s"] = std::string("q\" b\\ t\t c\x01 n\n r\r b\b f\f del\x7f / \xC3\xA9", 33);
  doc["e"] = base::Json::array();
  doc["o"] = base::Json::object();
  doc["a"] = {1, -2, nullptr, true, base::Json::object({{"k", base::Json::array({false})}})};
  doc["B"] = 18446744073709551615ull;
  const auto text = render_capture_json(doc);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text,
            "{\n"
            "  \"B\": 18446744073709551615,\n"
            "  \"a\": [\n"
            "    1,\n"
            "    -2,\n"
            "    null,\n"
            "    true,\n"
            "    {\n"
            "      \"k\": [\n"
            "        false\n"
            "      ]\n"
            "    }\n"
            "  ],\n"
            "  \"e\": [],\n"
            "  \"o\": {},\n"
            "  \"s\": \"q\\\" b\\\\ t\\t c\\u0001 n\\n r\\r b\\b f\\f del\x7f / \xC3\xA9\"\n"
            "}\n");
  const auto bad = render_capture_json(base::Json{{"s", "\xFF"}});
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().message.find("invalid UTF-8"), std::string::npos) << bad.error().message;
}

TEST_F(OutputFolder, WritesBothFilesAndReplacesOlderOnes) {
  write(dir_ / "capture.json", "old");
  write(dir_ / "summary.md", "old");
  const fs::path stale = dir_ / (".capture.json." + std::to_string(::getpid()) + ".tmp");
  write(stale, "leftover of an earlier run");
  const auto run = sample_run();
  ASSERT_TRUE(write_outputs(dir_, run));
  EXPECT_EQ(read(dir_ / "capture.json"), *render_capture_json(capture_shape::write_capture_json(run)));
  EXPECT_EQ(read(dir_ / "summary.md"), capture_shape::write_summary_md(run));
  EXPECT_FALSE(fs::exists(stale));
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir_)) ++entries;
  EXPECT_EQ(entries, 2u);
  const std::string text = read(dir_ / "capture.json");
  EXPECT_TRUE(text.starts_with("{\n  \"agent_version\": \"1.2.3\",\n  \"connections\": [\n"));
  EXPECT_TRUE(text.ends_with("  \"schema\": \"morvenet-capture-shape/2\",\n  \"system\": \"linux x86_64\"\n}\n"));
}

TEST_F(OutputFolder, RenderFailureTouchesNeitherFile) {
  auto run = sample_run();
  run.connections[0].target = "\xFF";
  const auto r = write_outputs(dir_, run);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message.starts_with("cannot render the capture: invalid UTF-8")) << r.error().message;
  EXPECT_TRUE(fs::is_empty(dir_));
}

TEST_F(OutputFolder, UnwritableFolderFailsOnCaptureJsonAndKeepsTheOlderPair) {
  write(dir_ / "capture.json", "old capture");
  write(dir_ / "summary.md", "old summary");
  const std::string want = "cannot write " + (dir_ / "capture.json").string() + ": permission denied (os error 13)";
  if (::getuid() != 0) {
    ::chmod(dir_.c_str(), 0555);
    const auto r = write_outputs(dir_, sample_run());
    ::chmod(dir_.c_str(), 0755);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, want);
    EXPECT_EQ(read(dir_ / "capture.json"), "old capture");
    EXPECT_EQ(read(dir_ / "summary.md"), "old summary");
    return;
  }
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(pipe_fds[0]);
    // As a user that cannot write the folder (tests run as root, who could).
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
    const auto r = write_outputs(dir_, sample_run());
    const std::string msg = r ? std::string("written") : r.error().message;
    (void)!::write(pipe_fds[1], msg.data(), msg.size());
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  std::string msg;
  char buf[512];
  for (ssize_t n; (n = ::read(pipe_fds[0], buf, sizeof buf)) > 0;) msg.append(buf, static_cast<std::size_t>(n));
  ::close(pipe_fds[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(msg, want);
  EXPECT_EQ(read(dir_ / "capture.json"), "old capture");
  EXPECT_EQ(read(dir_ / "summary.md"), "old summary");
}

TEST_F(OutputFolder, MissingFolderNamesTheTarget) {
  const auto r = write_file_atomic(dir_ / "missing", "summary.md", "x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "cannot write " + (dir_ / "missing" / "summary.md").string() + ": no such file or directory (os error 2)");
}

TEST_F(OutputFolder, NeverWritesThroughALinkInPlaceOfTheTemporaryFile) {
  // A link that appears between the delete and the create is refused by the exclusive
  // create; one that is there before is deleted as a leftover, never followed.
  const fs::path victim = dir_ / "victim";
  write(victim, "untouched");
  fs::create_symlink(victim, dir_ / (".summary.md." + std::to_string(::getpid()) + ".tmp"));
  ASSERT_TRUE(write_file_atomic(dir_, "summary.md", "new"));
  EXPECT_EQ(read(victim), "untouched");
  EXPECT_EQ(read(dir_ / "summary.md"), "new");
}

}  // namespace
}  // namespace capture
