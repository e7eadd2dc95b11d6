#include "app/observe/hook_bridge/observed_mcp.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>

namespace {

namespace fs = std::filesystem;
using observed_mcp::Registry;
using observed_mcp::ServerRow;
using observed_mcp::ToolSet;

TEST(RecordToolUse, SplitsAtTheFirstSeparator) {
  Registry r;
  EXPECT_TRUE(observed_mcp::record_tool_use(r, "claude-code", "mcp__github__list_issues"));
  EXPECT_FALSE(observed_mcp::record_tool_use(r, "claude-code", "mcp__github__list_issues"));
  EXPECT_TRUE(observed_mcp::record_tool_use(r, "claude-code", "mcp__a__b__c"));
  EXPECT_EQ(r.by_client.at("claude-code").at("github"), (ToolSet{"list_issues"}));
  EXPECT_EQ(r.by_client.at("claude-code").at("a"), (ToolSet{"b__c"}));
}

TEST(RecordToolUse, RefusedNames) {
  const std::string refused[] = {
      "mcp__", "mcp__github", "mcp__github__", "mcp____tool", "mcp_github__x", "Read",
      "mcp__" + std::string(129, 's') + "__tool", "mcp__s__" + std::string(129, 't'),
  };
  for (const auto& name : refused) {
    Registry r;
    EXPECT_FALSE(observed_mcp::record_tool_use(r, "c", name)) << name;
    EXPECT_TRUE(r.by_client.empty() || r.by_client.at("c").empty()) << name;
  }
  Registry r;
  EXPECT_TRUE(observed_mcp::record_tool_use(r, "c", "mcp__" + std::string(128, 's') + "__" + std::string(128, 't')));
}

TEST(RecordToolUse, Caps) {
  Registry r;
  for (int i = 0; i < 200; ++i) ASSERT_TRUE(observed_mcp::record_tool_use(r, "c", "mcp__s__t" + std::to_string(i)));
  EXPECT_FALSE(observed_mcp::record_tool_use(r, "c", "mcp__s__extra"));
  EXPECT_EQ(r.by_client.at("c").at("s").size(), 200u);
  EXPECT_TRUE(r.by_client.at("c").at("s").contains("t199"));

  for (int i = 1; i < 100; ++i) ASSERT_TRUE(observed_mcp::record_tool_use(r, "c", "mcp__s" + std::to_string(i) + "__t"));
  EXPECT_FALSE(observed_mcp::record_tool_use(r, "c", "mcp__s100__t"));
  EXPECT_EQ(r.by_client.at("c").size(), 100u);
  EXPECT_TRUE(observed_mcp::record_tool_use(r, "other", "mcp__s100__t"));
}

TEST(MergeToolsList, FirstTwoHundredSortedAndChangeDetection) {
  Registry r;
  std::vector<std::string> tools;
  for (int i = 249; i >= 0; --i) tools.push_back("t" + std::to_string(1000 + i));
  EXPECT_TRUE(observed_mcp::merge_tools_list(r, "claude-code", "mcp.example.com", tools));
  const ToolSet& set = r.exact_by_host.at("claude-code").at("mcp.example.com");
  EXPECT_EQ(set.size(), 200u);
  EXPECT_EQ(*set.begin(), "t1050");   // the first 200 of the list: 1249 down to 1050
  EXPECT_EQ(*set.rbegin(), "t1249");
  EXPECT_FALSE(observed_mcp::merge_tools_list(r, "claude-code", "mcp.example.com", tools));
  EXPECT_TRUE(observed_mcp::merge_tools_list(r, "claude-code", "mcp.example.com", {"x", "x", "a"}));
  EXPECT_EQ(r.exact_by_host.at("claude-code").at("mcp.example.com"), (ToolSet{"a", "x"}));
  EXPECT_TRUE(observed_mcp::merge_tools_list(r, "claude-code", "empty.example.com", {}));
  EXPECT_FALSE(observed_mcp::merge_tools_list(r, "claude-code", "empty.example.com", {}));

  for (int i = 2; i < 100; ++i) ASSERT_TRUE(observed_mcp::merge_tools_list(r, "c2", "h" + std::to_string(i), {"t"}));
  ASSERT_TRUE(observed_mcp::merge_tools_list(r, "c2", "h0", {"t"}));
  ASSERT_TRUE(observed_mcp::merge_tools_list(r, "c2", "h1", {"t"}));
  EXPECT_FALSE(observed_mcp::merge_tools_list(r, "c2", "h100", {"t"}));
  EXPECT_TRUE(observed_mcp::merge_tools_list(r, "c2", "h1", {"u"}));  // a known host may still change
}

TEST(ApplyToServers, ExactBeforePartialAndNameForm) {
  Registry r;
  observed_mcp::record_tool_use(r, "claude-code", "mcp__github__used");
  observed_mcp::record_tool_use(r, "claude-code", "mcp__my_server_v2__ping");
  observed_mcp::merge_tools_list(r, "claude-code", "api.github.com", {"b", "a"});
  std::vector<ServerRow> rows = {
      {"claude-code", "github", std::string("api.github.com"), {"old"}, std::nullopt},
      {"claude-code", "github", std::nullopt, {}, std::nullopt},
      {"claude-code", "my server.v2", std::nullopt, {}, std::nullopt},
      {"claude-code", "unknown", std::string("other.example"), {"keep"}, std::string("partial")},
      {"codex", "github", std::string("api.github.com"), {}, std::nullopt},
  };
  observed_mcp::apply_to_servers(r, rows);
  EXPECT_EQ(rows[0].tools, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(rows[0].tools_exactness, "exact");
  EXPECT_EQ(rows[1].tools, (std::vector<std::string>{"used"}));
  EXPECT_EQ(rows[1].tools_exactness, "partial");
  EXPECT_EQ(rows[2].tools, (std::vector<std::string>{"ping"}));
  EXPECT_EQ(rows[3].tools, (std::vector<std::string>{"keep"}));
  EXPECT_EQ(rows[3].tools_exactness, "partial");
  EXPECT_TRUE(rows[4].tools.empty());
  EXPECT_FALSE(rows[4].tools_exactness);
}

TEST(RegistryFile, RoundTripAndRefusals) {
  Registry r;
  observed_mcp::record_tool_use(r, "claude-code", "mcp__gh__b");
  observed_mcp::record_tool_use(r, "claude-code", "mcp__gh__a");
  observed_mcp::merge_tools_list(r, "claude-code", "h.example", {"z", "y"});
  const std::string text = observed_mcp::to_json(r);
  EXPECT_EQ(text, R"({"by_client":{"claude-code":{"gh":["a","b"]}},"exact_by_host":{"claude-code":{"h.example":["y","z"]}}})");
  EXPECT_EQ(observed_mcp::parse(text), r);
  EXPECT_EQ(observed_mcp::to_json(Registry{}), R"({"by_client":{},"exact_by_host":{}})");

  Registry only_hooks;
  observed_mcp::record_tool_use(only_hooks, "c", "mcp__s__t");
  EXPECT_EQ(observed_mcp::parse(R"( {"by_client":{"c":{"s":["t"]}},"extra":1} )"), only_hooks);

  const char* refused[] = {
      R"({"exact_by_host":{"c":{"h":["t"]}}})",
      R"({"by_client":{"c":{"s":["t"]}},"by_client":{}})",
      R"({"by_client":{"c":{"s":[1]}}})",
      R"({"by_client":{"c":{"s":"t"}}})",
      R"({"by_client":{"c":[]}})",
      R"({"by_client":{},"exact_by_host":[]})",
      R"({"by_client":{}} x)",
      R"([])",
      "",
  };
  for (const char* t : refused) EXPECT_EQ(observed_mcp::parse(t), Registry{}) << t;
}

class RegistryOnDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/observed-mcp-XXXXXX";
    root_ = ::mkdtemp(tmpl);
    ::chmod(root_.c_str(), 0700);
  }
  void TearDown() override { fs::remove_all(root_); }
  std::string read(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
  }
  fs::path root_;
};

