// Reads of files the agent does not own: only regular files, and a FIFO never blocks.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "platform/read_file.h"

namespace {

namespace fs = std::filesystem;

class RegularFileReads : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("tarvik-regular-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "folder");
    std::ofstream(dir_ / "file") << "hello";
    fs::create_symlink(dir_ / "file", dir_ / "link");
    ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(RegularFileReads, OnlyRegularFilesAreRead) {
  using platform::Follow;
  using platform::Require;
  struct Case {
    const char* name;
    std::optional<std::string> want;
  };
  const Case cases[] = {{"file", "hello"}, {"link", "hello"}, {"folder", std::nullopt}, {"fifo", std::nullopt},
                        {"missing", std::nullopt}};
  for (const Case& c : cases) {
    EXPECT_EQ(platform::read_file_bounded(dir_ / c.name, 100, Follow::links, Require::regular_file), c.want) << c.name;
  }
  // The size bound still holds, and a file of exactly the bound is read.
  EXPECT_EQ(platform::read_file_bounded(dir_ / "file", 4, Follow::links, Require::regular_file), std::nullopt);
  EXPECT_EQ(platform::read_file_bounded(dir_ / "file", 5, Follow::links, Require::regular_file), "hello");
}

TEST_F(RegularFileReads, OpenTellsMissingFromOtherKinds) {
  using platform::OpenFailure;
  auto file = platform::open_regular_file(dir_ / "link");
  ASSERT_TRUE(file);
  EXPECT_EQ(file->size, 5u);
  char buf[16];
  EXPECT_EQ(platform::read_some(file->fd.get(), buf, sizeof buf), 5u);
  EXPECT_EQ(platform::read_some(file->fd.get(), buf, sizeof buf), 0u);
  struct Case {
    const char* name;
    OpenFailure want;
  };
  const Case cases[] = {{"missing", OpenFailure::missing},
                        {"file/below", OpenFailure::missing},
                        {"folder", OpenFailure::not_regular},
                        {"fifo", OpenFailure::not_regular}};
  for (const Case& c : cases) {
    auto r = platform::open_regular_file(dir_ / c.name);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), c.want) << c.name;
  }
}

}  // namespace
