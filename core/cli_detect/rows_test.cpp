#include "core/cli_detect/rows.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/catalog/index.h"
#include "core/cli_detect/pe_header.h"

namespace cli_detect {
namespace {

AppStatusRow row(std::string id, bool running = false, std::optional<std::string> cli = std::nullopt) {
  AppStatusRow r;
  r.display_name = id;
  r.bundle_id = std::move(id);
  r.vendor = "v";
  r.running = running;
  r.cli_binary = std::move(cli);
  return r;
}

std::vector<std::string> ids(const std::vector<AppStatusRow>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.bundle_id + (r.running ? "+" : "-"));
  return out;
}

TEST(CliDetectRows, SameRows) {
  std::vector<AppStatusRow> a = {row("cli:a"), row("cli:b")};
  auto b = a;
  EXPECT_TRUE(same_rows(a, b));
  b[1].logo_slug = "x";
  EXPECT_FALSE(same_rows(a, b));
  b = a;
  b[0].running = true;
  EXPECT_FALSE(same_rows(a, b));
  EXPECT_FALSE(same_rows(a, {row("cli:a")}));
}

TEST(CliDetectRows, MergedRowsListARunningToolOnce) {
  AiAppMaps maps;
  rows_into_map({row("com.a"), row("com.b")}, maps.installed_apps);
  rows_into_map({row("com.b", true)}, maps.running_apps);
  take_cli_prefixed({row("cli:codex-cli", true), row("com.not-cli"), row("cli:gemini-cli")}, false, maps.installed_cli);
  take_cli_prefixed({row("cli:codex-cli")}, true, maps.running_cli);
  EXPECT_EQ(maps.installed_cli.size(), 2u);
  EXPECT_EQ(ids(merged_rows(maps)),
            (std::vector<std::string>{"com.a-", "com.b+", "cli:gemini-cli-", "cli:codex-cli+"}));
  EXPECT_TRUE(merged_rows(AiAppMaps{}).empty());
}

TEST(CliDetectRows, SnapshotAppsLeaveToolsOut) {
  const auto apps = collect_non_cli_rows({row("com.a", true), row("cli:x"), row("com.c", false, "c")});
  ASSERT_EQ(apps.size(), 1u);
  EXPECT_EQ(apps[0].bundle_id, "com.a");
  EXPECT_TRUE(apps[0].installed);
  EXPECT_TRUE(apps[0].running);
  EXPECT_FALSE(apps[0].app_version || apps[0].last_running_at);
}

TEST(DesktopAppTests, CatalogMatchAllowed) {
  const auto catalog = catalog::load_embedded_index();
  // Cursor's Linux executable is a catalogued desktop app; "codex" is only a tool.
  EXPECT_TRUE(catalog_match_allowed(catalog, "cursor", std::nullopt));
  EXPECT_FALSE(catalog_match_allowed(catalog, "unknown-app", std::nullopt));
  catalog::CatalogIndex cursor_as_tool = catalog;
  cursor_as_tool.cli_apps.push_back({"cursor", "Cursor", "Anysphere", {"cursor"}, std::nullopt});
  EXPECT_FALSE(catalog_match_allowed(cursor_as_tool, "cursor", std::nullopt));
  catalog::CatalogIndex no_tools = catalog;
  no_tools.cli_apps.clear();
  EXPECT_TRUE(catalog_match_allowed(no_tools, "cursor", std::nullopt));
}

std::vector<std::uint8_t> pe(std::uint32_t e_lfanew, std::uint16_t opt_size, std::uint16_t magic, std::uint16_t subsystem,
                             std::size_t length) {
  std::vector<std::uint8_t> b(length, 0);
  auto put16 = [&](std::size_t at, std::uint16_t v) {
    if (at + 1 < b.size()) b[at] = v & 0xFF, b[at + 1] = v >> 8;
  };
  auto put32 = [&](std::size_t at, std::uint32_t v) { put16(at, v & 0xFFFF), put16(at + 2, v >> 16); };
  if (b.size() >= 2) b[0] = 'M', b[1] = 'Z';
  put32(0x3C, e_lfanew);
  put32(e_lfanew, 0x4550);
  put16(e_lfanew + 20, opt_size);
  put16(e_lfanew + 24, magic);
  put16(e_lfanew + 92, subsystem);
  return b;
}

TEST(DesktopAppTests, PeSubsystem) {
  const struct {
    const char* what;
    std::vector<std::uint8_t> bytes;
    int answer;
  } cases[] = {
      {"empty", {}, 2},
      {"one byte", {'M'}, 2},
      {"63 bytes", pe(0, 0, 0, 0, 63), 2},
      {"gui pe32+", pe(64, 240, 0x20B, 2, 64 + 94), 1},
      {"console pe32+", pe(64, 240, 0x20B, 3, 64 + 94), 0},
      {"gui pe32", pe(64, 224, 0x10B, 2, 512), 1},
      {"small optional header", pe(64, 69, 0x20B, 2, 512), 2},
      {"bad magic", pe(64, 240, 0x107, 2, 512), 2},
      {"cut before subsystem", pe(64, 240, 0x20B, 2, 64 + 93), 2},
      {"offset past end", pe(0xFFFFFFF0u, 240, 0x20B, 2, 256), 2},
      {"offset at end", pe(252, 240, 0x20B, 2, 256), 2},
      {"no signature", pe(64, 240, 0x20B, 2, 512), 1},
  };
  for (const auto& c : cases) {
    std::vector<std::uint8_t> bytes = c.bytes;
    if (std::string_view(c.what) == "no signature") bytes[64] = 'X';
    const int expected = std::string_view(c.what) == "no signature" ? 2 : c.answer;
    // An exact-size heap copy, so that a read past the end shows under the sanitizers.
    auto exact = std::make_unique<std::uint8_t[]>(bytes.size() + (bytes.empty() ? 1 : 0));
    std::copy(bytes.begin(), bytes.end(), exact.get());
    EXPECT_EQ(cli_scan::pe_subsystem_is_gui({exact.get(), bytes.size()}), expected) << c.what;
  }
  const std::uint8_t elf[] = {0x7F, 'E', 'L', 'F', 2, 1, 1, 0};
  EXPECT_EQ(cli_scan::pe_subsystem_is_gui(elf), 2);
}

}  // namespace
}  // namespace cli_detect
