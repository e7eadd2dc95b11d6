#include "core/rdl/redact/hosts/hosts.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace {

using rdl::redact::private_host_category;
using rdl::redact::url_host;

TEST(Hosts, NormalizeHostName) {
  EXPECT_EQ(rdl::normalize_host_name("  Ann.Lee@Example.COM.. "), "example.com");
  EXPECT_EQ(rdl::normalize_host_name("a@b@Second.org"), "second.org");
  EXPECT_EQ(rdl::normalize_host_name("\xE2\x80\x83" "Corp.Example\t"), "corp.example");
  EXPECT_EQ(rdl::normalize_host_name(""), "");
}

TEST(Hosts, UrlHost) {
  EXPECT_EQ(url_host("https://user:pw@WWW.Example.COM:8443/a/b?q=1#frag"), "www.example.com");
  EXPECT_EQ(url_host("example.com:443"), "example.com");
  EXPECT_EQ(url_host("example.com."), "example.com");
  EXPECT_EQ(url_host("http://a.example/redirect?to=https://b.example/x"), "b.example");
  EXPECT_EQ(url_host("http://[::1]:8080/"), "[");
  EXPECT_EQ(url_host("  "), "");
  EXPECT_EQ(url_host("https://"), "");
}

TEST(Hosts, TableShape) {
  const auto& table = rdl::redact::private_host_table();
  ASSERT_EQ(table.size(), 120u);
  const std::vector<std::pair<std::string, int>> expected = {
      {"banking", 30}, {"health", 21}, {"webmail", 19}, {"dating", 16}, {"religion", 13}, {"union", 13}, {"whistleblower", 8}};
  std::size_t i = 0;
  std::set<std::string> seen;
  for (const auto& [category, count] : expected) {
    for (int n = 0; n < count; ++n, ++i) {
      ASSERT_LT(i, table.size());
      EXPECT_EQ(table[i].category, category) << i;
      const std::string& d = table[i].domain;
      EXPECT_TRUE(seen.insert(d).second) << d << " occurs twice";
      int dots = 0;
      for (char c : d) {
        dots += c == '.';
        EXPECT_TRUE((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-') << d;
      }
      EXPECT_TRUE(dots == 1 || dots == 2) << d;
      EXPECT_EQ(url_host(d), d);
    }
  }
  // No domain lies under another, so the order of the rows never hides one.
  for (const auto& a : table)
    for (const auto& b : table)
      if (&a != &b) {
        EXPECT_FALSE(a.domain.ends_with("." + b.domain)) << a.domain << " under " << b.domain;
      }
}

TEST(Hosts, Categories) {
  const std::vector<std::string> none;
  EXPECT_EQ(private_host_category("sparkasse.de", none), "banking");
  EXPECT_EQ(private_host_category("https://u:p@Online.Sparkasse.DE:443/x", none), "banking");
  EXPECT_EQ(private_host_category("mysparkasse.de", none), std::nullopt);
  EXPECT_EQ(private_host_category("login.netbankingportal.example", none), "banking");
  EXPECT_EQ(private_host_category("doctolib.de", none), "health");
  EXPECT_EQ(private_host_category("mail.google.com", none), "webmail");
  EXPECT_EQ(private_host_category("google.com", none), std::nullopt);
  EXPECT_EQ(private_host_category("whistleblower.org", none), "whistleblower");
  EXPECT_EQ(private_host_category("[::1]", none), std::nullopt);
  EXPECT_EQ(private_host_category("", none), std::nullopt);
  EXPECT_EQ(private_host_category("   ", none), std::nullopt);
  EXPECT_EQ(private_host_category("https://", none), std::nullopt);

  const std::vector<std::string> org = {"https://Corp.Example/", "other.example"};
  EXPECT_EQ(private_host_category("wiki.corp.example", org), "org");
  EXPECT_EQ(private_host_category("other.example", org), "org");
  EXPECT_EQ(private_host_category("xcorp.example", org), std::nullopt);
  EXPECT_EQ(private_host_category("ebanking.corp.example", org), "banking");
  EXPECT_EQ(private_host_category("wiki.corp.example", none), std::nullopt);
}

TEST(Hosts, HostAttributes) {
  base::Json::object_t attrs;
  attrs["url.domain"] = "a.example";
  attrs["server.address"] = 5;
  attrs["morvenet.tool.mcp.url_host"] = "c.example";
  attrs["morvenet.tool.target"] = base::Json{{"url_host", "d.example"}};
  const auto hosts = rdl::redact::host_attributes(attrs);
  ASSERT_EQ(hosts.size(), 3u);
  EXPECT_EQ(hosts[0], "a.example");
  EXPECT_EQ(hosts[1], "c.example");
  EXPECT_EQ(hosts[2], "d.example");
  attrs["morvenet.tool.target"] = "e.example";
  EXPECT_EQ(rdl::redact::host_attributes(attrs).size(), 2u);
}

TEST(Hosts, BrokenDocument) {
  EXPECT_FALSE(rdl::redact::parse_private_host_table("{").has_value());
  EXPECT_FALSE(rdl::redact::parse_private_host_table(R"({"rows":[["banking"]]})").has_value());
  EXPECT_TRUE(rdl::redact::parse_private_host_table(R"({"rows":[]})").has_value());
}

}  // namespace
