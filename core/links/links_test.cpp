#include "core/links/links.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace links {
namespace {

constexpr std::string_view kTags = "utm_source=morvenet-desktop&utm_medium=app&utm_campaign=desktop-app&utm_content=";
const std::vector<std::string_view> kHosts = {"id.example.test", "www.example.test", "console.example.test",
                                              "console.staging.example.test"};

std::string tagged(std::string_view prefix, std::string_view id, std::string_view suffix = "") {
  return std::string(prefix) + std::string(kTags) + std::string(id) + std::string(suffix);
}

TEST(ConsoleLinks, TheTenLinkIdsAreKnownExactly) {
  const std::vector<std::string_view> ids = {"about-support",       "account-guides",        "account-contact",
                                             "account-glossary",    "account-changelog",     "tray-open-console",
                                             "account-help-center", "header-open-console",   "notice-privacy-policy",
                                             "settings-privacy-policy"};
  ASSERT_EQ(link_ids().size(), ids.size());
  for (std::string_view id : ids) EXPECT_TRUE(parse_link_id(id)) << id;
  for (std::string_view id : {"Tray-Open-Console", "tray-open-console ", "", "open-console", "ABOUT-SUPPORT"})
    EXPECT_FALSE(parse_link_id(id)) << id;
}

TEST(ConsoleLinks, TagLinkTable) {
  struct Case {
    std::string_view link;
    std::string_view id;
    std::string want;  // empty: unchanged
  };
  const std::vector<Case> cases = {
      {"https://console.example.test/x?a=1#faq", "tray-open-console",
       tagged("https://console.example.test/x?a=1&", "tray-open-console", "#faq")},
      {"https://console.example.test", "header-open-console", tagged("https://console.example.test/?", "header-open-console")},
      {"https://console.example.test/x?", "about-support", tagged("https://console.example.test/x?", "about-support")},
      {"https://console.example.test/x#", "about-support", tagged("https://console.example.test/x?", "about-support", "#")},
      {"HTTPS://www.example.test/Guide", "account-guides", tagged("https://www.example.test/Guide?", "account-guides")},
      {"https://WWW.Example.Test/a", "account-guides", tagged("https://WWW.Example.Test/a?", "account-guides")},
      {"https://id.example.test/authentication", "account-contact",
       tagged("https://id.example.test/authentication?", "account-contact")},
      {"https://console.staging.example.test//x/y", "account-glossary",
       tagged("https://console.staging.example.test//x/y?", "account-glossary")},
      {"https://console.example.test/x?utm=1", "about-support", tagged("https://console.example.test/x?utm=1&", "about-support")},
      {"https://console.example.test/x?xutm_a=1", "about-support",
       tagged("https://console.example.test/x?xutm_a=1&", "about-support")},
      {"https://console.example.test/x?a=1&&b", "about-support",
       tagged("https://console.example.test/x?a=1&&b&", "about-support")},
      // Unchanged.
      {"https://console.example.test/x", "Tray-Open-Console", ""},
      {"https://console.example.test/x", "unknown", ""},
      {"http://console.example.test/x", "tray-open-console", ""},
      {"https://console.example.test:443/x", "tray-open-console", ""},
      {"https://user@console.example.test/x", "tray-open-console", ""},
      {"https://other.example.test/x", "tray-open-console", ""},
      {"https://console.example.test.evil.test/x", "tray-open-console", ""},
      {"https://console.example.test/login", "tray-open-console", ""},
      {"https://console.example.test/Login/x", "tray-open-console", ""},
      {"https://console.example.test/auth", "tray-open-console", ""},
      {"https://console.example.test//callback?a=1", "tray-open-console", ""},
      {"https://console.example.test/ENROLLMENT", "tray-open-console", ""},
      {"https://console.example.test/functions/v1", "tray-open-console", ""},
      {"https://console.example.test/x?UTM_Source=x", "tray-open-console", ""},
      {"https://console.example.test/x?utm_=1", "tray-open-console", ""},
      {"https://console.example.test/x?a=1&utm_content=y#f", "tray-open-console", ""},
      {"", "tray-open-console", ""},
      {"https://", "tray-open-console", ""},
  };
  for (const Case& c : cases) {
    const std::string want = c.want.empty() ? std::string(c.link) : c.want;
    EXPECT_EQ(tag_link(c.link, c.id, kHosts), want) << c.link << " " << c.id;
  }
}

TEST(ConsoleLinks, QueryHasUtmTable) {
  struct Case {
    std::string_view query;
    bool want;
  };
  const std::vector<Case> cases = {
      {"", false},          {"a=1", false},         {"utm=1", false},       {"xutm_a=1", false},
      {"utm_", true},       {"utm_=1", true},       {"UTM_Source=x", true}, {"a=1&&utm_x", true},
      {"&&&", false},       {"a=utm_x", false},     {"utm", false},         {"Utm_medium=app&b", true},
  };
  for (const Case& c : cases) EXPECT_EQ(query_has_utm(c.query), c.want) << c.query;
}

// The command surface checks an address against its bases before tagging; a tagged link
// begins with the link's own text up to its query, so it stays below the same base.
TEST(ConsoleLinks, TaggedLinkKeepsItsBase) {
  const std::vector<std::string_view> links = {"https://console.example.test/", "https://console.example.test/a/b?c=d#e",
                                               "https://www.example.test/help#x"};
  for (std::string_view link : links) {
    const std::string out = tag_link(link, "account-help-center", kHosts);
    ASSERT_NE(out, link);
    const std::string_view before_query = link.substr(0, link.find_first_of("?#"));
    EXPECT_TRUE(out.starts_with(before_query)) << out;
  }
}

TEST(ConsoleLinks, BuildHostsAreTaggedAndUrlForUsesThem) {
  ASSERT_EQ(own_hosts().size(), 4u);
  for (std::string_view host : own_hosts()) {
    const std::string link = "https://" + std::string(host) + "/docs";
    EXPECT_EQ(url_for(link, "about-support"), tagged(link + "?", "about-support"));
    EXPECT_EQ(tag_link(link, "about-support"), url_for(link, "about-support"));
  }
  EXPECT_EQ(url_for("https://elsewhere.example.test/docs", "about-support"), "https://elsewhere.example.test/docs");
}

}  // namespace
}  // namespace links
