#include "app/integration/config_write/config_write.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using config_write::Format;
using config_write::write_managed;

struct TempDir {
  TempDir() {
    std::string t = (fs::temp_directory_path() / "config-write-XXXXXX").string();
    path = ::mkdtemp(t.data());
  }
  ~TempDir() { fs::remove_all(path); }
  fs::path path;
};

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 07777;
}

TEST(ConfigWrite, TheUsersBytesAreKeptAndGivenBack) {
  TempDir d;
  const fs::path f = d.path / "config.toml";
  const fs::path backup = d.path / "config.toml.morvenet-backup";
  std::ofstream(f) << "# mine\r\nmodel = 1\r\n";
  ::chmod(f.c_str(), 0640);
  ASSERT_TRUE(write_managed(f, std::string("# mine\r\nmodel = 1\r\n\n# >>> block\n"), Format::toml));
  EXPECT_EQ(read(backup), "# mine\r\nmodel = 1\r\n");
  EXPECT_EQ(mode_of(f), 0640u);       // the file's mode, not 0600
  EXPECT_EQ(mode_of(backup), 0640u);
  // A second change never overwrites the backup.
  ASSERT_TRUE(write_managed(f, std::string("# mine\r\nmodel = 1\r\n\n# >>> other\n"), Format::toml));
  EXPECT_EQ(read(backup), "# mine\r\nmodel = 1\r\n");
  // Content equal to the backup again: the backup's bytes come back and it goes.
  ASSERT_TRUE(write_managed(f, std::string("# mine\r\nmodel = 1\r\n"), Format::toml));
  EXPECT_EQ(read(f), "# mine\r\nmodel = 1\r\n");
  EXPECT_FALSE(fs::exists(backup));
  for (const auto& e : fs::directory_iterator(d.path)) EXPECT_EQ(e.path(), f);  // no temporary file left
}

TEST(ConfigWrite, AUserEditInBetweenKeepsTheBackup) {
  TempDir d;
  const fs::path f = d.path / "config.toml";
  std::ofstream(f) << "a = 1\n";
  ASSERT_TRUE(write_managed(f, std::string("a = 1\n\n# block\n"), Format::toml));
  ASSERT_TRUE(write_managed(f, std::string("a = 2\n"), Format::toml));  // the user changed a
  EXPECT_EQ(read(f), "a = 2\n");
  EXPECT_EQ(read(d.path / "config.toml.morvenet-backup"), "a = 1\n");
}

TEST(ConfigWrite, JsonComparesValues) {
  TempDir d;
  const fs::path f = d.path / "settings.json";
  std::ofstream(f) << "{ \"b\": 1,\n\t\"a\": [true] }";
  ASSERT_TRUE(write_managed(f, std::string("{\n  \"a\": [\n    true\n  ],\n  \"b\": 1,\n  \"env\": {}\n}\n"), Format::json));
  ASSERT_TRUE(write_managed(f, std::string("{\n  \"a\": [\n    true\n  ],\n  \"b\": 1\n}\n"), Format::json));
  EXPECT_EQ(read(f), "{ \"b\": 1,\n\t\"a\": [true] }");  // the user's own formatting
  // 1 and 1.0 are different values.
  std::ofstream(f) << "{\"n\":1}";
  fs::remove(d.path / "settings.json.morvenet-backup");
  ASSERT_TRUE(write_managed(f, std::string("{\"n\":1,\"x\":2}"), Format::json));
  ASSERT_TRUE(write_managed(f, std::string("{\"n\":1.0}"), Format::json));
  EXPECT_EQ(read(f), "{\"n\":1.0}");
}

TEST(ConfigWrite, RemovalAndNewFiles) {
  TempDir d;
  const fs::path f = d.path / "new.json";
  ASSERT_TRUE(write_managed(f, std::string("{}\n"), Format::json));
  EXPECT_EQ(mode_of(f), 0644u);
  EXPECT_FALSE(fs::exists(d.path / "new.json.morvenet-backup"));  // nothing of the user's to keep
  ASSERT_TRUE(write_managed(f, std::nullopt, Format::json));
  EXPECT_FALSE(fs::exists(f));
  EXPECT_TRUE(write_managed(f, std::nullopt, Format::json));  // already gone
}

TEST(ConfigWrite, LinksAndOtherFilesAreLeftAlone) {
  TempDir d;
  const fs::path target = d.path / "real.toml";
  std::ofstream(target) << "a = 1\n";
  const fs::path link = d.path / "config.toml";
  fs::create_symlink(target, link);
  EXPECT_FALSE(write_managed(link, std::string("b = 2\n"), Format::toml));
  EXPECT_EQ(read(target), "a = 1\n");
  EXPECT_TRUE(fs::is_symlink(link));
  const fs::path fifo = d.path / "fifo.toml";
  ::mkfifo(fifo.c_str(), 0600);
  EXPECT_FALSE(write_managed(fifo, std::string("b = 2\n"), Format::toml));
}

}  // namespace
