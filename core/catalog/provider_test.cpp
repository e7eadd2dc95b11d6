#include "core/catalog/provider.h"

#include <gtest/gtest.h>

#include "core/catalog/catalog.h"

namespace {

TEST(ProviderName, Table) {
  using rdl::envelope::provider_name;
  for (const char* s : {"codex", "chatgpt", "codex-cli"}) EXPECT_EQ(provider_name(s), "openai") << s;
  for (const char* s : {"claude", "claude-code", "claude-desktop"}) EXPECT_EQ(provider_name(s), "anthropic") << s;
  for (const char* s : {"gemini", "gemini-cli"}) EXPECT_EQ(provider_name(s), "gcp.gemini") << s;
  for (const char* s : {"copilot", "Claude", "claude ", ""}) EXPECT_EQ(provider_name(s), std::nullopt) << s;
}

TEST(AccountKind, Tables) {
  using rdl::classify::account_kind_for_plan;
  struct Case {
    const char* provider;
    const char* plan;
    std::optional<std::string> kind;
  };
  const Case cases[] = {
      {"anthropic", "enterprise", "organization"}, {"anthropic", "free", "individual"},
      {"anthropic", "max", "individual"},          {"anthropic", "pro", "individual"},
      {"anthropic", " Team ", "organization"},     {"anthropic", "business", std::nullopt},
      {"gcp.gemini", "enterprise", "organization"}, {"gcp.gemini", "free", "individual"},
      {"gcp.gemini", "pro", "individual"},         {"gcp.gemini", "ULTRA", "individual"},
      {"gcp.gemini", "workspace", "organization"}, {"gcp.gemini", "team", std::nullopt},
      {"openai", "business", "organization"},      {"openai", "edu", "organization"},
      {"openai", "enterprise", "organization"},    {"openai", "free", "individual"},
      {"openai", "Plus", "individual"},            {"openai", "pro", "individual"},
      {"openai", "\u00a0team\n", "organization"},  {"openai", "max", std::nullopt},
      {"OpenAI", "team", std::nullopt},            {"copilot", "team", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(account_kind_for_plan(c.provider, c.plan), c.kind) << c.provider << "/" << c.plan;
  EXPECT_EQ(rdl::classify::provider_record("anthropic", "team"), "organization");
}

catalog::SnapshotAccountRow full_row(std::string tool, std::optional<std::string> plan) {
  return {tool, "key", "config", "a@b.example", "org-1", "Org", std::move(plan), "seat", "billing", std::nullopt};
}

TEST(ProviderFields, KeepDetails) {
  auto row = catalog::provider_fields_for_row(full_row("claude-code", "Max"), true);
  EXPECT_EQ(row.account_type, "individual");
  EXPECT_EQ(row.email, "a@b.example");
  EXPECT_EQ(row.plan, "Max");  // kept as written
  EXPECT_EQ(catalog::provider_fields_for_row(full_row("copilot", "team"), true).account_type, std::nullopt);
  EXPECT_EQ(catalog::provider_fields_for_row(full_row("codex", std::nullopt), true).account_type, std::nullopt);
  EXPECT_EQ(catalog::provider_fields_for_row(full_row("codex", "billing"), true).account_type, std::nullopt);
}

TEST(ProviderFields, WithoutDetails) {
  auto row = catalog::provider_fields_for_row(full_row("codex", "team"), false);
  EXPECT_EQ(row, (catalog::SnapshotAccountRow{"codex", "key", "config", std::nullopt, std::nullopt, std::nullopt,
                                               std::nullopt, std::nullopt, std::nullopt, std::nullopt}));
}

TEST(Adapters, CallersNames) {
  const auto& ix = catalog::init_index();
  EXPECT_EQ(catalog::resolve_slug(ix, "OpenAI.Codex_2p2nqsd0c76g0", catalog::package_origin::store, std::nullopt),
            "50BDFD77-8903-4850-9FFE-6E8522F64D5B");
  EXPECT_EQ(catalog::slug_by_package_family(
                ix, R"(C:\Program Files\WindowsApps\OpenAI.Codex_1.0.0.0_x64__2p2nqsd0c76g0\Codex.exe)",
                "50BDFD77-8903-4850-9FFE-6E8522F64D5B"),
            "OpenAI.Codex_2p2nqsd0c76g0");
  EXPECT_TRUE(catalog::is_match(catalog::find_app_by_name_and_publisher("Codex", std::nullopt)));
  EXPECT_EQ(&catalog::init_apps_b(), &catalog::init_ai_domains());
  EXPECT_EQ(&ix.cli_binary_names(), &ix.windows_cli_binaries);
  EXPECT_EQ(&ix.package_family_names(), &ix.package_families);
}

}  // namespace
