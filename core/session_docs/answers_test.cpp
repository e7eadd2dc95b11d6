#include "core/session_docs/answers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace token {
namespace {

using ::testing::HasSubstr;

const std::string kPair = R"("refresh_token":"r1","access_token":"a1")";

std::string refresh_body(const std::string& extra) {
  return "{" + kPair + R"(,"expires_in":3600)" + (extra.empty() ? "" : "," + extra) + "}";
}

TEST(RefreshResponse, OnlyTheRequiredMembersLeaveEveryOtherFieldAbsent) {
  auto r = deserialize_refresh_response(refresh_body(""));
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->refresh_token, "r1");
  EXPECT_EQ(r->access_token, "a1");
  EXPECT_EQ(r->expires_in, 3600);
  EXPECT_FALSE(r->durable_state || r->enforcement_mode || r->collection_level || r->rdl_flags ||
               r->effective_level || r->collection_enforced || r->private_use_allowed || r->blocked_categories ||
               r->domains || r->rdl_path_salt || r->account_detail || r->settings || r->org_id || r->org_name ||
               r->user_email || r->user_locale || r->user_role);
}

TEST(RefreshResponse, RefusedAnswersNameTheirReason) {
  struct Case {
    std::string body;
    std::string error_part;
  };
  const Case cases[] = {
      {"{" + kPair + "}", "missing field `expires_in`"},
      {R"({"access_token":"a","expires_in":1})", "missing field `refresh_token`"},
      {R"({"expires_in":1})", "missing field `refresh_token`"},
      {R"({"Refresh_Token":"r","access_token":"a","expires_in":1})", "missing field `refresh_token`"},
      {"{" + kPair + R"(,"expires_in":"3600"})", "`expires_in`"},
      {"{" + kPair + R"(,"expires_in":3600.0})", "`expires_in`"},
      {"{" + kPair + R"(,"expires_in":36e2})", "`expires_in`"},
      {"{" + kPair + R"(,"expires_in":null})", "`expires_in`"},
      {"{" + kPair + R"(,"expires_in":9223372036854775808})", "`expires_in`"},
      {R"({"refresh_token":null,"access_token":"a","expires_in":1})", "`refresh_token`"},
      {refresh_body(R"("domains":["a.com",3])"), "`domains`"},
      {refresh_body(R"("domains":["a.com",null])"), "`domains`"},
      {refresh_body(R"("domains":"a.com")"), "`domains`"},
      {refresh_body(R"("collection_enforced":"true")"), "`collection_enforced`"},
      {refresh_body(R"("org_id":5)"), "`org_id`"},
      {refresh_body(R"("user_locale":1)"), "`user_locale`"},
      {refresh_body(R"("org_id":"a","org_id":"a")"), "duplicate field `org_id`"},
      {refresh_body(R"("refresh_token":"again")"), "duplicate field `refresh_token`"},
      {refresh_body("") + "x", "invalid JSON"},
      {refresh_body("") + "{}", "invalid JSON"},
      {"", "invalid JSON"},
      {"   ", "invalid JSON"},
      {"[1]", "not a JSON object"},
      {"\"text\"", "not a JSON object"},
      {"{" + kPair + R"(,"expires_in":1,"x":})", "invalid JSON"},
  };
  for (const Case& c : cases) {
    auto r = deserialize_refresh_response(c.body);
    ASSERT_FALSE(r) << c.body;
    EXPECT_THAT(r.error().message, HasSubstr(c.error_part)) << c.body;
  }
}

TEST(RefreshResponse, FieldTypesAndTheirEmptyStates) {
  auto r = deserialize_refresh_response(
      " \r\n\t{" + kPair +
      R"(,"expires_in":-5,"domains":[],"rdl_flags":"on","collection_enforced":null,"private_use_allowed":false,)"
      R"("user_locale":null,"user_role":null,"blocked_categories":null,"settings":{"a":{"b":[1,2]}},)"
      R"("account_detail":true,"unknown":1,"unknown":{"x":[null]}} )"
      "\n");
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->expires_in, -5);
  ASSERT_TRUE(r->domains);
  EXPECT_TRUE(r->domains->empty());
  ASSERT_TRUE(r->rdl_flags);
  EXPECT_EQ(*r->rdl_flags, "on");
  EXPECT_FALSE(r->collection_enforced);
  EXPECT_EQ(r->private_use_allowed, std::optional<bool>(false));
  ASSERT_TRUE(r->user_locale.has_value());
  EXPECT_FALSE(r->user_locale->has_value());  // null state
  ASSERT_TRUE(r->user_role);
  EXPECT_TRUE(r->user_role->is_null());
  EXPECT_FALSE(r->blocked_categories);
  ASSERT_TRUE(r->settings);
  EXPECT_EQ(base::dump_compact(*r->settings), R"({"a":{"b":[1,2]}})");
  EXPECT_EQ(*r->account_detail, true);
}

