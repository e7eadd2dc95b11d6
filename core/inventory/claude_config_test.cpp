// The streamed, reduced read of Claude Code's user configuration.
#include "core/inventory/claude_config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/inventory/test_tree.h"

namespace inventory {
namespace {

using Outcome = ClaudeConfigRead::Outcome;
using testing::TempTree;

std::string show(const ClaudeConfigRead& r) {
  switch (r.outcome) {
    case Outcome::absent: return "absent";
    case Outcome::too_large: return "too large";
    case Outcome::unreadable: return "unreadable";
    case Outcome::reduced: return r.text;
  }
  return "?";
}

TEST(ConfigReadersClaudeConfig, KeepsOnlyTheMembersTheScanUses) {
  struct Case {
    const char* name;
    std::string text;
    const ProjectMembers* members;
    std::string want;
  };
  const ProjectMembers* scan = &scan_project_members();
  const ProjectMembers* asset = &asset_project_members();
  const Case cases[] = {
      {"the reduction",
       R"({"a":1,"mcpServers":{"x":{"command":"npx"}},"projects":{"/p":{"history":[1],"mcpServers":{}},"/q":{}},"oauthAccount":{"emailAddress":"a@b.c"}})",
       scan,
       R"({"mcpServers":{"x":{"command":"npx"}},"oauthAccount":{"emailAddress":"a@b.c"},"projects":{"/p":{"mcpServers":{}},"/q":{}}})"},
      {"the asset scan keeps disabled servers too",
       R"({"projects":{"/p":{"disabledMcpServers":["a"],"mcpServers":{"a":{}},"allowedTools":[]}}})", asset,
       R"({"projects":{"/p":{"disabledMcpServers":["a"],"mcpServers":{"a":{}}}}})"},
      {"the configuration scan ignores them",
       R"({"projects":{"/p":{"disabledMcpServers":["a"],"mcpServers":{"a":{}}}}})", scan,
       R"({"projects":{"/p":{"mcpServers":{"a":{}}}}})"},
      {"nothing kept", R"({"numStartups":3,"tips":{"x":[1,{"y":null}]}})", scan, "{}"},
      {"kept values whole, number kinds kept", R"({"mcpServers":{"s":{"n":-1,"u":18446744073709551615,"f":1.5,"b":false,"z":null,"a":["\u00e9"]}}})",
       scan, R"({"mcpServers":{"s":{"a":["é"],"b":false,"f":1.5,"n":-1,"u":18446744073709551615,"z":null}}})"},
      {"white space around the document", " \n{ \"oauthAccount\" : 1 }\n", scan, R"({"oauthAccount":1})"},
      {"not json", "not json", scan, "unreadable"},
      {"empty", "", scan, "unreadable"},
      {"truncated", R"({"mcpServers":{"x":)", scan, "unreadable"},
      {"trailing content", R"({} {})", scan, "unreadable"},
      {"top level array", "[]", scan, "unreadable"},
      {"projects not an object", R"({"projects":[]})", scan, "unreadable"},
      {"a project not an object", R"({"projects":{"/p":1}})", scan, "unreadable"},
      {"duplicate kept member", R"({"mcpServers":{},"mcpServers":{}})", scan, "unreadable"},
      {"duplicate project", R"({"projects":{"/p":{},"/p":{}}})", scan, "unreadable"},
      {"duplicate inside a kept value", R"({"mcpServers":{"x":{},"x":{}}})", scan, "unreadable"},
      {"duplicate project member", R"({"projects":{"/p":{"mcpServers":{},"mcpServers":{}}}})", scan, "unreadable"},
      {"invalid utf-8 in a skipped string", "{\"tips\":\"\xff\"}", scan, "unreadable"},
      {"lone surrogate in a skipped string", R"({"tips":"\ud83d"})", scan, "unreadable"},
      {"comments are not json", "{/* c */}", scan, "unreadable"},
      {"a NUL byte after the document", std::string("{}\0", 3), scan, "unreadable"},
      {"content after a NUL byte", std::string("{\"oauthAccount\":1} \0{\"x\"", 24), scan, "unreadable"},
  };
  for (const Case& c : cases) EXPECT_EQ(show(reduce_claude_config(c.text, *c.members)), c.want) << c.name;
}

TEST(ConfigReadersClaudeConfig, DepthAndKeptSizeAreBounded) {
  auto nested = [](std::size_t levels, const char* where) {
    // `levels` arrays inside the top-level object, under `where`.
    return std::string("{\"") + where + "\":" + std::string(levels, '[') + std::string(levels, ']') + "}";
  };
  // The top-level object is one level: 127 arrays below it reach depth 128.
  EXPECT_EQ(reduce_claude_config(nested(127, "mcpServers"), scan_project_members()).outcome, Outcome::reduced);
  EXPECT_EQ(reduce_claude_config(nested(128, "mcpServers"), scan_project_members()).outcome, Outcome::unreadable);
  EXPECT_EQ(reduce_claude_config(nested(128, "skipped"), scan_project_members()).outcome, Outcome::unreadable);
  EXPECT_EQ(reduce_claude_config(nested(100000, "skipped"), scan_project_members()).outcome, Outcome::unreadable);

  const std::string big(kMaxClaudeConfigKeptBytes, 'x');
  EXPECT_EQ(reduce_claude_config(R"({"mcpServers":{"s":")" + big + "\"}}", scan_project_members()).outcome,
            Outcome::too_large);
  EXPECT_EQ(reduce_claude_config(R"({"projects":{"/p":{"mcpServers":{"s":")" + big + "\"}}}}", scan_project_members()).outcome,
            Outcome::too_large);
  // A skipped member of the same size costs nothing.
  EXPECT_EQ(show(reduce_claude_config(R"({"history":")" + big + R"(","oauthAccount":{}})", scan_project_members())),
            R"({"oauthAccount":{}})");
  // Kept values add up: 16,385 strings of 1 KiB are over the bound together.
  const std::string kib = "\"" + std::string(1024, 'v') + "\"";
  std::string many = R"({"mcpServers":{"s":[)";
  for (std::size_t i = 0; i < kMaxClaudeConfigKeptBytes / 1024 + 1; ++i) many += (i ? "," : "") + kib;
  many += "]}}";
  EXPECT_EQ(reduce_claude_config(many, scan_project_members()).outcome, Outcome::too_large);
}

