#include "app/integration/config_write/config_write.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using config_write::write_managed;
using tool_config::ManagedTool;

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

// The agent's edits of a tool's file, as the apply and the removal make them.
std::string on(ManagedTool tool, const std::optional<std::string>& text, std::uint16_t port = 4318) {
  const auto e = tool_config::install_hooks(tool, text, true, port, std::string("/opt/Morvenet/tarvik-hook"), "/h/config.toml");
  return e.kind == tool_config::EditOutcome::Kind::Changed ? e.text : text.value_or("");
}
std::optional<std::string> off(ManagedTool tool, const std::string& text) {
  const auto e = tool_config::install_hooks(tool, text, false, 0, std::nullopt);
  if (e.kind == tool_config::EditOutcome::Kind::Remove) return std::nullopt;
  return e.kind == tool_config::EditOutcome::Kind::Changed ? e.text : text;
}

TEST(ConfigWrite, TheUsersBytesAreKeptAndGivenBack) {
  TempDir d;
  const fs::path f = d.path / "config.toml";
  const fs::path backup = d.path / "config.toml.morvenet-backup";
  const std::string mine = "# mine\r\nmodel = 1\r\n";
  std::ofstream(f) << mine;
  ::chmod(f.c_str(), 0640);
  ASSERT_TRUE(write_managed(f, on(ManagedTool::Codex, mine), ManagedTool::Codex));
  EXPECT_EQ(read(backup), mine);
  EXPECT_EQ(mode_of(f), 0640u);  // the file's mode, not 0600
  EXPECT_EQ(mode_of(backup), 0640u);
  // A second change never overwrites the backup.
  ASSERT_TRUE(write_managed(f, on(ManagedTool::Codex, read(f), 5000), ManagedTool::Codex));
  EXPECT_EQ(read(backup), mine);
  // Content equal to the backup again: the backup's bytes come back and it goes.
  ASSERT_TRUE(write_managed(f, off(ManagedTool::Codex, read(f)), ManagedTool::Codex));
  EXPECT_EQ(read(f), mine);
  EXPECT_FALSE(fs::exists(backup));
  for (const auto& e : fs::directory_iterator(d.path)) EXPECT_EQ(e.path(), f);  // no temporary file left
}

// Apply, perhaps a second apply or the user's edit, then removal: the file ends as the
// user left it (or absent when it was), and no backup remains, least of all one holding
// the agent's own content.
TEST(ConfigWrite, RemovalLeavesOnlyTheUsersContent) {
  const struct {
    const char* name;
    ManagedTool tool;
    std::optional<std::string> before;
    std::string edit;  // appended by the user between apply and removal
    bool second_apply;
    std::optional<std::string> after;
  } cases[] = {
      {"json, absent", ManagedTool::ClaudeCode, std::nullopt, "", false, std::nullopt},
      {"json, absent, applied twice", ManagedTool::ClaudeCode, std::nullopt, "", true, std::nullopt},
      {"gemini json, absent, user edit", ManagedTool::GeminiCli, std::nullopt, "\"theme\": \"x\"", false,
       "{\n  \"theme\": \"x\"\n}\n"},
      {"json, user's file, user edit", ManagedTool::ClaudeCode, "{\"a\": 1}", "\"b\": 2", false,
       "{\n  \"a\": 1,\n  \"b\": 2\n}\n"},
      {"toml, absent", ManagedTool::Codex, std::nullopt, "", true, std::nullopt},
      {"toml, absent, user edit", ManagedTool::Codex, std::nullopt, "model = \"o3\"\n", false, "model = \"o3\"\n"},
      {"toml, user's file, user edit", ManagedTool::Codex, "a = 1\n", "b = 2\n", false, "b = 2\n\na = 1\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir d;
    const fs::path f = d.path / "settings";
    if (c.before) std::ofstream(f) << *c.before;
    ASSERT_TRUE(write_managed(f, on(c.tool, c.before), c.tool));
    if (c.second_apply) {
      ASSERT_TRUE(write_managed(f, on(c.tool, read(f), 5000), c.tool));
    }
    if (!c.edit.empty()) {
      std::string text = read(f);
      if (c.tool == ManagedTool::Codex) text = c.edit + "\n" + text;
      else text.insert(text.find('{') + 1, c.edit + ",");
      std::ofstream(f, std::ios::trunc) << text;
    }
    const auto removed = off(c.tool, read(f));
    ASSERT_TRUE(write_managed(f, removed, c.tool));
    EXPECT_EQ(fs::exists(f) ? std::optional<std::string>(read(f)) : std::nullopt, c.after);
    EXPECT_FALSE(fs::exists(f.string() + ".morvenet-backup"));
  }
}

TEST(ConfigWrite, JsonComparesValues) {
  TempDir d;
  const fs::path f = d.path / "settings.json";
  const std::string mine = "{ \"b\": 1,\n\t\"a\": [true] }";
  std::ofstream(f) << mine;
  ASSERT_TRUE(write_managed(f, on(ManagedTool::ClaudeCode, mine), ManagedTool::ClaudeCode));
  ASSERT_TRUE(write_managed(f, off(ManagedTool::ClaudeCode, read(f)), ManagedTool::ClaudeCode));
  EXPECT_EQ(read(f), mine);  // the user's own formatting
  // 1 and 1.0 are different values.
  std::ofstream(f, std::ios::trunc) << "{\"n\":1}";
  ASSERT_TRUE(write_managed(f, on(ManagedTool::ClaudeCode, read(f)), ManagedTool::ClaudeCode));
  ASSERT_TRUE(write_managed(f, std::string("{\"n\":1.0}"), ManagedTool::ClaudeCode));
  EXPECT_EQ(read(f), "{\"n\":1.0}");
}

TEST(ConfigWrite, RemovalAndNewFiles) {
  TempDir d;
  const fs::path f = d.path / "new.json";
  ASSERT_TRUE(write_managed(f, std::string("{}\n"), ManagedTool::ClaudeCode));
  EXPECT_EQ(mode_of(f), 0644u);
  EXPECT_FALSE(fs::exists(d.path / "new.json.morvenet-backup"));  // nothing of the user's to keep
  ASSERT_TRUE(write_managed(f, std::nullopt, ManagedTool::ClaudeCode));
  EXPECT_FALSE(fs::exists(f));
  EXPECT_TRUE(write_managed(f, std::nullopt, ManagedTool::ClaudeCode));  // already gone
}

TEST(ConfigWrite, LinksAndOtherFilesAreLeftAlone) {
  TempDir d;
  const fs::path target = d.path / "real.toml";
  std::ofstream(target) << "a = 1\n";
  const fs::path link = d.path / "config.toml";
  fs::create_symlink(target, link);
  EXPECT_FALSE(write_managed(link, std::string("b = 2\n"), ManagedTool::Codex));
  EXPECT_EQ(read(target), "a = 1\n");
  EXPECT_TRUE(fs::is_symlink(link));
  const fs::path fifo = d.path / "fifo.toml";
  ::mkfifo(fifo.c_str(), 0600);
  EXPECT_FALSE(write_managed(fifo, std::string("b = 2\n"), ManagedTool::Codex));
}

}  // namespace