TEST(RefreshResponse, LocaleTextRoleNumberAndNullFlags) {
  auto r = deserialize_refresh_response(refresh_body(R"("user_locale":"de","user_role":5,"rdl_flags":null)"));
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->user_locale, session_docs::NullableText(std::optional<std::string>("de")));
  EXPECT_TRUE(base::json_equal(*r->user_role, base::Json(5)));
  EXPECT_FALSE(r->rdl_flags);
  EXPECT_FALSE(deserialize_refresh_response(refresh_body(""))->user_locale.has_value());
}

TEST(RefreshResponse, AnswerOfTheControlPlaneReadsWhole) {
  auto r = deserialize_refresh_response(refresh_body(
      R"("durable_state":"active","enforcement_mode":"warn","collection_level":"usage","effective_level":"apps",)"
      R"("rdl_flags":{"rdl_ingest":true},"blocked_categories":["x"],"domains":["a.com"],)"
      R"("rdl_path_salt":"AAAA","account_detail":"all_classes","org_id":"o","org_name":"Org",)"
      R"("user_email":"u@a.com","user_role":"admin")"));
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->durable_state, "active");
  EXPECT_EQ(r->enforcement_mode, "warn");
  EXPECT_EQ(r->collection_level, "usage");
  EXPECT_EQ(r->effective_level, "apps");
  EXPECT_EQ(r->domains, std::vector<std::string>{"a.com"});
  EXPECT_EQ(r->rdl_path_salt, "AAAA");
  EXPECT_EQ(r->org_id, "o");
  EXPECT_EQ(r->org_name, "Org");
  EXPECT_EQ(r->user_email, "u@a.com");
  EXPECT_EQ(*r->user_role, "admin");
}

TEST(ResponseFields, NumbersFollowTheTables) {
  EXPECT_EQ(refresh_response_field("refresh_token"), 1u);
  EXPECT_EQ(refresh_response_field("expires_in"), 3u);
  EXPECT_EQ(refresh_response_field("settings"), 15u);
  EXPECT_EQ(refresh_response_field("user_role"), 20u);
  EXPECT_FALSE(refresh_response_field("revoked"));
  EXPECT_FALSE(refresh_response_field("Refresh_token"));
  EXPECT_EQ(status_response_field("durable_state"), 1u);
  EXPECT_EQ(status_response_field("revoked"), 2u);
  EXPECT_EQ(status_response_field("user_role"), 14u);
  EXPECT_FALSE(status_response_field("org_name"));
  EXPECT_FALSE(status_response_field("access_token"));
}

TEST(StatusResponse, EmptyObjectAndRevokedOnly) {
  auto empty = deserialize_status_response("{}");
  ASSERT_TRUE(empty);
  EXPECT_FALSE(empty->revoked);
  EXPECT_FALSE(empty->durable_state || empty->rdl_flags || empty->domains || empty->user_role ||
               empty->blocked_categories || empty->settings);
  auto revoked = deserialize_status_response(R"({"revoked":true})");
  ASSERT_TRUE(revoked);
  EXPECT_TRUE(revoked->revoked);
  EXPECT_FALSE(revoked->effective_level);
}

TEST(StatusResponse, RevokedIsAPlainBoolean) {
  for (const char* body : {R"({"revoked":null})", R"({"revoked":"true"})", R"({"revoked":1})",
                           R"({"revoked":false,"revoked":false})"}) {
    auto r = deserialize_status_response(body);
    ASSERT_FALSE(r) << body;
    EXPECT_THAT(r.error().message, HasSubstr("`revoked`")) << body;
  }
}

TEST(StatusResponse, IdentityKeysAreSkippedAndRoleNullIsKept) {
  auto r = deserialize_status_response(
      R"({"org_name":5,"user_email":[1],"user_role":null,"effective_level":"usage","domains":["d"]})");
  ASSERT_TRUE(r) << r.error().message;
  ASSERT_TRUE(r->user_role);
  EXPECT_TRUE(r->user_role->is_null());
  EXPECT_EQ(r->effective_level, "usage");
  EXPECT_FALSE(deserialize_status_response("{}")->user_role);
  EXPECT_FALSE(deserialize_status_response(R"({"domains":[1]})"));
  EXPECT_FALSE(deserialize_status_response(R"({} x)"));
}

TEST(MemberReader, ErrorTextsCarryNoInputAndNestingIsBounded) {
  auto r = deserialize_refresh_response(R"({"refresh_token":"secret-token-value)");
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().message, ::testing::Not(HasSubstr("secret-token-value")));
  std::string deep = refresh_body(R"("settings":)" + std::string(200, '[') + std::string(200, ']'));
  EXPECT_THAT(deserialize_refresh_response(deep).error().message, HasSubstr("nesting"));
  std::string ok = refresh_body(R"("settings":)" + std::string(100, '[') + std::string(100, ']'));
  EXPECT_TRUE(deserialize_refresh_response(ok));
  EXPECT_FALSE(deserialize_refresh_response("{" + kPair + ",\"expires_in\":1,\"x\":\"\xff\"}"));
}

}  // namespace
}  // namespace token
