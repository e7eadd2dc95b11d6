#include "platform/read_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

TEST(ReadFileBounded, ReadsWithinTheBoundAndRefusesBeyondOrThroughALink) {
  const auto dir = std::filesystem::temp_directory_path() / ("read-file-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "f") << "hello";
  std::filesystem::create_symlink(dir / "f", dir / "link");
  EXPECT_EQ(platform::read_file_bounded(dir / "f", 5), "hello");
  EXPECT_EQ(platform::read_file_bounded(dir / "f", 4), std::nullopt);
  EXPECT_EQ(platform::read_file_bounded(dir / "link", 5), "hello");
  EXPECT_EQ(platform::read_file_bounded(dir / "link", 5, platform::Follow::no_links), std::nullopt);
  EXPECT_EQ(platform::read_file_bounded(dir / "missing", 5), std::nullopt);
  EXPECT_EQ(platform::read_file_bounded("/proc/self/stat", 8192)->empty(), false);
  std::filesystem::remove_all(dir);
}
