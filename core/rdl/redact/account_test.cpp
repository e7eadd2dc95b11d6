#include "core/rdl/redact/account.h"

#include <gtest/gtest.h>

namespace {

using namespace rdl::redact;

const PathSalt kSalt{std::string(64, 'b'), std::nullopt};

bool is_hex64(const base::Json& v) {
  if (!v.is_string() || v.get<std::string>().size() != 64) return false;
  for (char c : v.get<std::string>())
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

TEST(Account, SnapshotKeepsKeyDomainAndProvider) {
  rdl::Attributes attrs;
  attrs["morvenet.entity.after"] =
      base::Json{{"email", "Ann@Example.COM"}, {"account_uuid", "U-1"}, {"provider", "anthropic"}, {"plan", "pro"}};
  EXPECT_EQ(redact_account_entity(kSalt, "entity.external_account.changed", attrs), 3u);
  const base::Json& after = attrs["morvenet.entity.after"];
  EXPECT_EQ(after.size(), 3u);
  EXPECT_EQ(after["account_key"], account_key(kSalt, "u-1"));
  EXPECT_EQ(after["email_domain"], "example.com");
  EXPECT_EQ(after["provider"], "anthropic");
}

TEST(Account, KeyFromEmailIgnoresCase) {
  rdl::Attributes a, b;
  a["morvenet.entity.before"] = base::Json{{"email", "ANN@EXAMPLE.COM"}};
  b["morvenet.entity.before"] = base::Json{{"email", "ann@example.com"}};
  redact_account_entity(kSalt, "entity.external_account.changed", a);
  redact_account_entity(kSalt, "entity.external_account.changed", b);
  EXPECT_TRUE(is_hex64(a["morvenet.entity.before"]["account_key"]));
  EXPECT_EQ(a["morvenet.entity.before"]["account_key"], b["morvenet.entity.before"]["account_key"]);
}

TEST(Account, ExistingKeyAndDomainStay) {
  rdl::Attributes attrs;
  attrs["morvenet.entity.after"] = base::Json{
      {"email", "x@y.org"}, {"account_uuid", "u"}, {"account_key", "given"}, {"email_domain", "Given.Example"}};
  EXPECT_EQ(redact_account_entity(kSalt, "entity.external_account.changed", attrs), 2u);
  EXPECT_EQ(attrs["morvenet.entity.after"], (base::Json{{"account_key", "given"}, {"email_domain", "Given.Example"}}));
}

TEST(Account, NoIdentityNoKey) {
  rdl::Attributes attrs;
  attrs["morvenet.entity.after"] = base::Json{{"email", 5}, {"tool_slug", "claude"}, {"seat", "x"}};
  EXPECT_EQ(redact_account_entity(kSalt, "entity.external_account.changed", attrs), 2u);
  EXPECT_EQ(attrs["morvenet.entity.after"], (base::Json{{"tool_slug", "claude"}}));
}

TEST(Account, ChangedFieldsFiltered) {
  rdl::Attributes attrs;
  attrs["morvenet.entity.changed_fields"] = base::Json::array({"email", "plan", "seat_tier", 7});
  EXPECT_EQ(redact_account_entity(kSalt, "entity.external_account.changed", attrs), 3u);
  EXPECT_EQ(attrs["morvenet.entity.changed_fields"], base::Json::array({"email"}));
}

TEST(Account, HintAndAddressesOnAnyType) {
  rdl::Attributes a, b;
  a["morvenet.web.account_hint"] = "Ann@Example.com";
  b["morvenet.web.account_hint"] = "Ann@Example.com";
  a["morvenet.entity.after"] = base::Json{{"plan", "pro"}};
  a["note"] = "write to ann@example.com and Bob.Lee@Mail.Example.ORG today";
  a["n"] = base::Json::array({"no at sign", 3});
  EXPECT_EQ(redact_account_entity(kSalt, "web.app.visited", a), 3u);
  redact_account_entity(kSalt, "web.app.visited", b);
  EXPECT_TRUE(is_hex64(a["morvenet.web.account_hint"]));
  EXPECT_EQ(a["morvenet.web.account_hint"], b["morvenet.web.account_hint"]);
  EXPECT_EQ(a["morvenet.entity.after"], (base::Json{{"plan", "pro"}}));  // snapshots only on account events
  const std::string ann = account_key(kSalt, "ann@example.com").substr(0, 16) + "@example.com";
  const std::string bob = account_key(kSalt, "bob.lee@mail.example.org").substr(0, 16) + "@mail.example.org";
  EXPECT_EQ(a["note"], "write to " + ann + " and " + bob + " today");
  EXPECT_EQ(a["n"], base::Json::array({"no at sign", 3}));
}

TEST(Account, HintOfOtherTypeStays) {
  rdl::Attributes attrs;
  attrs["morvenet.web.account_hint"] = 12;
  EXPECT_EQ(redact_account_entity(kSalt, "web.app.visited", attrs), 0u);
  EXPECT_EQ(attrs["morvenet.web.account_hint"], 12);
}

}  // namespace
