#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "platform/linux/test_support.h"
#include "platform/pipe.h"

namespace {

namespace fs = std::filesystem;
using platform::testing::TempDir;
namespace pipe = platform::pipe;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

struct StateDir {
  TempDir tmp;
  fs::path dir = tmp.path() / "ai.welvi.tarvik-desktop";
  fs::path spool = dir / "hook-spool.jsonl";
  StateDir() {
    fs::create_directory(dir);
    ::chmod(dir.c_str(), 0700);
  }
};

TEST(SpoolFile, CreatedOwnerOnlyAndAppended) {
  StateDir s;
  ASSERT_TRUE(pipe::append_to_spool_file(s.dir, "one\n"));
  EXPECT_EQ(platform::testing::mode_of(s.spool), 0600u);
  ASSERT_TRUE(pipe::append_to_spool_file(s.dir, "two\n"));
  EXPECT_EQ(slurp(s.spool), "one\ntwo\n");
}

TEST(SpoolFile, AFileUnderReplayGetsNoLine) {
  StateDir s;
  ASSERT_TRUE(pipe::append_to_spool_file(s.dir, "one\n"));
  // The replay holds its exclusive lock on the spool: the hook does not write into it.
  const int replay = ::open(s.spool.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(replay, 0);
  ASSERT_EQ(::flock(replay, LOCK_EX), 0);
  auto r = pipe::append_to_spool_file(s.dir, "two\n");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "the spool file is being replayed");
  EXPECT_EQ(slurp(s.spool), "one\n");
  // Renamed away for replay, the locked file stays as it was and the line starts a new spool.
  fs::rename(s.spool, s.dir / "hook-spool.jsonl.draining");
  ASSERT_TRUE(pipe::append_to_spool_file(s.dir, "three\n"));
  EXPECT_EQ(slurp(s.dir / "hook-spool.jsonl.draining"), "one\n");
  EXPECT_EQ(slurp(s.spool), "three\n");
  ::close(replay);
}

TEST(SpoolFile, LimitIsTheSizeBeforeTheWrite) {
  StateDir s;
  {
    std::ofstream out(s.spool, std::ios::binary);
    out << std::string(pipe::kSpoolLimit - 1, 'x');
  }
  ::chmod(s.spool.c_str(), 0600);
  ASSERT_TRUE(pipe::append_to_spool_file(s.dir, "line\n"));
  EXPECT_EQ(fs::file_size(s.spool), pipe::kSpoolLimit + 4);
  auto r = pipe::append_to_spool_file(s.dir, "dropped\n");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "the spool file is full");
  EXPECT_EQ(fs::file_size(s.spool), pipe::kSpoolLimit + 4);
}

TEST(SpoolFile, NeverThroughALinkOrIntoAFolderOrAMissingStateFolder) {
  StateDir s;
  const fs::path elsewhere = s.tmp.path() / "elsewhere";
  std::ofstream(elsewhere) << "";
  fs::create_symlink(elsewhere, s.spool);
  auto r = pipe::append_to_spool_file(s.dir, "x\n");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().reparse_point);
  EXPECT_EQ(slurp(elsewhere), "");

  fs::remove(s.spool);
  fs::create_directory(s.spool);
  EXPECT_FALSE(pipe::append_to_spool_file(s.dir, "x\n"));

  // A state folder that is a link is refused as well.
  const fs::path linked = s.tmp.path() / "linked";
  fs::create_directory_symlink(s.dir, linked);
  EXPECT_FALSE(pipe::append_to_spool_file(linked, "x\n"));

  const fs::path missing = s.tmp.path() / "missing";
  r = pipe::append_to_spool_file(missing, "x\n");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is_not_found());
  EXPECT_FALSE(fs::exists(missing));
}

TEST(SpoolFile, NotARegularFile) {
  StateDir s;
  ASSERT_EQ(::mkfifo(s.spool.c_str(), 0600), 0);
  // Neither blocks on the FIFO nor writes to it.
  EXPECT_FALSE(pipe::append_to_spool_file(s.dir, "x\n"));
}

TEST(SpoolFile, AShortWriteIsGivenUpNotCompleted) {
  StateDir s;
  ASSERT_TRUE(pipe::append_to_spool_file(s.dir, "first\n"));
  // In a child, a file size limit 3 bytes past the current end cuts the next write short.
  std::fflush(nullptr);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit lim{6 + 3, 6 + 3};
    if (::setrlimit(RLIMIT_FSIZE, &lim) != 0) ::_exit(2);
    auto r = pipe::append_to_spool_file(s.dir, "second\n");
    ::_exit(!r && r.error().message == "the spool line was cut short" ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // One write only: the part that went in stays, nothing was written after it.
  EXPECT_EQ(slurp(s.spool), "first\nsec");
}

}  // namespace
