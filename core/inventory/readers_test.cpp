// The configuration file readers and their path helpers.
#include "core/inventory/readers.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "core/inventory/test_tree.h"

namespace inventory {
namespace {

using testing::TempTree;

TEST(ConfigReaders, SmallFileLimitsAndKinds) {
  TempTree t;
  t.write("exact", std::string(kMaxSmallFileBytes, 'a'));
  t.write("over", std::string(kMaxSmallFileBytes + 1, 'a'));
  t.write("utf8", "caf\xc3\xa9");
  t.write("latin1", "caf\xe9");
  t.write("empty", "");
  t.folder("folder");
  std::filesystem::create_symlink(t / "utf8", t / "link");
  std::filesystem::create_symlink(t / "nowhere", t / "dangling");
  ASSERT_EQ(::mkfifo((t / "fifo").c_str(), 0600), 0);
  struct Case {
    const char* name;
    std::optional<std::size_t> size;  // none: nothing read
  };
  const Case cases[] = {
      {"exact", kMaxSmallFileBytes}, {"over", std::nullopt}, {"utf8", 5},         {"latin1", std::nullopt},
      {"empty", 0},                  {"folder", std::nullopt}, {"link", 5},       {"dangling", std::nullopt},
      {"fifo", std::nullopt},        {"missing", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto text = read_small_file(t / c.name);
    EXPECT_EQ(text ? std::optional<std::size_t>(text->size()) : std::nullopt, c.size) << c.name;
  }
  EXPECT_EQ(read_small_file(""), std::nullopt);
}

TEST(ConfigReaders, ListingIsSortedAndTakesFilesAndFolders) {
  TempTree t;
  t.write("d/b", "");
  t.write("d/a.json", "");
  t.folder("d/C");
  t.folder("d/.hidden");
  const auto entries = list_dir_sorted(t / "d");
  std::vector<std::string> names;
  for (const auto& e : entries) names.push_back(e.filename().string());
  EXPECT_EQ(names, (std::vector<std::string>{".hidden", "C", "a.json", "b"}));
  EXPECT_EQ(entries.front(), t / "d" / ".hidden");  // full paths
  EXPECT_TRUE(list_dir_sorted(t / "missing").empty());
  EXPECT_TRUE(list_dir_sorted(t / "d/b").empty());  // a file is no folder
}

TEST(ConfigReaders, ClaudeDesktopFolderPrefersThePackagedApp) {
  TempTree t;
  EXPECT_EQ(pick_claude_desktop_dir(t / "local", t / "roaming"), t / "roaming" / "Claude");
  const auto packaged = t.folder("local/Packages/Claude_pzs8sxrjxfjjc/LocalCache/Roaming/Claude");
  EXPECT_EQ(pick_claude_desktop_dir(t / "local", t / "roaming"), packaged);
}

TEST(ConfigReaders, ProjectPathsInByteOrder) {
  struct Case {
    const char* text;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {R"({"projects":{"/b":{},"/a":{},"/B":1}})", {"/B", "/a", "/b"}},
      {R"({"projects":[]})", {}},
      {R"({"other":{}})", {}},
      {"not json", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(claude_project_paths(c.text), c.want) << c.text;
}

TEST(ConfigReaders, WorkspaceFolder) {
  struct Case {
    const char* text;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {R"({"folder":"file:///home/u/proj%20x"})", "/home/u/proj x"},
      {R"({"folder":"file:///home/u/%G1"})", std::nullopt},
      {R"({"folder":"file:///home/u/%4"})", std::nullopt},
      {R"({"folder":"file:///home/u/%"})", std::nullopt},
      {R"({"folder":"file:///home/%C3%A9t%c3%a9"})", "/home/\xc3\xa9t\xc3\xa9"},
      {R"({"folder":"file:///home/%FF"})", std::nullopt},     // not UTF-8
      {R"({"folder":"file:///home/a%00b"})", std::nullopt},   // NUL
      {R"({"folder":"file://host/share"})", std::nullopt},    // no leading "/"
      {R"({"folder":"file:///c:/work/app"})", "/c:/work/app"},  // kept; the scan drops it
      {R"({"folder":"vscode-remote://ssh/x"})", std::nullopt},
      {R"({"folder":3})", std::nullopt},
      {R"({"workspace":"file:///x"})", std::nullopt},
      {"{", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(workspace_folder(c.text), c.want) << c.text;
}

TEST(ConfigReaders, EntryNamesAndPathComparison) {
  struct NameCase {
    const char* path;
    bool visible;
    const char* last;
  };
  const NameCase names[] = {
      {"/a/.hidden", false, ".hidden"}, {"/a/skill", true, "skill"}, {"/a/b/", true, "b"},
      {"/", true, ""},                  {"/a/..", true, ""},         {"/a/b\xff", true, "b\xef\xbf\xbd"},
  };
  for (const NameCase& c : names) {
    EXPECT_EQ(is_visible_entry(c.path), c.visible) << c.path;
    EXPECT_EQ(last_component_text(c.path), c.last) << c.path;
  }
  EXPECT_TRUE(same_path("/home/u/", "/home/u"));
  EXPECT_TRUE(same_path("/home//u/./", "/home/u"));
  EXPECT_FALSE(same_path("/home/u", "/home/U"));
  EXPECT_TRUE(path_starts_with("/h/.claude/plugins/x", "/h/.claude/plugins"));
  EXPECT_FALSE(path_starts_with("/h/.claude/pluginsx", "/h/.claude/plugins"));
  EXPECT_FALSE(path_starts_with("rel/x", "/rel"));
}

}  // namespace
}  // namespace inventory
