#include "core/rdl/docs.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "core/rdl/account_class.h"

namespace {

TEST(PersonalDomains, CarriedListAndLoader) {
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) threads.emplace_back([] { (void)email_domains::personal_domains(); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(email_domains::load_count(), 1);
  EXPECT_EQ(email_domains::personal_domains().size(), 29u);
  EXPECT_TRUE(email_domains::is_personal("gmail.com"));
  EXPECT_FALSE(email_domains::is_personal("mail.gmail.com"));  // no suffix matching
  auto doc = base::parse_strict(email_domains::document_text());
  ASSERT_TRUE(doc);
  EXPECT_EQ((*doc)["name"], "personal-email-domains");
  EXPECT_EQ((*doc)["version"], "1.0");
  EXPECT_EQ(email_domains::init_doc(R"({"domains":["GMX.De",3,"a.b"]})"), (email_domains::DomainSet{"a.b", "gmx.de"}));
  EXPECT_TRUE(email_domains::init_doc("{").empty());
  EXPECT_TRUE(email_domains::init_doc(R"({"domains":"gmail.com"})").empty());
}

TEST(EnrollmentContract, GatewayMembers) {
  const base::Json& d = enrollment_contract::doc();
  EXPECT_EQ(d["version"], "1.36");
  const base::Json* base_urls = base::find_member(d["gateway"], "base");
  ASSERT_NE(base_urls, nullptr);
  EXPECT_TRUE((*base_urls)["prod"].is_string());
  EXPECT_TRUE((*base_urls)["staging"].is_string());
  EXPECT_EQ(d["gateway"]["routes"]["events"], "/v1/events");
  EXPECT_EQ(d["gateway"]["routes"]["deviceSync"], "/v1/device/sync");
  (void)enrollment_contract::doc();
  EXPECT_EQ(enrollment_contract::load_count(), 1);
  EXPECT_TRUE(enrollment_contract::init_doc("not json").is_null());
}

TEST(ToolNamePattern, WholeNameMatches) {
  const std::string ok128 = "a" + std::string(127, 'b');
  EXPECT_TRUE(assets::is_valid_tool_name(ok128));
  EXPECT_TRUE(assets::is_valid_tool_name("Read_file.v2-x"));
  EXPECT_FALSE(assets::is_valid_tool_name(ok128 + "c"));
  EXPECT_FALSE(assets::is_valid_tool_name("1abc"));
  EXPECT_FALSE(assets::is_valid_tool_name(""));
  EXPECT_FALSE(assets::is_valid_tool_name("abc\n"));
  EXPECT_FALSE(assets::is_valid_tool_name("ab c"));
  EXPECT_FALSE(assets::is_valid_tool_name(std::string_view("ab\0c", 4)));
  EXPECT_EQ(assets::kToolNamePattern.size(), 31u);
}

rdl::RdlEvent event_with_domain(std::optional<std::string> d) {
  rdl::RdlEvent ev = rdl::envelope::new_event("ai.prompt.submitted", "c", rdl::Surface::desktop, 0);
  ev.account_email_domain = std::move(d);
  return ev;
}

TEST(AccountClass, Classification) {
  using rdl::AccountClass;
  rdl::OrgDomainClassifier org(true, {"acme.com", "gmail.com"}, 0);
  rdl::OrgDomainClassifier unknown_list(false, {"acme.com"}, 1);
  auto cls = [&](const rdl::AccountClassifier& c, std::optional<std::string> d) {
    return rdl::envelope::account_class(c, event_with_domain(std::move(d)));
  };
  EXPECT_EQ(cls(org, std::nullopt), AccountClass::unknown);
  EXPECT_EQ(cls(unknown_list, std::string("acme.com")), AccountClass::unknown);
  EXPECT_EQ(unknown_list.switch_byte(), 1);
  EXPECT_EQ(cls(org, std::string(" AcMe.Com.. ")), AccountClass::corporate);
  EXPECT_EQ(cls(org, std::string("gmail.com")), AccountClass::corporate);  // organisation first
  EXPECT_EQ(cls(org, std::string("outlook.com")), AccountClass::personal);
  EXPECT_EQ(cls(org, std::string("a.b.example.org")), AccountClass::external);
  EXPECT_EQ(cls(org, std::string("-bad.example.org")), AccountClass::unknown);
  EXPECT_EQ(cls(org, std::string("localhost")), AccountClass::unknown);
  EXPECT_EQ(cls(org, std::string(250, 'a') + ".com"), AccountClass::unknown);
  EXPECT_EQ(cls(org, std::string("x@y@acme.com")), AccountClass::corporate);
  EXPECT_EQ(rdl::envelope::account_class_word(AccountClass::personal), "personal");
}

}  // namespace
