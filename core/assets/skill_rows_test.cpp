#include "core/assets/skill_rows.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace assets {
namespace {

constexpr std::string_view kEmptySha256 = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
constexpr std::string_view kSkillHi = "e227474c4bd758f1ed143b4292f071a154a5e195b2522c17381fdd08db894717";

TEST(FolderDigest, KnownDigestsAndOrder) {
  EXPECT_EQ(folder_digest({}), kEmptySha256);
  EXPECT_EQ(folder_digest({{"SKILL.md", "hi\n"}}), kSkillHi);
  // The digest depends on the set of files, not on the order they were met in.
  const std::vector<SkillFile> a = {{"b/x.md", "1"}, {"a", "2"}, {"SKILL.md", "hi\n"}};
  const std::vector<SkillFile> b = {{"SKILL.md", "hi\n"}, {"a", "2"}, {"b/x.md", "1"}};
  EXPECT_EQ(folder_digest(a), folder_digest(b));
  // Path and content boundaries are part of the digest.
  EXPECT_NE(folder_digest({{"ab", "c"}}), folder_digest({{"a", "bc"}}));
  EXPECT_NE(folder_digest({{"a", ""}, {"b", ""}}), folder_digest({{"a", ""}}));
  EXPECT_NE(folder_digest({{"SKILL.md", "hi\n"}}), folder_digest({{"skill.md", "hi\n"}}));
}

TEST(FolderDigest, Limits) {
  struct Case {
    std::size_t files;
    std::size_t bytes_each;
    bool present;
  };
  const std::vector<Case> cases = {
      {500, 1, true},
      {501, 1, false},
      {1, kMaxSkillBytes, true},
      {1, kMaxSkillBytes + 1, false},
      {6, 1'048'576, false},
      {5, 1'048'576, true},
  };
  for (const Case& c : cases) {
    std::vector<SkillFile> files;
    for (std::size_t i = 0; i < c.files; ++i) files.emplace_back("f" + std::to_string(i), std::string(c.bytes_each, 'x'));
    EXPECT_EQ(folder_digest(std::move(files)).has_value(), c.present) << c.files << " x " << c.bytes_each;
  }
}

TEST(SkillRows, NewSkillRowCopiesPluginFactsOnlyForPlugins) {
  struct Case {
    std::string_view source;
    std::optional<std::string> plugin;
    SkillRow want;
  };
  const std::vector<Case> cases = {
      {"plugin", "fmt", SkillRow{"claude-code", "s", "plugin", "fmt", "tools", "github:a/b", "h", "c"}},
      {"plugin", std::nullopt, SkillRow{"claude-code", "s", "plugin", std::nullopt, std::nullopt, std::nullopt, "h", "c"}},
      {"user", "fmt", SkillRow{"claude-code", "s", "user", "fmt", std::nullopt, std::nullopt, "h", "c"}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(new_skill_row("claude-code", "s", c.source, c.plugin, "tools", "github:a/b", "h", "c"), c.want) << c.source;
}

TEST(SkillRows, Writer) {
  EXPECT_EQ(write_skill_row(SkillRow{"codex-cli", "pdf", "user", {}, {}, {}, "ab", {}}),
            R"({"client":"codex-cli","name":"pdf","source":"user","path_hash":"ab"})");
  EXPECT_EQ(write_skill_row(SkillRow{"claude-code", "s", "plugin", "fmt", "tools", "github:a/b", "h", "c"}),
            R"({"client":"claude-code","name":"s","source":"plugin","plugin_name":"fmt","plugin_marketplace":"tools",)"
            R"("plugin_marketplace_source":"github:a/b","path_hash":"h","content_hash":"c"})");
}

}  // namespace
}  // namespace assets