TEST_F(RegistryOnDisk, LoadsOnceAndSavesOnlyWhenChanged) {
  {
    std::ofstream f(root_ / "observed-mcp-tools.json");
    f << R"({"by_client":{"claude-code":{"gh":["a"]}}})";
  }
  hook_bridge::ObservedMcpTools tools([this] { return std::optional<fs::path>(root_); });
  tools.record_mcp_tool("claude-code", "mcp__gh__a");  // known already: no change
  tools.save_if_changed(root_);
  EXPECT_EQ(read(root_ / "observed-mcp-tools.json"), R"({"by_client":{"claude-code":{"gh":["a"]}}})");

  tools.record_mcp_tool("claude-code", "mcp__gh__b");
  tools.save_if_changed(root_);
  EXPECT_EQ(read(root_ / "observed-mcp-tools.json"),
            R"({"by_client":{"claude-code":{"gh":["a","b"]}},"exact_by_host":{}})");
  struct stat st {};
  ASSERT_EQ(::stat((root_ / "observed-mcp-tools.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A list merge tells the caller, who sets the flag.
  EXPECT_TRUE(tools.merge_tools_list("claude-code", "h", {"x"}));
  EXPECT_FALSE(tools.take_changed());

  std::vector<ServerRow> rows = {{"claude-code", "gh", std::nullopt, {}, std::nullopt}};
  tools.merge_observed_mcp_tools(rows);
  EXPECT_EQ(rows[0].tools, (std::vector<std::string>{"a", "b"}));
}

TEST_F(RegistryOnDisk, BrokenFileIsAnEmptyRegistryThatTheNextSaveReplaces) {
  {
    std::ofstream f(root_ / "observed-mcp-tools.json");
    f << "{\"by_client\": \xff}";
  }
  hook_bridge::ObservedMcpTools tools([this] { return std::optional<fs::path>(root_); });
  EXPECT_EQ(tools.copy(), Registry{});
  tools.record_mcp_tool("codex", "mcp__s__t");
  tools.save_if_changed(root_);
  EXPECT_EQ(read(root_ / "observed-mcp-tools.json"), R"({"by_client":{"codex":{"s":["t"]}},"exact_by_host":{}})");
}

}  // namespace
