#include "core/identity/account_rows.h"

#include <gtest/gtest.h>

namespace status_snapshot {
namespace {

const std::string kKey(64, 'f');

identity::AccountRecord claude(std::string email, std::optional<std::string> plan) {
  identity::AccountRecord r;
  r.tool = "claude-code";
  r.account_key = kKey;
  r.email = std::move(email);
  r.org_ref = "org-1";
  r.org_name = "Acme";
  r.plan = std::move(plan);
  r.seat_tier = r.plan;
  r.billing_type = "stripe";
  r.source = "claude-config";
  return r;
}

TEST(AccountRow, DetailsRule) {
  const std::vector<std::string> domains = {"acme.com"};
  struct Case {
    const char* name;
    identity::AccountRecord record;
    bool details;
    std::optional<std::vector<std::string>> domains;
    std::string json;
  };
  identity::AccountRecord codex;
  codex.tool = "codex-cli";
  codex.account_key = kKey;
  codex.email = "x@y.org";
  codex.plan = "Plus";
  codex.source = "codex-id-token";
  identity::AccountRecord copilot;
  copilot.tool = "copilot";
  copilot.account_key = kKey;
  copilot.source = "copilot-apps-json";
  const Case cases[] = {
      {"own domain in capitals with a trailing dot keeps details", claude("Me@ACME.COM.", "team"), false, domains,
       R"({"tool_slug":"claude-code","provider":"anthropic","account_key":")" + kKey +
           R"(","email":"Me@ACME.COM.","email_domain":"acme.com.","vendor_org_ref":"org-1","vendor_org_name":"Acme","plan":"team","seat_tier":"team","billing_type":"stripe","account_type":"organization","sources":["claude-config"]})"},
      {"withheld details remove the account type", claude("Me@ACME.COM.", "team"), false, std::nullopt,
       R"({"tool_slug":"claude-code","provider":"anthropic","account_key":")" + kKey +
           R"(","email_domain":"acme.com.","sources":["claude-config"]})"},
      {"another domain withholds", claude("me@other.com", "team"), false, domains,
       R"({"tool_slug":"claude-code","provider":"anthropic","account_key":")" + kKey +
           R"(","email_domain":"other.com","sources":["claude-config"]})"},
      {"plan outside the table", claude("me@other.com", "stripe_subscription"), true, std::nullopt,
       R"({"tool_slug":"claude-code","provider":"anthropic","account_key":")" + kKey +
           R"(","email":"me@other.com","email_domain":"other.com","vendor_org_ref":"org-1","vendor_org_name":"Acme","plan":"stripe_subscription","seat_tier":"stripe_subscription","billing_type":"stripe","sources":["claude-config"]})"},
      {"capitalised plan looked up in lower case", codex, true, std::nullopt,
       R"({"tool_slug":"codex-cli","provider":"openai","account_key":")" + kKey +
           R"(","email":"x@y.org","email_domain":"y.org","plan":"Plus","account_type":"individual","sources":["codex-id-token"]})"},
      {"copilot", copilot, true, domains,
       R"({"tool_slug":"copilot","account_key":")" + kKey + R"(","sources":["copilot-apps-json"]})"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(account_row_json(account_row_from_record(c.record, c.details, c.domains)), c.json) << c.name;
}

TEST(AccountRow, EmailDomainEdges) {
  identity::AccountRecord r = claude("ends-with-at@", std::nullopt);
  EXPECT_EQ(account_row_from_record(r, false, std::nullopt).email_domain, "");
  // An empty domain matches nothing, not even an empty entry.
  EXPECT_FALSE(account_row_from_record(r, false, std::vector<std::string>{""}).email);
  r.email = "no-at-sign";
  EXPECT_EQ(account_row_from_record(r, false, std::nullopt).email_domain, std::nullopt);
}

TEST(ToolAccounts, ElementForm) {
  identity::AccountRecord r;
  r.tool = "gemini-cli";
  r.account_key = kKey;
  r.email = "a\"b@c";
  r.source = "gemini-google-accounts";
  std::string out;
  status_model::write_tool_accounts({r, r}, out);
  const std::string one = R"({"tool":"gemini-cli","account_key":")" + kKey +
                          R"(","email":"a\"b@c","source":"gemini-google-accounts"})";
  EXPECT_EQ(out, "[" + one + "," + one + "]");
  out.clear();
  status_model::write_tool_accounts({}, out);
  EXPECT_EQ(out, "[]");
}

}  // namespace
}  // namespace status_snapshot
