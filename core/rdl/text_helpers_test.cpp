#include "core/rdl/text_helpers.h"

#include <gtest/gtest.h>

namespace {

TEST(PathUtil, SplitComponents) {
  using V = std::vector<std::string>;
  EXPECT_EQ(path_util::split_components(R"(C:\Program Files\App\)"), (V{"c:", "program files", "app"}));
  EXPECT_EQ(path_util::split_components(R"(\\?\C:\A\.\B)"), (V{"c:", "a", "b"}));
  EXPECT_EQ(path_util::split_components(R"(\\.\C:\A)"), (V{"c:", "a"}));
  EXPECT_EQ(path_util::split_components(R"(C:\..\..\A\..\B)"), (V{"c:", "b"}));
  EXPECT_EQ(path_util::split_components(R"(..\a\..\..\b)"), (V{"b"}));
  EXPECT_EQ(path_util::split_components("/ÄRGER/ß"), (V{"ärger", "ß"}));
  EXPECT_EQ(path_util::split_components("\\\\?"), (V{"?"}));
}

TEST(PathUtil, IsUnderRoot) {
  struct Case { const char* path; std::optional<std::string> root; bool under; };
  const Case cases[] = {
      {R"(C:\Program Files\App\app.exe)", std::string(R"(c:/program files/)"), true},
      {R"(C:\Program Files\App\app.exe)", std::string(R"(C:\PROGRAM FILES\.)"), true},
      {R"(\\?\C:\Program Files\App\app.exe)", std::string(R"(C:\Program Files)"), true},
      {R"(\\.\C:\Program Files\x)", std::string(R"(C:\Program Files)"), true},
      {R"(C:\Program Files)", std::string(R"(C:\Program Files)"), false},
      {R"(C:\Program Files2\x)", std::string(R"(C:\Program Files)"), false},
      {R"(C:\x)", std::string(R"(C:\)"), true},
      {R"(C:\..\x)", std::string(R"(C:\)"), true},
      {R"(D:\x)", std::string(R"(C:\)"), false},
      {R"(C:\x)", std::nullopt, false},
      {R"(C:\x)", std::string(""), false},
  };
  for (const auto& c : cases) EXPECT_EQ(path_util::is_under_root(c.path, c.root), c.under) << c.path;
}

TEST(PathUtil, Join2Executables) {
  using V = std::vector<std::string>;
  EXPECT_EQ(path_util::join2(std::string(R"("C:\Apps\Tool\uninstall.exe" /S)"), std::string(R"(C:\Apps\Tool\tool.EXE,0)")),
            (V{R"(C:\Apps\Tool\uninstall.exe)", R"(C:\Apps\Tool\tool.EXE)"}));
  EXPECT_EQ(path_util::join2(std::string(R"(C:\Apps\a.exe --x)"), std::nullopt), (V{R"(C:\Apps\a.exe)"}));
  EXPECT_TRUE(path_util::join2(std::string(R"(%ProgramFiles%\a.exe)"), std::string("MsiExec.exe /X{1}")).empty());
  EXPECT_TRUE(path_util::join2(std::string(R"("C:\a.exe)"), std::string(R"(C:\.exe)")).empty());
  EXPECT_TRUE(path_util::join2(std::string(R"(C:\a.exec)"), std::string(R"(C:\dir\)")).empty());
  EXPECT_EQ(path_util::join2(std::string(R"(\\server\share\a.exe)"), std::nullopt), (V{R"(\\server\share\a.exe)"}));
}

TEST(Text, TrimmedNonEmpty) {
  EXPECT_EQ(text::trimmed_non_empty(std::string("  Acme\u00a0")), "Acme");
  EXPECT_FALSE(text::trimmed_non_empty(std::string(" \t\u2003")));
  EXPECT_FALSE(text::trimmed_non_empty(std::nullopt));
}

TEST(Text, DomainNames) {
  EXPECT_TRUE(text::is_domain_name("a.b"));
  EXPECT_TRUE(text::is_domain_name("mail.example-1.com"));
  EXPECT_FALSE(text::is_domain_name("localhost"));
  EXPECT_FALSE(text::is_domain_name("-a.com"));
  EXPECT_FALSE(text::is_domain_name("a-.com"));
  EXPECT_FALSE(text::is_domain_name("Example.com"));
  EXPECT_FALSE(text::is_domain_name(".a.com"));
  EXPECT_FALSE(text::is_domain_name("a.com."));
  EXPECT_FALSE(text::is_domain_name("a..com"));
  EXPECT_FALSE(text::is_domain_name("a_b.com"));
  EXPECT_FALSE(text::is_domain_name(""));
  EXPECT_FALSE(text::is_domain_name(std::string(64, 'a') + ".com"));
  EXPECT_TRUE(text::is_domain_name(std::string(63, 'a') + ".com"));
  std::string long_name;
  while (long_name.size() < 254) long_name += "abcdefghi.";
  long_name.resize(254);
  long_name.back() = 'x';
  EXPECT_FALSE(text::is_domain_name(long_name));
  long_name.resize(253);
  if (long_name.back() == '.') long_name.back() = 'y';
  EXPECT_TRUE(text::is_domain_name(long_name));
}

TEST(Net, UnprivilegedPort) {
  EXPECT_FALSE(net::is_unprivileged_port(1023).first);
  EXPECT_TRUE(net::is_unprivileged_port(1024).first);
  EXPECT_TRUE(net::is_unprivileged_port(65535).first);
  EXPECT_EQ(net::is_unprivileged_port(65535).second, 65535);
  EXPECT_FALSE(net::is_unprivileged_port(65536).first);
  EXPECT_EQ(net::is_unprivileged_port(65536).second, 0);
  EXPECT_FALSE(net::is_unprivileged_port(std::nullopt).first);
}

TEST(Assets, OwnerRepoSlug) {
  EXPECT_TRUE(assets::is_owner_repo_slug("my.org/re.po"));
  EXPECT_TRUE(assets::is_owner_repo_slug("a-b/c_d"));
  EXPECT_FALSE(assets::is_owner_repo_slug("/repo"));
  EXPECT_FALSE(assets::is_owner_repo_slug("owner/"));
  EXPECT_FALSE(assets::is_owner_repo_slug("./repo"));
  EXPECT_FALSE(assets::is_owner_repo_slug("../repo"));
  EXPECT_FALSE(assets::is_owner_repo_slug("a/b/c"));
  EXPECT_FALSE(assets::is_owner_repo_slug("noslash"));
  EXPECT_FALSE(assets::is_owner_repo_slug(std::string(101, 'a') + "/r"));
  EXPECT_TRUE(assets::is_owner_repo_slug(std::string(100, 'a') + "/r"));
  EXPECT_FALSE(assets::is_owner_repo_slug("a b/c"));
}

}  // namespace
