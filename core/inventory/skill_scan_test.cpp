#include "core/inventory/skill_scan.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/inventory/test_tree.h"

namespace inventory {
namespace {

using testing::TempTree;

constexpr std::string_view kEmptySha256 = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
constexpr std::string_view kSkillHi = "e227474c4bd758f1ed143b4292f071a154a5e195b2522c17381fdd08db894717";

void fill(const TempTree& t, std::string_view folder, std::size_t files, std::size_t bytes_each) {
  for (std::size_t i = 0; i < files; ++i)
    t.write(std::string(folder) + "/f" + std::to_string(i), std::string(bytes_each, 'x'));
}

TEST(FolderDigest, WalkOfRealFolders) {
  TempTree t;
  t.folder("empty");
  t.write("hi/SKILL.md", "hi\n");
  t.write("nested/SKILL.md", "hi\n");
  t.write("nested/ref/a.md", "A");
  t.write("nested/ref/deep/b.bin", std::string("\0\1", 2));
  t.folder("nested/void");
  fill(t, "files500", 500, 1);
  fill(t, "files501", 501, 1);
  fill(t, "big5", 5, 1'048'576);
  fill(t, "big6", 6, 1'048'576);
  t.write("exact/a", std::string(5'242'880, 'x'));
  t.write("over/a", std::string(5'242'881, 'x'));
  fs::create_directory_symlink(t / "hi", t / "root-link");

  struct Case {
    std::string_view folder;
    std::optional<std::string> want;  // "?" for present with any value
  };
  const std::vector<Case> cases = {
      {"empty", std::string(kEmptySha256)},
      {"hi", std::string(kSkillHi)},
      {"nested", assets::folder_digest({{"SKILL.md", "hi\n"}, {"ref/a.md", "A"}, {"ref/deep/b.bin", std::string("\0\1", 2)}})},
      {"files500", "?"},
      {"files501", std::nullopt},
      {"big5", "?"},
      {"big6", std::nullopt},
      {"exact", "?"},
      {"over", std::nullopt},
      {"root-link", std::nullopt},
      {"absent", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto got = skill_folder_digest(t / c.folder);
    if (c.want == "?") {
      EXPECT_TRUE(got && got->size() == 64) << c.folder;
    } else {
      EXPECT_EQ(got, c.want) << c.folder;
    }
  }
}

TEST(FolderDigest, LinksAndSpecialFilesInsideAreSkipped) {
  TempTree t;
  t.write("skill/SKILL.md", "hi\n");
  t.write("outside/secret.txt", "not ours");
  t.write("outside/sub/more.txt", "not ours either");
  fs::create_symlink(t / "outside/secret.txt", t / "skill/secret.txt");
  fs::create_directory_symlink(t / "outside/sub", t / "skill/sub");
  fs::create_symlink(t / "missing", t / "skill/dangling");
  ASSERT_EQ(::mkfifo((t / "skill/pipe").c_str(), 0600), 0);
  EXPECT_EQ(skill_folder_digest(t / "skill"), std::string(kSkillHi));
}

TEST(SkillRows, RowsOfASkillsFolder) {
  TempTree t;
  t.write("skills/pdf/SKILL.md", "hi\n");
  t.write("skills/.hidden/SKILL.md", "x");
  t.write("skills/notes.md", "a file is no skill");
  t.folder("skills/empty");
  fill(t, "skills/huge", 501, 1);
  t.write("elsewhere/linked/SKILL.md", "x");
  fs::create_directory_symlink(t / "elsewhere/linked", t / "skills/linked");
  const std::string long_name(200, 'n');
  t.folder("skills/" + long_name);

  const path_salt::PathSalt salt;
  const auto rows = skill_rows("claude-code", "plugin", SkillPlugin{"fmt", "tools", "github:acme/tools"}, salt, t / "skills");
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].name, "empty");
  EXPECT_EQ(rows[0].content_hash, std::string(kEmptySha256));
  EXPECT_EQ(rows[1].name, "huge");
  EXPECT_EQ(rows[1].content_hash, std::nullopt);
  EXPECT_EQ(rows[2].name, std::string(128, 'n'));
  EXPECT_EQ(rows[3], assets::new_skill_row("claude-code", "pdf", "plugin", "fmt", "tools", "github:acme/tools",
                                           path_salt::hmac_path(salt, "skill-path", (t / "skills/pdf").string()),
                                           std::string(kSkillHi)));
  EXPECT_EQ(rows[3].path_hash->size(), 64u);

  const auto user = skill_rows("codex-cli", "user", SkillPlugin{}, salt, t / "skills");
  ASSERT_EQ(user.size(), 4u);
  EXPECT_EQ(user[3].plugin_name, std::nullopt);
  EXPECT_TRUE(skill_rows("codex-cli", "user", SkillPlugin{}, salt, t / "absent").empty());
  // A skills folder that is itself a link is not entered.
  fs::create_directory_symlink(t / "skills", t / "skills-link");
  EXPECT_TRUE(skill_rows("codex-cli", "user", SkillPlugin{}, salt, t / "skills-link").empty());
}

TEST(PluginRowsFiles, MarkdownCountsAndHooksRoot) {
  TempTree t;
  t.write("commands/a.md", "");
  t.write("commands/b.MD", "");
  t.write("commands/c.txt", "");
  t.write("commands/.md", "");
  t.folder("commands/d.md");
  fs::create_directory_symlink(t / "commands", t / "agents");
  EXPECT_EQ(count_markdown_files(t / "commands"), 2u);
  EXPECT_EQ(count_markdown_files(t / "agents"), 0u);
  EXPECT_EQ(count_markdown_files(t / "absent"), 0u);
  EXPECT_EQ(list_subfolders(t.root()), (std::vector<fs::path>{t / "commands"}));

  const auto with = base::parse_strict(R"({"hooks":{"Stop":[]},"other":1})");
  const auto without = base::parse_strict(R"({"Stop":[]})");
  EXPECT_EQ(base::dump_compact(hooks_root(*with)), R"({"Stop":[]})");
  EXPECT_EQ(base::dump_compact(hooks_root(*without)), R"({"Stop":[]})");
  t.write("hooks.json", R"({"hooks":{}})");
  t.write("bad.json", "{");
  EXPECT_TRUE(read_json_file(t / "hooks.json"));
  EXPECT_FALSE(read_json_file(t / "bad.json"));
  EXPECT_FALSE(read_json_file(t / "commands"));
}

}  // namespace
}  // namespace inventory
