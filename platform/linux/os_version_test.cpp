#include "platform/os_version.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/linux/test_support.h"

namespace platform::os_version {
namespace {

namespace fs = std::filesystem;

TEST(OsVersion, VersionIdForms) {
  struct Case {
    const char* text;
    std::optional<std::string> want;
  } cases[] = {
      {"NAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n", "12"},
      {"VERSION_ID=22.04", "22.04"},
      {"VERSION_ID='9.3'\n", "9.3"},
      {"  VERSION_ID=\"a\\\"b\"  \n", "a\"b"},
      {"VERSION_ID=\"\"\n", std::nullopt},
      {"ID=arch\nBUILD_ID=rolling\n", std::nullopt},
      {"MY_VERSION_ID=3\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(version_id_of(c.text), c.want) << c.text;
}

TEST(OsVersion, FilesInOrderThenSwVersThenUnknown) {
  platform::testing::TempDir dir;
  const fs::path a = dir.path() / "etc-os-release", b = dir.path() / "lib-os-release";
  std::ofstream(b) << "VERSION_ID=\"11\"\n";
  EXPECT_EQ(product_version_from({a, b}, std::nullopt), "11");
  std::ofstream(a) << "ID=debian\n";
  EXPECT_EQ(product_version_from({a, b}, std::nullopt), "11");
  std::ofstream(a) << "VERSION_ID=12\n";
  EXPECT_EQ(product_version_from({a, b}, std::nullopt), "12");
  // No os-release: a real program in sw_vers's place answers.
  const fs::path sw = dir.path() / "sw_vers";
  std::ofstream(sw) << "#!/bin/sh\nprintf '  14.5\\n'\n";
  fs::permissions(sw, fs::perms::owner_all);
  EXPECT_EQ(product_version_from({}, sw), "14.5");
  EXPECT_EQ(product_version_from({}, dir.path() / "no-such-program"), "unknown");
  EXPECT_EQ(product_version_from({}, std::nullopt), "unknown");
  // This machine has an os-release.
  EXPECT_NE(product_version(), "");
}

}  // namespace
}  // namespace platform::os_version
