#include "core/rdl/redact/scrub.h"

#include <gtest/gtest.h>

#include "core/rdl/redact/patterns.h"

namespace {

using namespace rdl::redact;
using rdl::CollectionLevel;

PathSalt device_salt() { return PathSalt{std::string(64, 'a'), std::nullopt}; }

// Scrubs {"v": text} and returns the value and the report.
std::pair<base::Json, ScrubReport> scrub_one(const std::string& text, CollectionLevel level = CollectionLevel::activity) {
  const PathSalt salt = device_salt();
  rdl::Attributes attrs;
  attrs["v"] = text;
  ScrubReport r = redact_attribute_map(salt, attrs, level);
  return {attrs["v"], r};
}

TEST(Scrub, BearerCredential) {
  auto [v, r] = scrub_one("Bearer abcdefghijklmnopqrstuvwx");
  EXPECT_EQ(v, "Bearer [SECRET_1]");
  EXPECT_EQ(r.redactions, 1u);
  auto [v2, r2] = scrub_one("Bearer abcdefghijklmno");
  EXPECT_EQ(v2, "Bearer abcdefghijklmno");
  EXPECT_EQ(r2.redactions, 0u);
}

TEST(Scrub, OneFakeTokenPerSecretPattern) {
  const std::string tokens[16] = {
      "-----BEGIN RSA PRIVATE KEY-----\nMIIEowIBAAKCAQEA\n-----END RSA PRIVATE KEY-----",
      "AKIAABCDEFGHIJKLMNOP",
      "ghp_abcdefghijklmnopqrstuvwxyz0123456789",
      "github_pat_11ABCDEFG0abcdefghijklmn",
      "xoxb-1234567890-abcdef",
      "sk_live_abcdefghijklmnop",
      "sk-ant-api03-abcdefghij_klmnopqrst",
      "AIza" + std::string(35, 'b'),
      "ntn_" + std::string(40, 'c'),
      "eyJhbGciOiJI.eyJzdWIiOiIx.c2lnbmF0dXJl",
      "Bearer abcdefghijklmnopqrst",
      "https://ann:hunter22@example.com",
      "password=hunter22",
      "--token=abc",
      "https://x.example?sig=abcd1234",
      "X-Api-Key: abcdef123",
  };
  const std::string expected[16] = {
      "[SECRET_1]", "[SECRET_1]", "[SECRET_1]", "[SECRET_1]", "[SECRET_1]", "[SECRET_1]", "[SECRET_1]", "[SECRET_1]",
      "[SECRET_1]", "[SECRET_1]", "Bearer [SECRET_1]", "https://ann:[SECRET_1]@example.com", "password=[SECRET_1]",
      "--token=[SECRET_1]", "https://x.example?sig=[SECRET_1]", "X-Api-Key: [SECRET_1]"};
  for (int i = 0; i < 16; ++i) {
    RegexMatch m;
    EXPECT_EQ(secret_patterns()[i].regex.find(tokens[i], 0, m), MatchStatus::found) << "pattern " << i + 1;
    auto [v, r] = scrub_one("x " + tokens[i] + " y");
    EXPECT_EQ(v, "x " + expected[i] + " y") << "pattern " << i + 1;
    EXPECT_EQ(r.redactions, 1u) << "pattern " << i + 1;
  }
  // A PEM block without an end marker runs to the end of the text.
  EXPECT_EQ(scrub_one("k -----BEGIN PRIVATE KEY-----\nabc\n").first, "k [SECRET_1]");
}

TEST(Scrub, NumberingFollowsFirstAppearance) {
  const PathSalt salt = device_salt();
  rdl::Attributes attrs;
  attrs["a"] = "token=secret1 and token=secret1";
  attrs["b"] = base::Json::array({"password=secret1", "password=other22"});
  ScrubReport r = redact_attribute_map(salt, attrs, CollectionLevel::activity);
  EXPECT_EQ(attrs["a"], "token=[SECRET_1] and token=[SECRET_1]");
  EXPECT_EQ(attrs["b"][0], "password=[SECRET_1]");
  EXPECT_EQ(attrs["b"][1], "password=[SECRET_2]");
  EXPECT_EQ(r.redactions, 4u);
  rdl::Attributes next;
  next["z"] = "password=other22";
  redact_attribute_map(salt, next, CollectionLevel::activity);
  EXPECT_EQ(next["z"], "password=[SECRET_1]");
}

TEST(Scrub, ShortValues) {
  EXPECT_EQ(scrub_one("--token=abc").first, "--token=[SECRET_1]");
  EXPECT_EQ(scrub_one("api_key=abc").first, "api_key=abc");
  EXPECT_EQ(scrub_one("--token=-x").first, "--token=-x");
}

TEST(Scrub, RandomLookingRuns) {
  EXPECT_EQ(scrub_one(std::string(40, 'q')).second.redactions, 0u);
  EXPECT_EQ(scrub_one("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef").second.redactions, 0u);
  EXPECT_EQ(scrub_one("chatcmpl-9aB3xY7kLm2Qw8Rt5Zp1Vn4Hs6Jd0Fg").second.redactions, 0u);
  const std::string random = "9aB3xY7kLm2Qw8Rt5Zp1Vn4Hs6Jd0FgUe3Ci8Ko";
  auto [v, r] = scrub_one("id " + random);
  EXPECT_EQ(v, "id [SECRET_1]");
  EXPECT_EQ(r.redactions, 1u);
  // Low entropy: letters and digits, but few distinct ones.
  EXPECT_EQ(scrub_one("ab12ab12ab12ab12ab12ab12ab12ab12ab12").second.redactions, 0u);
}

TEST(Scrub, IdentifierKeysKeepRandomRuns) {
  const PathSalt salt = device_salt();
  const std::string random = "9aB3xY7kLm2Qw8Rt5Zp1Vn4Hs6Jd0FgUe3Ci8Ko";
  rdl::Attributes attrs;
  attrs["gen_ai.tool.call.id"] = random;
  attrs["session_id"] = "password=hunter22";
  attrs["morvenet.request"] = base::Json{{"trace_id", base::Json{{"inner", random}}}, {"other", random}};
  attrs["dedupe_key"] = random;
  ScrubReport r = redact_attribute_map(salt, attrs, CollectionLevel::activity);
  EXPECT_EQ(attrs["gen_ai.tool.call.id"], random);
  EXPECT_EQ(attrs["morvenet.request"]["trace_id"]["inner"], random);
  EXPECT_EQ(attrs["morvenet.request"]["other"], "[SECRET_1]");
  EXPECT_EQ(attrs["session_id"], "password=[SECRET_2]");
  EXPECT_EQ(attrs["dedupe_key"], random);
  EXPECT_EQ(r.redactions, 2u);
}

TEST(Scrub, SensitiveHeadersAndContainers) {
  const PathSalt salt = device_salt();
  rdl::Attributes attrs;
  attrs["http.request.header.authorization"] = base::Json::array({1, 2});
  attrs["x.Cookie"] = nullptr;
  attrs["headers"] = base::Json{{"Accept", "text/html"}, {"Cookie", "a=b"}, {"prompt", "hi"}};
  attrs["morvenet.env"] = "PATH=/usr/bin";
  attrs["nested"] = base::Json{{"cookies", base::Json{{"sid", "x"}}}};
  ScrubReport r = redact_attribute_map(salt, attrs, CollectionLevel::activity);
  EXPECT_TRUE(attrs["http.request.header.authorization"].is_null());
  EXPECT_TRUE(attrs["x.Cookie"].is_null());
  EXPECT_EQ(attrs["headers"], (base::Json{{"Accept", nullptr}}));
  EXPECT_TRUE(attrs["morvenet.env"].is_null());
  EXPECT_EQ(attrs["nested"]["cookies"], (base::Json{{"sid", nullptr}}));
  const std::vector<std::string> dropped = {"attributes.headers.Cookie", "attributes.headers.prompt"};
  EXPECT_EQ(r.dropped_fields, dropped);
  EXPECT_EQ(r.redactions, 1u + 3u + 1u + 1u);
}

TEST(Scrub, Paths) {
  auto [v, r] = scrub_one("/Users/ann/Documents/report.pdf");
  ASSERT_TRUE(v.is_string());
  EXPECT_EQ(v.get<std::string>().size(), 64u);
  EXPECT_EQ(v, hash_path(device_salt(), "path", "~/Documents/report.pdf"));
  EXPECT_EQ(r.redactions, 1u);
  EXPECT_EQ(r.hashed_paths, 1u);

  EXPECT_EQ(scrub_one("C:\\").second.hashed_paths, 0u);
  EXPECT_EQ(scrub_one("C:\\x").second.hashed_paths, 1u);
  EXPECT_EQ(scrub_one("\\\\server\\share\\a").second.hashed_paths, 1u);
  EXPECT_EQ(scrub_one("%userprofile%\\a").second.hashed_paths, 1u);

  auto [s, rs] = scrub_one("open C:\\Users\\ann\\a.txt then /tmp/b.log now");
  ASSERT_TRUE(s.is_string());
  const std::string text = s.get<std::string>();
  EXPECT_EQ(rs.hashed_paths, 2u);
  EXPECT_EQ(rs.redactions, 2u);
  ASSERT_EQ(text.size(), std::string("open [PATH:0123456789abcdef] then [PATH:0123456789abcdef] now").size()) << text;
  EXPECT_TRUE(text.starts_with("open [PATH:")) << text;
  EXPECT_NE(text.substr(11, 16), text.substr(39, 16));

  auto [u, ru] = scrub_one("see https://example.com/tmp/x.html");
  EXPECT_EQ(ru.hashed_paths, 1u);
  EXPECT_TRUE(u.get<std::string>().starts_with("see https://example.com[PATH:")) << u;
}

TEST(Scrub, ContentLevelKeepsPaths) {
  auto [v, r] = scrub_one("/Users/ann/x password=hunter22", CollectionLevel::content);
  EXPECT_EQ(v, "/Users/ann/x password=[SECRET_1]");
  EXPECT_EQ(r.hashed_paths, 0u);
}

TEST(Scrub, Truncation) {
  auto [v, r] = scrub_one(std::string(70000, 'x'));
  EXPECT_EQ(v, std::string(65536, 'x') + "\xE2\x80\xA6[TRUNCATED]");
  EXPECT_EQ(r.redactions, 1u);
  // A character across the cut is not split.
  std::string s(65535, 'x');
  s += "\xC3\xA9";
  s += std::string(10, 'y');
  auto [w, rw] = scrub_one(s);
  EXPECT_EQ(w, std::string(65535, 'x') + "\xE2\x80\xA6[TRUNCATED]");
}

TEST(Scrub, UntouchedValues) {
  const PathSalt salt = device_salt();
  rdl::Attributes attrs;
  attrs["a"] = "";
  attrs["b"] = 5;
  attrs["c"] = true;
  attrs["d"] = nullptr;
  attrs["e"] = "plain words";
  const rdl::Attributes before = attrs;
  ScrubReport r = redact_attribute_map(salt, attrs, CollectionLevel::activity);
  EXPECT_EQ(attrs, before);
  EXPECT_EQ(r.redactions, 0u);
  ScrubContext ctx(salt, CollectionLevel::activity);
  EXPECT_FALSE(scrub_string(ctx, "plain words").has_value());
}

TEST(Scrub, MatchFailureNeverLetsTheTextThrough) {
  const PathSalt salt = device_salt();
  ScrubContext ctx(salt, CollectionLevel::activity);
  Regex::ScopedFailAllMatches failing;
  const auto out = scrub_string(ctx, "user=ann key material that could hold anything 0123");
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(*out, "[SECRET_1]");
  EXPECT_EQ(ctx.redactions, 1u);
}

TEST(Scrub, KeyClasses) {
  EXPECT_TRUE(is_identifier_key("id"));
  EXPECT_TRUE(is_identifier_key("gen_ai.tool.call.ID"));
  EXPECT_TRUE(is_identifier_key("session_id"));
  EXPECT_TRUE(is_identifier_key("x.dedupe_key"));
  EXPECT_FALSE(is_identifier_key("idx"));
  EXPECT_TRUE(is_container_key("process.Env"));
  EXPECT_FALSE(is_container_key("environment"));
}

}  // namespace

TEST(Scrub, OverlappingSecretsLeaveNoTailInClear) {
  const char* cases[] = {
      "password=Zx9Qw8Er7Ty6Ui5Op4As3Df2Gh1Jk0Lz.SECRETTAILxyz",
      "token=abcd1N ?token=abcd12LMNOIAABCEt6hxample/?token=abcd1N",
  };
  for (const char* in : cases) {
    auto [v, r] = scrub_one(in, CollectionLevel::usage);
    const std::string out = v.get<std::string>();
    EXPECT_EQ(out.find("SECRETTAIL"), std::string::npos) << out;
    EXPECT_EQ(out.find("LMNOIAABCE"), std::string::npos) << out;
    EXPECT_GE(r.redactions, 1u) << out;
  }
}
