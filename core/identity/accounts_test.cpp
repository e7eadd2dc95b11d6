#include "core/identity/accounts.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "core/identity/identity.h"

namespace identity {
namespace {

const std::string kSalt(64, 'a');

std::string b64url(std::string_view bytes) {
  static constexpr char kAlpha[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  std::uint32_t acc = 0;
  int bits = 0;
  for (unsigned char c : bytes) {
    acc = (acc << 8) | c;
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      out.push_back(kAlpha[(acc >> bits) & 63]);
    }
  }
  if (bits > 0) out.push_back(kAlpha[(acc << (6 - bits)) & 63]);
  return out;
}

std::string auth_json(std::string_view claims_json, std::string_view pad = "") {
  return R"({"tokens":{"id_token":"eyJhbGciOiJSUzI1NiJ9.)" + b64url(claims_json) + std::string(pad) + R"(.c2ln"}})";
}

TEST(Base64url, StrictDecoding) {
  struct Case {
    std::string in;
    std::optional<std::string> out;
  };
  const Case cases[] = {
      {"", ""},
      {"YQ", "a"},
      {"YWI", "ab"},
      {"YWJj", "abc"},
      {"-_8", "\xfb\xff"},
      {"YR", std::nullopt},     // non-zero trailing bits
      {"Y", std::nullopt},      // 4n+1 characters
      {"YQ==", std::nullopt},   // padding is the caller's to remove
      {"Y+Q", std::nullopt},    // standard alphabet
      {"Y Q", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(base64url_decode(c.in), c.out) << c.in;
}

TEST(CleanField, TrimsCutsAndDropsBlank) {
  EXPECT_EQ(clean_field(std::nullopt), std::nullopt);
  EXPECT_EQ(clean_field(std::string(" \t\u3000")), std::nullopt);
  EXPECT_EQ(clean_field(std::string("  a b  ")), "a b");
  std::string long_text;
  for (int i = 0; i < 300; ++i) long_text += "\xc3\xa9";  // é, two bytes each
  const auto cut = clean_field(long_text);
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->size(), 512u);  // 256 characters, never inside one
}

TEST(AuthorityHost, Forms) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"github.com", "github.com"},
      {"HTTPS://GitHub.Example.COM/", "github.example.com"},
      {"http://ghe.local:8443//", "ghe.local:8443"},
      {" https://a.b/path ", "a.b/path"},
      {"https://", std::nullopt},
      {"a b", std::nullopt},
      {"a\u00a0b", std::nullopt},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(authority_host(in), out) << in;
}

TEST(PlistBundleId, XmlAndBinaryForms) {
  const std::string xml_ok =
      "<?xml version=\"1.0\"?><plist><dict><key>CFBundleIdentifier</key>\n  <string> com.openai.codex </string>"
      "</dict></plist>";
  const std::string xml_other = "<dict><key>CFBundleIdentifier</key><string>com.openai.chat</string></dict>";
  // The first key has no string value; the second does.
  const std::string xml_second = "<key>CFBundleIdentifier</key><integer>1</integer>"
                                 "<key>CFBundleIdentifier</key><string>com.openai.codex</string>";
  std::string bin_long = std::string("bplist00") + "\x01\x02" + "\x5f\x10\x10" + "com.openai.codex" + "\x00";
  std::string bin_short = std::string("bplist00") + "\x5a" + "com.openai";
  std::string bin_wrong_marker = std::string("bplist00") + "\x60" + "com.openai.codex";
  EXPECT_TRUE(plist_bundle_id_is(xml_ok, kChatgptBundleId));
  EXPECT_FALSE(plist_bundle_id_is(xml_other, kChatgptBundleId));
  EXPECT_TRUE(plist_bundle_id_is(xml_second, kChatgptBundleId));
  EXPECT_FALSE(plist_bundle_id_is(std::string("<key>CFBundleIdentifier</key><string>com.openai.codex"), kChatgptBundleId));
  EXPECT_FALSE(plist_bundle_id_is(std::string("\xff<key>CFBundleIdentifier</key><string>com.openai.codex</string>"),
                                  kChatgptBundleId));
  EXPECT_TRUE(plist_bundle_id_is(bin_long, kChatgptBundleId));
  EXPECT_TRUE(plist_bundle_id_is(bin_short, "com.openai"));
  EXPECT_FALSE(plist_bundle_id_is(bin_wrong_marker, kChatgptBundleId));
  EXPECT_FALSE(plist_bundle_id_is(bin_long, std::string(256, 'x')));
}

TEST(ClaudeCodeAccount, Cases) {
  struct Case {
    const char* name;
    std::string text;
    bool found;
    std::string id;
    std::optional<std::string> email, plan, seat, billing, org_ref;
  };
  const Case cases[] = {
      {"uuid", R"({"oauthAccount":{"accountUuid":"u-1","emailAddress":"a@b.c","organizationUuid":"o-1","seatTier":"team"}})",
       true, "u-1", "a@b.c", "team", "team", std::nullopt, "o-1"},
      {"empty uuid keys by trimmed address, case kept",
       R"({"oauthAccount":{"accountUuid":"","emailAddress":"  Me@Example.com "}})", true, "Me@Example.com",
       "Me@Example.com", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"blank seat tier gives the billing type as plan",
       R"({"oauthAccount":{"accountUuid":"u","seatTier":"   ","billingType":" stripe_subscription "}})", true, "u",
       std::nullopt, "stripe_subscription", std::nullopt, "stripe_subscription", std::nullopt},
      {"number as address", R"({"oauthAccount":{"accountUuid":"u","emailAddress":5}})", false, "", {}, {}, {}, {}, {}},
      {"null account", R"({"oauthAccount":null})", false, "", {}, {}, {}, {}, {}},
      {"no id", R"({"oauthAccount":{"organizationUuid":"o"}})", false, "", {}, {}, {}, {}, {}},
      {"not an object", R"({"oauthAccount":"x"})", false, "", {}, {}, {}, {}, {}},
      {"not json", "{", false, "", {}, {}, {}, {}, {}},
  };
  for (const auto& c : cases) {
    const auto r = claude_code_account(kSalt, c.text);
    ASSERT_EQ(r.has_value(), c.found) << c.name;
    if (!r) continue;
    EXPECT_EQ(r->tool, "claude-code");
    EXPECT_EQ(r->account_key, tool_account_key(kSalt, "claude-code", c.id)) << c.name;
    EXPECT_EQ(r->email, c.email) << c.name;
    EXPECT_EQ(r->plan, c.plan) << c.name;
    EXPECT_EQ(r->seat_tier, c.seat) << c.name;
    EXPECT_EQ(r->billing_type, c.billing) << c.name;
    EXPECT_EQ(r->org_ref, c.org_ref) << c.name;
    EXPECT_EQ(r->source, "claude-config");
  }
}

TEST(CodexAccount, Cases) {
  struct Case {
    const char* name;
    std::string text;
    std::optional<std::string> id;  // none: no record
    std::optional<std::string> org_ref = std::nullopt, org_name = std::nullopt, plan = std::nullopt;
  };
  const std::string claim = R"("https://api.openai.com/auth")";
  const Case cases[] = {
      {"account id first",
       auth_json(R"({"sub":"s","email":"e@x","https://api.openai.com/auth":{"chatgpt_account_id":"acc","chatgpt_user_id":"usr","chatgpt_plan_type":"Plus","organizations":[{"id":"o1","title":"One"},{"id":"o2","title":"Two","is_default":true}]}})"),
       "acc", "o2", "Two", "Plus"},
      {"user id when the account id is blank",
       auth_json(R"({"https://api.openai.com/auth":{"chatgpt_account_id":" ","chatgpt_user_id":"usr"}})"), "usr"},
      {"sub without claims", auth_json(R"({"sub":"s-1","email":"e@x"})"), "s-1"},
      {"email when sub is missing", auth_json(R"({"email":"E@x"})"), "E@x"},
      {"a blank sub hides the email", auth_json(R"({"sub":"","email":"e@x"})"), std::nullopt},
      {"padding is dropped", auth_json(R"({"sub":"s"})", "=="), "s"},
      {"one non-default organisation is used",
       auth_json(R"({"sub":"s","https://api.openai.com/auth":{"organizations":[{"id":"o1","title":"One"}]}})"), "s",
       "o1", "One"},
      {"two non-default organisations give none",
       auth_json(R"({"sub":"s","https://api.openai.com/auth":{"organizations":[{"id":"o1"},{"id":"o2"}]}})"), "s"},
      {"wrong type in the claims",
       auth_json(R"({"sub":"s","https://api.openai.com/auth":{"chatgpt_plan_type":3}})"), std::nullopt},
      {"no dot", R"({"tokens":{"id_token":"abc"}})", std::nullopt},
      {"not base64url", R"({"tokens":{"id_token":"a.b+c.d"}})", std::nullopt},
      {"payload not json", R"({"tokens":{"id_token":"a.)" + b64url("nope") + R"(.c"}})", std::nullopt},
      {"token too long",
       R"({"tokens":{"id_token":"a.)" + b64url(R"({"sub":"s"})") + "." + std::string(kMaxIdTokenBytes, 'x') + R"("}})",
       std::nullopt},
      {"no tokens", R"({"tokens":null})", std::nullopt},
      {"token no string", R"({"tokens":{"id_token":1}})", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto r = codex_cli_account(kSalt, c.text);
    ASSERT_EQ(r.has_value(), c.id.has_value()) << c.name;
    if (!r) continue;
    EXPECT_EQ(r->tool, "codex-cli");
    EXPECT_EQ(r->account_key, tool_account_key(kSalt, "codex-cli", *c.id)) << c.name;
    EXPECT_EQ(r->org_ref, c.org_ref) << c.name;
    EXPECT_EQ(r->org_name, c.org_name) << c.name;
    EXPECT_EQ(r->plan, c.plan) << c.name;
    EXPECT_EQ(r->source, "codex-id-token");
    EXPECT_FALSE(r->seat_tier || r->billing_type);
  }
  // The desktop app's record: its own slug, keyed under "codex".
  const auto desk = chatgpt_desktop_account(kSalt, auth_json(R"({"sub":"s"})"));
  ASSERT_TRUE(desk);
  EXPECT_EQ(desk->tool, "chatgpt");
  EXPECT_EQ(desk->account_key, tool_account_key(kSalt, "codex", "s"));
  EXPECT_NE(desk->account_key, codex_cli_account(kSalt, auth_json(R"({"sub":"s"})"))->account_key);
}

TEST(GeminiAccount, KeyedByTheLowerCasedAddress) {
  const auto a = gemini_cli_account(kSalt, R"({"active":" Me@Gmail.COM ","old":["x"]})");
  const auto b = gemini_cli_account(kSalt, R"({"active":"me@gmail.com"})");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->email, "Me@Gmail.COM");
  EXPECT_EQ(a->account_key, b->account_key);
  EXPECT_EQ(a->account_key, tool_account_key(kSalt, "gemini-cli", "me@gmail.com"));
  EXPECT_EQ(a->source, "gemini-google-accounts");
  EXPECT_FALSE(gemini_cli_account(kSalt, R"({"active":null})"));
  EXPECT_FALSE(gemini_cli_account(kSalt, R"({"active":7})"));
  EXPECT_FALSE(gemini_cli_account(kSalt, R"({"active":"a","active":"b"})"));  // repeated member
}

TEST(CopilotAccount, HostsHandlesAndLimits) {
  std::string twelve = "{";
  for (int i = 0; i < 12; ++i) {
    if (i) twelve += ",";
    char name[40];
    std::snprintf(name, sizeof name, "\"github.com:app%02d\"", i);
    twelve += std::string(name) + ":{\"user\":\"user" + std::to_string(i) + "\"}";
  }
  twelve += "}";
  const auto ten = copilot_account(kSalt, twelve);
  ASSERT_EQ(ten.size(), 10u);
  for (int i = 0; i < 10; ++i)
    EXPECT_EQ(ten[i].account_key, tool_account_key(kSalt, "copilot", "github.com:user" + std::to_string(i)));

  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> ids;
  };
  const Case cases[] = {
      {"same user, two app ids", R"({"github.com:a":{"user":"Bob"},"github.com:b":{"login":"bob"}})", {"github.com:bob"}},
      {"authority wins over the name",
       R"({"x:1":{"user":"Me","authAuthority":"HTTPS://GHE.Example.com/"}})", {"ghe.example.com:me"}},
      {"name without colon is the host", R"({"github.com":{"user":"a"}})", {"github.com:a"}},
      {"blank user falls back to login", R"({"h:1":{"user":" ","login":"L"}})", {"h:l"}},
      {"wrong-typed member skipped, others kept", R"({"h:1":{"user":5},"h:2":{"user":"x"},"h:3":3})", {"h:x"}},
      {"no handle", R"({"h:1":{}})", {}},
      {"later duplicate replaces", R"({"h:1":{"user":"first"},"h:1":{"user":"second"}})", {"h:second"}},
      {"trailing text", R"({"h:1":{"user":"a"}} x)", {}},
      {"not an object", R"([{"user":"a"}])", {}},
  };
  for (const auto& c : cases) {
    const auto rows = copilot_account(kSalt, c.text);
    std::vector<std::string> keys;
    for (const auto& r : rows) {
      keys.push_back(r.account_key);
      EXPECT_EQ(r.source, "copilot-apps-json");
      EXPECT_FALSE(r.email || r.plan || r.org_ref);
    }
    std::vector<std::string> want;
    for (const auto& id : c.ids) want.push_back(tool_account_key(kSalt, "copilot", id));
    EXPECT_EQ(keys, want) << c.name;
  }
  std::string deep(200, '[');
  EXPECT_TRUE(copilot_account(kSalt, "{\"h:1\":" + deep + std::string(200, ']') + "}").empty());
}

TEST(AccountRecord, DerivedOrder) {
  AccountRecord a{"claude-code", "k", std::nullopt, {}, {}, {}, {}, {}, "s"};
  AccountRecord b = a;
  b.email = "";
  AccountRecord c = a;
  c.account_key = "l";
  std::vector<AccountRecord> v = {c, b, a};
  std::sort(v.begin(), v.end());
  EXPECT_EQ(v[0], a);  // absent sorts before present
  EXPECT_EQ(v[1], b);
  EXPECT_EQ(v[2], c);
}

}  // namespace
}  // namespace identity
