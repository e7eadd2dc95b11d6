#include "core/inventory/locations.h"

#include <gtest/gtest.h>

#include "core/inventory/test_tree.h"

namespace inventory {
namespace {

using testing::TempTree;

TEST(DefaultLocations, DefaultRecord) {
  TempTree t;
  t.folder(".nvm/versions/node/v22.0.0");
  t.folder(".nvm/versions/node/v20.0.0");
  const auto l = default_locations(t.root(), "/p1:/p2");
  const std::vector<fs::path> expected = {"/p1",
                                          "/p2",
                                          "/opt/homebrew/bin",
                                          "/usr/local/bin",
                                          "/usr/bin",
                                          t / ".local/bin",
                                          t / ".claude/local",
                                          t / ".npm-global/bin",
                                          t / ".bun/bin",
                                          t / ".volta/bin",
                                          t / ".cargo/bin",
                                          t / ".nvm/versions/node/v20.0.0/bin",
                                          t / ".nvm/versions/node/v22.0.0/bin"};
  EXPECT_EQ(l.search_folders, expected);
  EXPECT_EQ(l.application_folders, (std::vector<fs::path>{"/Applications", t / "Applications"}));
  EXPECT_EQ(l.codex_managed_file, "/etc/codex/managed_config.toml");
  EXPECT_TRUE(l.local_runtimes.empty());
  EXPECT_FALSE(l.ollama_models_folder);
  EXPECT_EQ(default_locations(t.root(), std::nullopt).search_folders.front(), "/opt/homebrew/bin");
}

TEST(DefaultLocations, LinuxRecord) {
  TempTree t;
  const auto etc = t.folder("etc");
  t.write("usr/bin/ollama", "");
  const auto service = t.folder("service-models/manifests").parent_path();
  LinuxInputs in;
  in.search.profile = t.root().native();
  in.search.local = (t / ".local/share").native();
  in.search.path_entries = {"relative", (t / ".local/share/Morvenet/bin").native(), "/opt/x"};
  in.path_env = "relative:" + (t / ".local/share/Morvenet/bin").native() + ":/opt/x";
  in.etc = etc;
  in.ollama_programs = {t / "usr/local/bin/ollama", t / "usr/bin/ollama"};
  in.ollama_service_models = service;
  in.gemini_system = "relative.json";
  const auto l = linux_locations(t.root(), in);
  EXPECT_TRUE(l.application_folders.empty());
  for (const auto& f : l.search_folders) {
    EXPECT_TRUE(f.is_absolute()) << f;
    EXPECT_NE(f, t / ".local/share/Morvenet/bin");
  }
  const std::vector<fs::path> head(l.search_folders.begin(), l.search_folders.begin() + 4);
  EXPECT_EQ(head, (std::vector<fs::path>{"/opt/x", "/opt/homebrew/bin", "/usr/local/bin", "/usr/bin"}));
  EXPECT_EQ(std::count(l.search_folders.begin(), l.search_folders.end(), t / ".grok/bin"), 1);
  EXPECT_EQ(std::count(l.search_folders.begin(), l.search_folders.end(), t / ".local/bin"), 1);
  EXPECT_EQ(l.claude_managed_folder, etc / "claude-code");
  EXPECT_EQ(l.codex_managed_file, etc / "codex/managed_config.toml");
  EXPECT_EQ(l.gemini_managed_file, etc / "gemini-cli/settings.json");
  EXPECT_EQ(l.vscode_user_folder, t / ".config/Code/User");
  EXPECT_EQ(l.local_runtimes, (std::vector<LocalRuntimeExe>{{"ollama", t / "usr/bin/ollama"},
                                                            {"lm-studio", t / ".lmstudio/bin/lms"}}));
  EXPECT_EQ(l.app_install_folders,
            (std::vector<fs::path>{"/usr/share/cursor", "/opt/Cursor", "/opt/cursor", "/opt", t / "Applications",
                                   t / ".local/bin"}));
  // No models of the user's own: the system service's folder.
  EXPECT_EQ(l.ollama_models_folder, service);

  in.gemini_system = "/srv/gemini.json";
  in.ollama_models = "models";  // relative: ignored
  t.folder(".ollama/models/manifests");
  const auto l2 = linux_locations(t.root(), in);
  EXPECT_EQ(l2.gemini_managed_file, "/srv/gemini.json");
  EXPECT_EQ(l2.ollama_models_folder, t / ".ollama/models");
  in.ollama_models = "/data/models";
  EXPECT_EQ(linux_locations(t.root(), in).ollama_models_folder, "/data/models");
}

TEST(DefaultLocations, ToolPresent) {
  TempTree t;
  EXPECT_FALSE(tool_present(t.root(), ManagedTool::claude_code));
  t.write(".claude.json", "{}");
  t.folder(".grok");
  const struct {
    std::uint8_t tool;
    bool present;
  } cases[] = {{0, true}, {1, false}, {2, false}, {3, false}, {4, true}, {5, false}, {255, false}};
  for (const auto& c : cases) EXPECT_EQ(tool_present(t.root(), c.tool), c.present) << int(c.tool);
  t.folder(".copilot");
  EXPECT_TRUE(tool_present(t.root(), ManagedTool::copilot));
  std::filesystem::create_symlink(t / "missing", t / ".codex");
  EXPECT_FALSE(tool_present(t.root(), ManagedTool::codex));
  EXPECT_FALSE(tool_present(fs::path(), ManagedTool::claude_code));
}

}  // namespace
}  // namespace inventory