TEST(ConfigReadersClaudeConfig, FileOutcomes) {
  TempTree t;
  t.write("ok.json", R"({"mcpServers":{"fs":{"command":"npx"}},"history":[1,2,3]})");
  t.folder("folder.json");
  ASSERT_EQ(::mkfifo((t / "fifo.json").c_str(), 0600), 0);
  std::filesystem::create_symlink(t / "ok.json", t / "link.json");
  // Sparse files: the one of exactly the limit is read (its zero bytes are no JSON), one
  // byte more is too large without a byte read.
  for (auto [name, size] : {std::pair{"exact.json", kMaxClaudeConfigBytes}, std::pair{"over.json", kMaxClaudeConfigBytes + 1}}) {
    const int fd = ::open((t / name).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
    ::close(fd);
  }
  struct Case {
    const char* name;
    std::string want;
  };
  const Case cases[] = {
      {"ok.json", R"({"mcpServers":{"fs":{"command":"npx"}}})"},
      {"link.json", R"({"mcpServers":{"fs":{"command":"npx"}}})"},
      {"missing.json", "absent"},
      {"folder.json", "unreadable"},
      {"fifo.json", "unreadable"},
      {"exact.json", "unreadable"},
      {"over.json", "too large"},
  };
  for (const Case& c : cases) EXPECT_EQ(show(read_claude_config(t / c.name)), c.want) << c.name;
  EXPECT_EQ(show(read_claude_config(t / "ok.json/below")), "absent");
}

TEST(ConfigReadersClaudeConfig, ReadsAcrossBufferBoundaries) {
  // A kept string that straddles many 8 KiB buffers, after a skipped member that does too.
  TempTree t;
  const std::string skipped(3 * kClaudeConfigBufferBytes + 17, 'h');
  const std::string kept(2 * kClaudeConfigBufferBytes + 5, 'k');
  t.write("c.json", R"({"history":")" + skipped + R"(","oauthAccount":{"v":")" + kept + "\"}}");
  EXPECT_EQ(show(read_claude_config(t / "c.json")), R"({"oauthAccount":{"v":")" + kept + "\"}}");
}

}  // namespace
}  // namespace inventory
